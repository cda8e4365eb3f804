#include "services/store/account_file_encoder.h"

#include "models/account_file_writer.h"
#include "models/orvo_data.h"
#include "platform/file_system.h"

#include <QHash>

#include <atomic>
#include <utility>

namespace orvo {
namespace {

// More room than the last text took, for a text that grew since: a few messages' worth.
constexpr qsizetype kGrowthRoom = 65536;

using WrittenMessage = AccountFileEncoder::WrittenMessage;
using WrittenConversation = AccountFileEncoder::WrittenConversation;

// Hands the writer the previous text of every object it wrote before, and records where each
// object goes in the new text. The previous records are taken apart as they are reused: each is
// reused at most once.
class PreviousText final : public account_file::KeptText {
public:
    PreviousText(const QByteArray &text, std::vector<WrittenConversation> &written)
        : m_text(text), m_previous(written)
    {
        m_byObject.reserve(static_cast<qsizetype>(m_previous.size()));
        for (std::size_t i = 0; i < m_previous.size(); ++i)
            m_byObject.insert(m_previous[i].conversation.get(), i);
    }

    std::vector<WrittenConversation> takeWritten() { return std::move(m_next); }

    QByteArrayView conversation(const ConversationPtr &conversation) override
    {
        m_kept = nullptr;
        m_source = nullptr;
        m_messages.clear();
        m_messageIndex.clear();
        m_cursor = 0;
        const auto same = m_byObject.constFind(conversation.get());
        if (same != m_byObject.constEnd() && m_previous[*same].conversation) {
            m_kept = &m_previous[*same];
            return QByteArrayView(m_text.constData() + m_kept->offset, m_kept->size);
        }
        // A changed conversation is a new object; its messages are looked for in the previous
        // object of the same id.
        m_source = previousWithId(conversation->id);
        return {};
    }

    Messages messages(ChatMessageList::const_iterator from,
                      ChatMessageList::const_iterator end) override
    {
        m_runStart = -1;
        if (!m_source)
            return {};
        const std::vector<WrittenMessage> &old = m_source->messages;
        const qsizetype first = indexOfPrevious(from->get());
        if (first < 0)
            return {};
        // The messages after it that followed it before too were written right behind it.
        qsizetype count = 1;
        for (auto it = from + 1; it != end && first + count < qsizetype(old.size()) &&
                                 old[std::size_t(first + count)].message.get() == it->get();
             ++it)
            ++count;
        m_runStart = first;
        m_cursor = first + count;
        const WrittenMessage &last = old[std::size_t(first + count - 1)];
        const qsizetype begin = m_source->offset + old[std::size_t(first)].offset;
        const qsizetype size = m_source->offset + last.offset + last.size - begin;
        return Messages{QByteArrayView(m_text.constData() + begin, size), count};
    }

    void putMessages(ChatMessageList::const_iterator from, qsizetype count, qsizetype offset,
                     qsizetype size) override
    {
        if (m_runStart < 0) {
            m_messages.push_back(WrittenMessage{*from, offset, size});
            return;
        }
        std::vector<WrittenMessage> &old = m_source->messages;
        const qsizetype base = old[std::size_t(m_runStart)].offset;
        for (qsizetype i = 0; i < count; ++i) {
            WrittenMessage &message = old[std::size_t(m_runStart + i)];
            m_messages.push_back(WrittenMessage{std::move(message.message),
                                                offset + message.offset - base, message.size});
        }
    }

    void putConversation(const ConversationPtr &conversation, qsizetype offset,
                         qsizetype size) override
    {
        WrittenConversation written{conversation, offset, size, {}};
        if (m_kept) {
            written.messages = std::move(m_kept->messages);
            m_kept->conversation.reset();
        } else {
            // Offsets within the conversation, so that they hold wherever its text goes next.
            for (WrittenMessage &message : m_messages)
                message.offset -= offset;
            written.messages = std::move(m_messages);
        }
        m_next.push_back(std::move(written));
    }

private:
    WrittenConversation *previousWithId(const QString &id)
    {
        if (m_byId.isEmpty() && !m_previous.empty()) {
            m_byId.reserve(static_cast<qsizetype>(m_previous.size()));
            for (std::size_t i = 0; i < m_previous.size(); ++i) {
                if (m_previous[i].conversation)
                    m_byId.insert(m_previous[i].conversation->id, i);
            }
        }
        const auto found = m_byId.constFind(id);
        if (found == m_byId.constEnd() || !m_previous[*found].conversation)
            return nullptr;
        return &m_previous[*found];
    }

    // Where the message was in the previous text of the conversation: usually right behind the
    // last one reused, as a change leaves the order of the others.
    qsizetype indexOfPrevious(const ChatMessage *message)
    {
        const std::vector<WrittenMessage> &old = m_source->messages;
        if (m_cursor < qsizetype(old.size()) && old[std::size_t(m_cursor)].message.get() == message)
            return m_cursor;
        if (m_messageIndex.isEmpty()) {
            m_messageIndex.reserve(static_cast<qsizetype>(old.size()));
            for (std::size_t i = 0; i < old.size(); ++i)
                m_messageIndex.insert(old[i].message.get(), qsizetype(i));
        }
        const auto found = m_messageIndex.constFind(message);
        if (found == m_messageIndex.constEnd() || !old[std::size_t(*found)].message)
            return -1;
        return *found;
    }

    const QByteArray &m_text;
    std::vector<WrittenConversation> &m_previous;
    QHash<const Conversation *, std::size_t> m_byObject;
    QHash<QString, std::size_t> m_byId;
    std::vector<WrittenConversation> m_next;

    // The conversation being put: kept whole, or written with messages from its previous object.
    WrittenConversation *m_kept = nullptr;
    WrittenConversation *m_source = nullptr;
    QHash<const ChatMessage *, qsizetype> m_messageIndex;
    qsizetype m_cursor = 0;
    qsizetype m_runStart = -1;
    std::vector<WrittenMessage> m_messages;
};

} // namespace

QByteArray AccountFileEncoder::encode(const OrvoData &data, qsizetype sizeHint)
{
    // Room for a text somewhat larger than the last one, reserved once.
    const qsizetype expected = m_previous.isEmpty() ? sizeHint : m_previous.size();
    qsizetype capacity = expected > 0 ? expected + expected / 8 + kGrowthRoom : 0;
    QByteArray buffer;
    // The spare was reserved with room for growth; it serves while the text still fits with some.
    if (!m_spare.isEmpty() && m_spare.isDetached() &&
        m_spare.capacity() >= expected + kGrowthRoom) {
        // The last other holder let go of it on another thread.
        std::atomic_thread_fence(std::memory_order_acquire);
        buffer = std::exchange(m_spare, {});
        capacity = buffer.capacity();
    } else if (capacity > 0) {
        buffer.reserve(capacity);
        adviseLargePages(buffer.data(), buffer.capacity());
    }
    m_spare = {};
    PreviousText previous(m_previous, m_written);
    QByteArray out = account_file::write(data, previous, std::move(buffer), capacity);
    m_written = previous.takeWritten();
    m_spare = std::exchange(m_previous, out);
    return out;
}

bool AccountFileEncoder::keepsForReuse(const QByteArray &text) const
{
    return !m_spare.isEmpty() && m_spare.constData() == text.constData();
}

} // namespace orvo
