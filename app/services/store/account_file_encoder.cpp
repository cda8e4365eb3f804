#include "services/store/account_file_encoder.h"

#include "core/json.h"
#include "models/orvo_data.h"

#include <cstring>

namespace orvo {
namespace {

// Lets nlohmann's serializer write straight into a QByteArray.
class ByteArrayOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit ByteArrayOutput(QByteArray &out) : m_out(out) {}
    void write_character(char c) override { m_out.append(c); }
    void write_characters(const char *s, std::size_t length) override
    {
        m_out.append(s, static_cast<qsizetype>(length));
    }

private:
    QByteArray &m_out;
};

// Pretty text as OrvoData::encode writes it, for a value nested `indent` spaces deep.
void dumpInto(QByteArray &out, const Json &value, unsigned int indent)
{
    nlohmann::detail::serializer<Json> serializer(std::make_shared<ByteArrayOutput>(out), ' ',
                                                  Json::error_handler_t::replace);
    serializer.dump(value, true, false, 2, indent);
}

// The nesting of the document: root members at 2, conversations at 4, their members at 6,
// messages at 8.
constexpr unsigned int kConversationIndent = 4;
constexpr unsigned int kMessageIndent = 8;
const QByteArray kConversationsKey = QByteArrayLiteral("\n  \"conversations\": ");
const QByteArray kMessagesKey = QByteArrayLiteral("\n      \"messages\": ");
const QByteArray kEmptyList = QByteArrayLiteral("[]");

// Where the empty list under `key` begins in `text`, or -1.
qsizetype emptyListAfter(const QByteArray &text, const QByteArray &key)
{
    const qsizetype at = text.indexOf(key + kEmptyList);
    return at < 0 ? -1 : at + key.size();
}

} // namespace

QByteArray AccountFileEncoder::encode(const OrvoData &data)
{
    OrvoData frame = data;
    frame.conversations.clear();
    QByteArray root;
    dumpInto(root, frame.toJson(), 0);
    const qsizetype conversationsAt = emptyListAfter(root, kConversationsKey);
    if (conversationsAt < 0) {
        // A layout this writer does not know: write it whole and start the reuse afresh.
        m_written.clear();
        m_previous.clear();
        return data.encode();
    }

    QByteArray out;
    const qsizetype expected = m_previous.size() + m_previous.size() / 8 + 4096;
    if (m_spare.isDetached() && m_spare.capacity() >= expected) {
        out = std::move(m_spare);
        out.resize(0);
    } else {
        out.reserve(expected);
    }
    QHash<const ChatMessage *, Written> written;
    written.reserve(m_written.size() + 16);

    out.append(root.constData(), conversationsAt);
    if (data.conversations.isEmpty()) {
        out.append(kEmptyList);
    } else {
        out.append("[\n");
        for (qsizetype c = 0; c < data.conversations.size(); ++c) {
            const Conversation &conversation = *data.conversations[c];
            Conversation shell = conversation;
            shell.messages.clear();
            QByteArray text;
            dumpInto(text, shell.toJson(), kConversationIndent);
            const qsizetype messagesAt = emptyListAfter(text, kMessagesKey);
            if (messagesAt < 0) {
                m_written.clear();
                m_previous.clear();
                return data.encode();
            }
            out.append(QByteArray(kConversationIndent, ' '));
            out.append(text.constData(), messagesAt);
            if (conversation.messages.isEmpty()) {
                out.append(kEmptyList);
            } else {
                out.append("[\n");
                for (qsizetype m = 0; m < conversation.messages.size(); ++m) {
                    const ChatMessagePtr &message = conversation.messages[m];
                    out.append(QByteArray(kMessageIndent, ' '));
                    const qsizetype offset = out.size();
                    const auto before = m_written.constFind(message.get());
                    if (before != m_written.constEnd())
                        out.append(m_previous.constData() + before->offset, before->length);
                    else
                        dumpInto(out, message->toJson(), kMessageIndent);
                    written.insert(message.get(), Written{message, offset, out.size() - offset});
                    out.append(m + 1 < conversation.messages.size() ? ",\n" : "\n");
                }
                out.append(QByteArray(kMessageIndent - 2, ' '));
                out.append(']');
            }
            out.append(text.constData() + messagesAt + kEmptyList.size(),
                       text.size() - messagesAt - kEmptyList.size());
            out.append(c + 1 < data.conversations.size() ? ",\n" : "\n");
        }
        out.append("  ]");
    }
    out.append(root.constData() + conversationsAt + kEmptyList.size(),
               root.size() - conversationsAt - kEmptyList.size());

    m_spare = std::move(m_previous);
    m_previous = out;
    m_written = std::move(written);
    return out;
}

} // namespace orvo
