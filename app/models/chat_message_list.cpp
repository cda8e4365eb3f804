/*
 * Keeps a conversation's messages in a two-level, copy-on-write list: an index points to chunks,
 * and chunks hold the message pointers. Copies share the index; a change first makes the index and
 * then the touched chunk this list's own, edits them, and brings the start positions, counts and
 * order flags up to date. Searches and order checks rely on those kept values to skip chunks, so
 * each change must maintain them along with the messages. Message pointers must not be null, since
 * adding or replacing one reads its id, role and time.
 */
#include "models/chat_message_list.h"

#include "models/chat_records.h"

#include <QHashFunctions>

#include <stdexcept>

namespace orvo {
namespace {

// Entries per chunk as a list is built or appended to: a change copies at most about this many
// entries, and the index holds one entry per chunk (about 400 at 100,000 messages).
constexpr std::size_t kChunkEntries = 256;
// A chunk that insertions grew past this splits in two.
constexpr std::size_t kMaxChunkEntries = 2 * kChunkEntries;

const QString kAttachmentMarker = QStringLiteral(":assistant-attachment:");

// The seed is fixed, so a hash stored when a message was added equals the one computed later for a
// search.
std::size_t idHash(const QString &id)
{
    return qHash(id, 0);
}

} // namespace

bool ChatMessageList::isRunAttachmentMessage(const ChatMessage &message)
{
    if (message.role != MessageRole::assistant)
        return false;
    // Tests only where a colon stands: this runs once per stored message.
    const QStringView text(message.id);
    // Goes on to the next colon when the marker does not start at this one:
    // "a:b:assistant-attachment:1" fails at the first colon and matches at the second.
    for (qsizetype at = text.indexOf(u':'); at >= 0; at = text.indexOf(u':', at + 1)) {
        if (text.mid(at).startsWith(kAttachmentMarker))
            return true;
    }
    return false;
}

namespace {

// Equal times count as in order, and so does a chunk with no or one message.
bool chunkInOrder(const std::vector<ChatMessagePtr> &messages)
{
    for (std::size_t i = 1; i < messages.size(); ++i) {
        if (messages[i]->createdAt.isBefore(messages[i - 1]->createdAt))
            return false;
    }
    return true;
}

// Whether the entry at `i` of `size` is neither older than the one before it nor newer than the
// one after it; `timeAt(k)` is the creation time of entry k.
template <typename TimeAt> bool fitsBetweenNeighbours(qsizetype i, qsizetype size, TimeAt timeAt)
{
    const Instant &time = timeAt(i);
    // A missing neighbour at either end of the list counts as fitting, and equal times fit on both
    // sides.
    return (i == 0 || !time.isBefore(timeAt(i - 1))) &&
           (i + 1 >= size || !timeAt(i + 1).isBefore(time));
}

// Looks only at the slot and its two neighbours, so the answer holds for the whole chunk only if
// the chunk was in order before the change.
bool inOrderAt(const std::vector<ChatMessagePtr> &messages, std::size_t slot)
{
    return fitsBetweenNeighbours(static_cast<qsizetype>(slot),
                                 static_cast<qsizetype>(messages.size()),
                                 [&messages](qsizetype k) -> const Instant & {
                                     return messages[static_cast<std::size_t>(k)]->createdAt;
                                 });
}

} // namespace

ChatMessageList::ChatMessageList()
{
    // One empty index serves all new lists. The static pointer holds it too, so its use count is
    // never 1 while a list has it, and editableIndex copies it before the first change.
    static const std::shared_ptr<Index> empty = std::make_shared<Index>();
    m_index = empty;
}

ChatMessageList::ChatMessageList(const QList<ChatMessagePtr> &messages) : ChatMessageList()
{
    for (const ChatMessagePtr &message : messages)
        append(message);
}

ChatMessageList::ChatMessageList(std::initializer_list<ChatMessagePtr> messages) : ChatMessageList()
{
    for (const ChatMessagePtr &message : messages)
        append(message);
}

ChatMessageList::~ChatMessageList() = default;
// A copy only adds a holder to the index. That raised count makes the next change to either list
// copy the index first.
ChatMessageList::ChatMessageList(const ChatMessageList &other) = default;
ChatMessageList &ChatMessageList::operator=(const ChatMessageList &other) = default;

// Starts from the empty index and swaps, so the moved-from list is a valid empty one and m_index
// is never null.
ChatMessageList::ChatMessageList(ChatMessageList &&other) noexcept : ChatMessageList()
{
    std::swap(m_index, other.m_index);
}

ChatMessageList &ChatMessageList::operator=(ChatMessageList &&other) noexcept
{
    // The other list receives this one's former messages instead of becoming empty.
    std::swap(m_index, other.m_index);
    return *this;
}

qsizetype ChatMessageList::size() const
{
    return m_index->size;
}

std::pair<qsizetype, qsizetype> ChatMessageList::locate(qsizetype i) const
{
    // The check also makes first() and last() throw on an empty list.
    if (i < 0 || i >= m_index->size)
        throw std::out_of_range("ChatMessageList index out of range");
    const auto &starts = m_index->starts;
    // Finds the first chunk that starts after `i` and steps back one. With starts 0, 256 and 512,
    // position 300 stops at 512, so the result is chunk 1, offset 300 - 256 = 44.
    const auto after = std::upper_bound(starts.begin(), starts.end(), i);
    const auto chunk = static_cast<qsizetype>(after - starts.begin()) - 1;
    return {chunk, i - starts[static_cast<std::size_t>(chunk)]};
}

const ChatMessagePtr &ChatMessageList::at(qsizetype i) const
{
    const auto [chunk, offset] = locate(i);
    return m_index->chunks[static_cast<std::size_t>(chunk)]
        ->messages[static_cast<std::size_t>(offset)];
}

// The index for a change: this list's own when no other copy shares it, else a copy of it that
// still shares every chunk.
ChatMessageList::Index &ChatMessageList::editableIndex()
{
    // Copying the index adds a holder to each chunk, which is how editableChunk sees that a chunk
    // is still shared. Iterators keep plain pointers into the index and chunks, so those taken
    // before a change must not be used after it.
    if (m_index.use_count() != 1)
        m_index = std::make_shared<Index>(*m_index);
    return *m_index;
}

// Can only turn a known "in order" into "not in order"; the other two states stay as they are. It
// reads neighbours through at(), possibly in another chunk, so the starts and the size must be up
// to date before the call.
void ChatMessageList::keepOrderAround(qsizetype i)
{
    std::atomic<signed char> &ordered = m_index->ordered.value;
    if (ordered.load(std::memory_order_relaxed) != 1)
        return;
    const bool fits = fitsBetweenNeighbours(
        i, size(), [this](qsizetype k) -> const Instant & { return at(k)->createdAt; });
    if (!fits)
        ordered.store(0, std::memory_order_relaxed);
}

ChatMessageList::Chunk &ChatMessageList::editableChunk(qsizetype chunk)
{
    // The index must become this list's own first. A chunk held only by a shared index has a use
    // count of 1, and testing that earlier would change it in place under the other list.
    std::shared_ptr<Chunk> &held = editableIndex().chunks[static_cast<std::size_t>(chunk)];
    if (held.use_count() != 1)
        held = std::make_shared<Chunk>(*held);
    return *held;
}

// Recomputes the starts from `chunk` to the end, and the total size, trusting the starts before
// it. If chunk 1 of starts 0, 256, 512 grows from 256 to 257 messages, the third start becomes
// 513. `chunk` may equal the number of chunks, as after removal of the last one; the loop then
// does nothing and the size is where the previous chunk ends.
void ChatMessageList::renumberFrom(qsizetype chunk)
{
    Index &index = *m_index;
    index.starts.resize(index.chunks.size());
    qsizetype at =
        chunk == 0 ? 0
                   : index.starts[static_cast<std::size_t>(chunk - 1)] +
                         static_cast<qsizetype>(
                             index.chunks[static_cast<std::size_t>(chunk - 1)]->messages.size());
    for (std::size_t k = static_cast<std::size_t>(chunk); k < index.chunks.size(); ++k) {
        index.starts[k] = at;
        at += static_cast<qsizetype>(index.chunks[k]->messages.size());
    }
    index.size = at;
}

void ChatMessageList::append(ChatMessagePtr message)
{
    Index &index = editableIndex();
    // A last chunk that insertions grew past 256 takes no more appended messages either.
    if (index.chunks.empty() || index.chunks.back()->messages.size() >= kChunkEntries) {
        index.chunks.push_back(std::make_shared<Chunk>());
        index.chunks.back()->messages.reserve(kChunkEntries);
        index.chunks.back()->idHashes.reserve(kChunkEntries);
        // The size does not count the new message yet, so it is the position the new chunk starts
        // at.
        index.starts.push_back(index.size);
    }
    // `index` stays valid across this call, since the index is already this list's own and is not
    // copied again.
    Chunk &chunk = editableChunk(static_cast<qsizetype>(index.chunks.size()) - 1);
    // Must run before the message is added, while back() is still the previous one. Disorder
    // between two chunks is not recorded here; the order check of the whole list compares their
    // edges.
    if (!chunk.messages.empty() && message->createdAt.isBefore(chunk.messages.back()->createdAt))
        chunk.ordered = false;
    if (isRunAttachmentMessage(*message)) {
        ++chunk.runAttachmentMessages;
        ++index.runAttachmentMessages;
    }
    // The id is read before the message is moved away below.
    chunk.idHashes.push_back(idHash(message->id));
    chunk.addToFilter(chunk.idHashes.back());
    chunk.messages.push_back(std::move(message));
    ++index.size;
    keepOrderAround(index.size - 1);
}

void ChatMessageList::replace(qsizetype i, ChatMessagePtr message)
{
    const auto [at, offset] = locate(i);
    Chunk &chunk = editableChunk(at);
    const auto slot = static_cast<std::size_t>(offset);
    // The change in the count is +1, 0 or -1, and must be worked out while the old message is
    // still in its slot.
    const int attachments = (isRunAttachmentMessage(*message) ? 1 : 0) -
                            (isRunAttachmentMessage(*chunk.messages[slot]) ? 1 : 0);
    chunk.runAttachmentMessages += attachments;
    m_index->runAttachmentMessages += attachments;
    chunk.idHashes[slot] = idHash(message->id);
    chunk.addToFilter(chunk.idHashes[slot]);
    chunk.messages[slot] = std::move(message);
    // An ordered chunk stays ordered when the new entry fits between its neighbours; only one
    // out of order may have been put right.
    chunk.ordered = chunk.ordered ? inOrderAt(chunk.messages, slot) : chunkInOrder(chunk.messages);
    std::atomic<signed char> &ordered = m_index->ordered.value;
    // The new message may have cured a known disorder, so the answer goes back to unknown and the
    // next isOrderedByCreatedAt walks the chunks again.
    if (ordered.load(std::memory_order_relaxed) == 0)
        ordered.store(-1, std::memory_order_relaxed);
    keepOrderAround(i);
}

void ChatMessageList::insert(qsizetype i, ChatMessagePtr message)
{
    // The end position belongs to no chunk, so locate would throw for it; this also covers
    // inserting into an empty list.
    if (i == size()) {
        append(std::move(message));
        return;
    }
    const auto [at, offset] = locate(i);
    Chunk &chunk = editableChunk(at);
    const auto slot = static_cast<std::ptrdiff_t>(offset);
    if (isRunAttachmentMessage(*message)) {
        ++chunk.runAttachmentMessages;
        ++m_index->runAttachmentMessages;
    }
    // Hashes and messages must change at the same slot, because searches pair them by position.
    chunk.idHashes.insert(chunk.idHashes.begin() + slot, idHash(message->id));
    chunk.addToFilter(chunk.idHashes[static_cast<std::size_t>(slot)]);
    chunk.messages.insert(chunk.messages.begin() + slot, std::move(message));
    // An insertion puts no earlier disorder right.
    chunk.ordered = chunk.ordered && inOrderAt(chunk.messages, static_cast<std::size_t>(slot));
    // The split comes at 513 messages: half is 256, so the first chunk keeps 256 and the second
    // gets 257.
    if (chunk.messages.size() > kMaxChunkEntries) {
        auto second = std::make_shared<Chunk>();
        const auto half = static_cast<std::ptrdiff_t>(chunk.messages.size() / 2);
        second->messages.assign(chunk.messages.begin() + half, chunk.messages.end());
        second->idHashes.assign(chunk.idHashes.begin() + half, chunk.idHashes.end());
        chunk.messages.erase(chunk.messages.begin() + half, chunk.messages.end());
        chunk.idHashes.erase(chunk.idHashes.begin() + half, chunk.idHashes.end());
        // Both halves need fresh values: half of a disordered chunk may be in order, and a rebuilt
        // filter loses the bits of ids that are gone. The count for the whole list stays, as a
        // split adds no message.
        for (Chunk *part : {&chunk, second.get()}) {
            part->ordered = chunkInOrder(part->messages);
            part->idFilter = {};
            for (const std::size_t hash : part->idHashes)
                part->addToFilter(hash);
            part->runAttachmentMessages = static_cast<int>(std::count_if(
                part->messages.begin(), part->messages.end(),
                [](const ChatMessagePtr &held) { return isRunAttachmentMessage(*held); }));
        }
        m_index->chunks.insert(m_index->chunks.begin() + at + 1, std::move(second));
    }
    // Covers both halves after a split, and must come before keepOrderAround, which looks
    // positions up through the starts.
    renumberFrom(at);
    keepOrderAround(i);
}

void ChatMessageList::removeAt(qsizetype i)
{
    const auto [at, offset] = locate(i);
    Chunk &chunk = editableChunk(at);
    const auto slot = static_cast<std::ptrdiff_t>(offset);
    // Checked before the erase, while the message is still in its slot.
    if (isRunAttachmentMessage(*chunk.messages[static_cast<std::size_t>(slot)])) {
        --chunk.runAttachmentMessages;
        --m_index->runAttachmentMessages;
    }
    chunk.messages.erase(chunk.messages.begin() + slot);
    chunk.idHashes.erase(chunk.idHashes.begin() + slot);
    // A removal keeps what is in order in order and may put the rest right.
    if (!chunk.ordered)
        chunk.ordered = chunkInOrder(chunk.messages);
    std::atomic<signed char> &ordered = m_index->ordered.value;
    // A known "in order" survives a removal, but a known disorder may have left with this message.
    if (ordered.load(std::memory_order_relaxed) == 0)
        ordered.store(-1, std::memory_order_relaxed);
    // An empty chunk must not stay: the order check calls front() and back() on chunks without
    // testing for messages. `chunk` may no longer exist after this erase.
    if (chunk.messages.empty())
        m_index->chunks.erase(m_index->chunks.begin() + at);
    renumberFrom(at);
}

qsizetype ChatMessageList::indexOf(const QString &id) const
{
    const std::size_t hash = idHash(id);
    const Index &index = *m_index;
    for (std::size_t k = 0; k < index.chunks.size(); ++k) {
        const Chunk &chunk = *index.chunks[k];
        // A missing bit proves the id is not in the chunk; set bits only allow it. Hash 4166 tests
        // bit 4166 - 4096 = 70 (word 1, bit 6) and bit 1 (word 0).
        if (!chunk.mayHold(hash))
            continue;
        const std::size_t count = chunk.idHashes.size();
        const std::size_t *hashes = chunk.idHashes.data();
        for (std::size_t j = 0; j < count; ++j) {
            // Different ids can share a hash, so the id itself decides.
            if (hashes[j] == hash && chunk.messages[j]->id == id)
                return index.starts[k] + static_cast<qsizetype>(j);
        }
    }
    return -1;
}

QList<qsizetype> ChatMessageList::indicesOf(const QStringList &ids) const
{
    QList<qsizetype> found;
    if (ids.isEmpty())
        return found;
    std::vector<std::size_t> wanted;
    wanted.reserve(static_cast<std::size_t>(ids.size()));
    for (const QString &id : ids)
        wanted.push_back(idHash(id));
    // The binary search below needs the hashes sorted.
    std::sort(wanted.begin(), wanted.end());
    const Index &index = *m_index;
    for (std::size_t k = 0; k < index.chunks.size(); ++k) {
        const Chunk &chunk = *index.chunks[k];
        if (std::none_of(wanted.begin(), wanted.end(),
                         [&chunk](std::size_t hash) { return chunk.mayHold(hash); }))
            continue;
        for (std::size_t j = 0; j < chunk.idHashes.size(); ++j) {
            // `ids` is scanned only for messages whose hash matches. Results follow the messages,
            // so an id listed twice in `ids` adds nothing twice, while two messages with the same
            // id are both reported.
            if (std::binary_search(wanted.begin(), wanted.end(), chunk.idHashes[j]) &&
                ids.contains(chunk.messages[j]->id))
                found.append(index.starts[k] + static_cast<qsizetype>(j));
        }
    }
    return found;
}

bool ChatMessageList::isOrderedByCreatedAt() const
{
    // Asked around every change of a long conversation: the walk over its chunks is kept.
    const signed char known = m_index->ordered.value.load(std::memory_order_relaxed);
    if (known >= 0)
        return known != 0;
    const auto &chunks = m_index->chunks;
    bool ordered = true;
    for (std::size_t k = 0; k < chunks.size() && ordered; ++k) {
        // Each chunk answers for its inside, so only the edges between chunks are compared. If one
        // chunk ends at 10:05 and the next begins at 10:04, the list is out of order although both
        // chunks are in order.
        ordered = chunks[k]->ordered && !(k > 0 && chunks[k]->messages.front()->createdAt.isBefore(
                                                       chunks[k - 1]->messages.back()->createdAt));
    }
    // Threads that ask at the same time read the same unchanged messages and store the same
    // answer, so relaxed order is enough.
    m_index->ordered.value.store(ordered ? 1 : 0, std::memory_order_relaxed);
    return ordered;
}

ChatMessageList ChatMessageList::sortedByCreatedAt() const
{
    std::vector<ChatMessagePtr> all(begin(), end());
    std::stable_sort(all.begin(), all.end(), [](const ChatMessagePtr &a, const ChatMessagePtr &b) {
        return a->createdAt.isBefore(b->createdAt);
    });
    // Built by appending, so the result shares the message objects with this list but none of its
    // chunks.
    ChatMessageList sorted;
    for (ChatMessagePtr &message : all)
        sorted.append(std::move(message));
    return sorted;
}

QList<qsizetype> ChatMessageList::runAttachmentMessageIndices() const
{
    QList<qsizetype> found;
    const Index &index = *m_index;
    // The kept counts avoid reading ids: the total ends the search at once, and the count per
    // chunk skips chunks without such messages.
    if (index.runAttachmentMessages == 0)
        return found;
    for (std::size_t k = 0; k < index.chunks.size(); ++k) {
        const Chunk &chunk = *index.chunks[k];
        if (chunk.runAttachmentMessages == 0)
            continue;
        for (std::size_t j = 0; j < chunk.messages.size(); ++j) {
            if (isRunAttachmentMessage(*chunk.messages[j]))
                found.append(index.starts[k] + static_cast<qsizetype>(j));
        }
    }
    return found;
}

QList<ChatMessagePtr> ChatMessageList::toList() const
{
    QList<ChatMessagePtr> list;
    list.reserve(size());
    for (const auto &chunk : m_index->chunks)
        list.append(QList<ChatMessagePtr>(chunk->messages.begin(), chunk->messages.end()));
    return list;
}

bool ChatMessageList::operator==(const ChatMessageList &other) const
{
    // Copies that have not changed since share one index and are equal without a walk. Otherwise
    // sizes are compared first, because std::equal with one end iterator would read past a shorter
    // `other`.
    return m_index == other.m_index ||
           (size() == other.size() && std::equal(begin(), end(), other.begin()));
}

qsizetype ChatMessageList::sharedChunksWith(const ChatMessageList &other) const
{
    qsizetype shared = 0;
    for (const auto &chunk : m_index->chunks) {
        for (const auto &theirs : other.m_index->chunks) {
            // Compares chunk addresses and not contents, pairing each chunk with the other list's
            // chunks until one matches, so the cost grows with the product of both chunk counts.
            if (chunk == theirs) {
                ++shared;
                break;
            }
        }
    }
    return shared;
}

qsizetype ChatMessageList::chunkCount() const
{
    return static_cast<qsizetype>(m_index->chunks.size());
}

} // namespace orvo
