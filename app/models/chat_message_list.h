#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace orvo {

struct ChatMessage;
using ChatMessagePtr = std::shared_ptr<const ChatMessage>;

// The messages of one conversation: a list of shared messages held in shared chunks of a few
// hundred, so that a copy of the list (a snapshot handed to a worker, the next state of the
// store) costs one pointer, and a change copies only the chunk it touches and the small chunk
// index instead of every entry. A list that no other copy shares is changed in place.
//
// Each chunk also keeps what a search over a long conversation would otherwise learn by visiting
// every message: the hashes of its ids, whether it is in createdAt order, and how many run
// attachment messages it holds.
//     ChatMessageList messages = conversation.messages; // shares all chunks
//     messages.replace(messages.indexOf(id), updated);  // copies one chunk
class ChatMessageList {
    struct Chunk;
    struct Index;

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ChatMessagePtr;
        using difference_type = qsizetype;
        using pointer = const ChatMessagePtr *;
        using reference = const ChatMessagePtr &;

        const_iterator() = default;

        reference operator*() const { return m_items[m_offset]; }
        pointer operator->() const { return m_items + m_offset; }
        reference operator[](difference_type n) const { return *(*this + n); }

        const_iterator &operator++()
        {
            ++m_pos;
            if (++m_offset == m_count)
                seek(m_pos);
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator &operator--()
        {
            --m_pos;
            if (m_offset == 0)
                seek(m_pos);
            else
                --m_offset;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator before = *this;
            --*this;
            return before;
        }
        const_iterator &operator+=(difference_type n)
        {
            const qsizetype offset = m_offset + n;
            m_pos += n;
            if (offset >= 0 && offset < m_count)
                m_offset = offset;
            else
                seek(m_pos);
            return *this;
        }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return a.m_pos - b.m_pos;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_pos == b.m_pos;
        }
        friend std::strong_ordering operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.m_pos <=> b.m_pos;
        }

    private:
        friend class ChatMessageList;
        const_iterator(const Index *index, qsizetype pos) : m_index(index) { seek(pos); }
        void seek(qsizetype pos);

        const Index *m_index = nullptr;
        qsizetype m_pos = 0;
        qsizetype m_chunk = 0;
        const ChatMessagePtr *m_items = nullptr; // the current chunk's entries
        qsizetype m_count = 0;                   // and their number
        qsizetype m_offset = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;
    using value_type = ChatMessagePtr;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using const_reference = const ChatMessagePtr &;
    using reference = const ChatMessagePtr &;

    ChatMessageList();
    ChatMessageList(const QList<ChatMessagePtr> &messages); // NOLINT: a list reads as its copy
    ChatMessageList(std::initializer_list<ChatMessagePtr> messages);
    ~ChatMessageList();
    ChatMessageList(const ChatMessageList &other);
    ChatMessageList(ChatMessageList &&other) noexcept;
    ChatMessageList &operator=(const ChatMessageList &other);
    ChatMessageList &operator=(ChatMessageList &&other) noexcept;

    qsizetype size() const;
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }

    const ChatMessagePtr &at(qsizetype i) const;
    const ChatMessagePtr &operator[](qsizetype i) const { return at(i); }
    const ChatMessagePtr &first() const { return at(0); }
    const ChatMessagePtr &front() const { return first(); }
    const ChatMessagePtr &constFirst() const { return first(); }
    const ChatMessagePtr &last() const { return at(size() - 1); }
    const ChatMessagePtr &back() const { return last(); }
    const ChatMessagePtr &constLast() const { return last(); }

    const_iterator begin() const { return const_iterator(m_index.get(), 0); }
    const_iterator end() const { return const_iterator(m_index.get(), size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const { return rbegin(); }
    const_reverse_iterator crend() const { return rend(); }

    void append(ChatMessagePtr message);
    void push_back(ChatMessagePtr message) { append(std::move(message)); }
    // Chunks grow as they are filled; kept for the callers that reserve a QList.
    void reserve(qsizetype) {}
    void replace(qsizetype i, ChatMessagePtr message);
    void insert(qsizetype i, ChatMessagePtr message);
    void removeAt(qsizetype i);

    // The index of the first message with this id; -1 when there is none. Compares hashes kept
    // beside the entries, so it visits no message but the ones whose id hash matches.
    qsizetype indexOf(const QString &id) const;
    // The indices of every message whose id is one of `ids`, ascending; compares the kept hashes
    // as indexOf does, in one pass however many ids are asked for.
    QList<qsizetype> indicesOf(const QStringList &ids) const;
    // Whether every message is not older than the one before it.
    bool isOrderedByCreatedAt() const;
    // The same messages, oldest first; messages of equal createdAt keep their order.
    ChatMessageList sortedByCreatedAt() const;
    // The indices of the run attachment messages (isRunAttachmentMessage), ascending.
    QList<qsizetype> runAttachmentMessageIndices() const;
    // An assistant message whose id carries ":assistant-attachment:": a file a run shared before
    // its reply existed.
    static bool isRunAttachmentMessage(const ChatMessage &message);

    // A QList of the same entries: one pass over all of them.
    QList<ChatMessagePtr> toList() const;
    operator QList<ChatMessagePtr>() const { return toList(); } // NOLINT: source compatibility

    // The same message objects in the same order.
    bool operator==(const ChatMessageList &other) const;

    // How many chunks this list shares with `other` (the same chunk objects), of chunkCount().
    qsizetype sharedChunksWith(const ChatMessageList &other) const;
    qsizetype chunkCount() const;

private:
    Index &editableIndex();
    Chunk &editableChunk(qsizetype chunk);
    // Keeps the known creation order of the list across a change that placed a message at `i`.
    void keepOrderAround(qsizetype i);
    void renumberFrom(qsizetype chunk);
    // The chunk holding position `i`, and the position within it.
    std::pair<qsizetype, qsizetype> locate(qsizetype i) const;

    std::shared_ptr<Index> m_index;
};

struct ChatMessageList::Chunk {
    std::vector<ChatMessagePtr> messages;
    std::vector<std::size_t> idHashes; // one per message
    bool ordered = true;               // createdAt never falls within the chunk
    int runAttachmentMessages = 0;
    // Two bits per id hash ever held: a search for an id skips the chunks lacking either, so it
    // visits a few chunks of a long conversation instead of all of them. Bits of ids that left
    // stay set; they cost a visit, never a wrong answer.
    std::array<std::uint64_t, 64> idFilter{};

    static std::pair<std::size_t, std::size_t> filterBits(std::size_t hash)
    {
        return {hash & 4095u, (hash >> 12) & 4095u};
    }
    void addToFilter(std::size_t hash)
    {
        const auto [a, b] = filterBits(hash);
        idFilter[a / 64] |= std::uint64_t{1} << (a % 64);
        idFilter[b / 64] |= std::uint64_t{1} << (b % 64);
    }
    bool mayHold(std::size_t hash) const
    {
        const auto [a, b] = filterBits(hash);
        return (idFilter[a / 64] >> (a % 64) & 1u) != 0 && (idFilter[b / 64] >> (b % 64) & 1u) != 0;
    }
};

struct ChatMessageList::Index {
    std::vector<std::shared_ptr<Chunk>> chunks; // none empty
    std::vector<qsizetype> starts;              // the position of each chunk's first message
    qsizetype size = 0;
    int runAttachmentMessages = 0; // of all chunks
    // Whether the messages are in creation order, once asked (-1: not known). A change keeps it
    // where the messages around the changed place tell it, and forgets it where they can't; a
    // copy keeps it. Atomic because a list handed to a worker may be asked on two threads at once.
    struct OrderedCache {
        mutable std::atomic<signed char> value{-1};
        OrderedCache() = default;
        OrderedCache(const OrderedCache &other) : value(other.value.load(std::memory_order_relaxed))
        {}
        OrderedCache &operator=(const OrderedCache &other)
        {
            value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    } ordered;
};

inline void ChatMessageList::const_iterator::seek(qsizetype pos)
{
    m_pos = pos;
    const auto &starts = m_index->starts;
    if (pos < 0 || pos >= m_index->size) {
        m_chunk = static_cast<qsizetype>(starts.size());
        m_items = nullptr;
        m_count = 0;
        m_offset = 0;
        return;
    }
    // The last chunk starting at or before `pos`.
    const auto after = std::upper_bound(starts.begin(), starts.end(), pos);
    m_chunk = static_cast<qsizetype>(after - starts.begin()) - 1;
    const Chunk &chunk = *m_index->chunks[static_cast<std::size_t>(m_chunk)];
    m_items = chunk.messages.data();
    m_count = static_cast<qsizetype>(chunk.messages.size());
    m_offset = pos - starts[static_cast<std::size_t>(m_chunk)];
}

} // namespace orvo
