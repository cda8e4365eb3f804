#include "models/account_file_writer.h"

#include "core/instant_text.h"
#include "models/orvo_data.h"

#include <QScopeGuard>
#include <QStringView>

#include <utility>

namespace orvo::account_file {
namespace {

const char kHex[] = "0123456789abcdef";

// The timestamp writer of the file being written on this thread, if any: it keeps the device's
// offset from UTC between the instants of one file.
thread_local Iso8601Writer *fileTimestamps = nullptr;

// An instant as its quoted ISO 8601 text; the text needs no escapes.
void appendInstant(QByteArray &out, Instant instant)
{
    out.append('"');
    if (fileTimestamps) {
        fileTimestamps->append(out, instant);
    } else {
        Iso8601Writer single;
        single.append(out, instant);
    }
    out.append('"');
}

void appendSpaces(QByteArray &out, int count)
{
    out.append(count, ' ');
}

// A JSON string as the DOM writer escapes it: quote, backslash and the control characters below
// U+0020 escaped, everything else as UTF-8.
void appendString(QByteArray &out, QStringView text)
{
    out.append('"');
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            switch (unit) {
            case '"':
                out.append("\\\"", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\b':
                out.append("\\b", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\f':
                out.append("\\f", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            default:
                if (unit < 0x20) {
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[unit >> 4], kHex[unit & 0xF]};
                    out.append(escaped, 6);
                } else {
                    out.append(static_cast<char>(unit));
                }
            }
        } else if (unit < 0x800) {
            out.append(static_cast<char>(0xC0 | (unit >> 6)));
            out.append(static_cast<char>(0x80 | (unit & 0x3F)));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                   QChar::isLowSurrogate(units[i + 1])) {
            const char32_t code = QChar::surrogateToUcs4(unit, units[i + 1]);
            ++i;
            out.append(static_cast<char>(0xF0 | (code >> 18)));
            out.append(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (QChar::isSurrogate(unit)) {
            // Half a pair: whatever Qt's own UTF-8 conversion makes of it, as the records' JSON
            // strings are built by that conversion.
            out.append(text.mid(i, 1).toUtf8());
        } else {
            out.append(static_cast<char>(0xE0 | (unit >> 12)));
            out.append(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    out.append('"');
}

void appendOptionalString(QByteArray &out, const std::optional<QString> &text)
{
    if (text)
        appendString(out, *text);
    else
        out.append("null", 4);
}

void appendBool(QByteArray &out, bool value)
{
    if (value)
        out.append("true", 4);
    else
        out.append("false", 5);
}

// An object or array written member by member with the DOM writer's layout: "{}" when empty,
// otherwise one member per line, nested two spaces deeper, closing at the opening's depth.
class Block {
public:
    Block(QByteArray &out, int indent, char open, char close)
        : m_out(out), m_indent(indent), m_close(close)
    {
        m_out.append(open);
    }
    // Starts the next array entry.
    void entry()
    {
        m_out.append(m_empty ? "\n" : ",\n");
        m_empty = false;
        appendSpaces(m_out, m_indent + 2);
    }
    // Starts the next object member.
    void key(const char *name)
    {
        entry();
        m_out.append('"');
        m_out.append(name);
        m_out.append("\": ", 3);
    }
    void end()
    {
        if (!m_empty) {
            m_out.append('\n');
            appendSpaces(m_out, m_indent);
        }
        m_out.append(m_close);
    }
    int inner() const { return m_indent + 2; }

private:
    QByteArray &m_out;
    int m_indent;
    char m_close;
    bool m_empty = true;
};

class Object : public Block {
public:
    Object(QByteArray &out, int indent) : Block(out, indent, '{', '}') {}
};

class Array : public Block {
public:
    Array(QByteArray &out, int indent) : Block(out, indent, '[', ']') {}
};

void appendStringList(QByteArray &out, const QStringList &list, int indent)
{
    Array array(out, indent);
    for (const QString &text : list) {
        array.entry();
        appendString(out, text);
    }
    array.end();
}

void appendAttachment(QByteArray &out, const ChatAttachmentRef &attachment, int indent)
{
    Object object(out, indent);
    object.key("id");
    appendString(out, attachment.id);
    object.key("filename");
    appendString(out, attachment.filename);
    object.key("sizeBytes");
    out.append(QByteArray::number(static_cast<qlonglong>(attachment.sizeBytes)));
    object.key("sha256");
    appendString(out, attachment.sha256);
    object.key("bot_id");
    appendOptionalString(out, attachment.botId);
    object.end();
}

void appendReaction(QByteArray &out, const ChatReaction &reaction, int indent)
{
    Object object(out, indent);
    object.key("reactor");
    appendString(out, reaction.reactor == ChatReaction::Reactor::bot ? u"bot" : u"owner");
    if (reaction.botId) {
        object.key("bot_id");
        appendString(out, *reaction.botId);
    }
    object.key("emoji");
    appendString(out, reaction.emoji);
    object.end();
}

void appendReply(QByteArray &out, const ChatReplyRef &reply, int indent)
{
    Object object(out, indent);
    object.key("message_id");
    appendString(out, reply.messageId);
    object.key("author");
    appendString(out, reply.author);
    object.key("excerpt");
    appendString(out, reply.excerpt);
    object.end();
}

void appendAlert(QByteArray &out, const OwnerAlert &alert, int indent)
{
    Object object(out, indent);
    object.key("alert_id");
    appendString(out, alert.alertId);
    object.key("kind");
    appendString(out, alert.kind);
    object.key("title");
    appendString(out, alert.title);
    object.key("message");
    appendString(out, alert.message);
    object.key("push");
    appendString(out, alert.push);
    object.key("sms");
    appendString(out, alert.sms);
    if (alert.phoneHint) {
        object.key("phone_hint");
        appendString(out, *alert.phoneHint);
    }
    if (alert.seriesId) {
        object.key("series_id");
        appendString(out, *alert.seriesId);
    }
    object.end();
}

void appendResearch(QByteArray &out, const ResearchRef &research, int indent)
{
    Object object(out, indent);
    object.key("jobId");
    appendString(out, research.jobId);
    object.key("title");
    appendString(out, research.title);
    object.key("size");
    appendString(out, research.size);
    object.key("timeLimitSeconds");
    out.append(QByteArray::number(research.timeLimitSeconds));
    if (research.deliveryRunId) {
        object.key("deliveryRunId");
        appendString(out, *research.deliveryRunId);
    }
    object.end();
}

void appendBot(QByteArray &out, const Bot &bot, int indent)
{
    Object object(out, indent);
    object.key("id");
    appendString(out, bot.id);
    object.key("name");
    appendString(out, bot.name);
    object.key("description");
    appendString(out, bot.description);
    object.key("instructions");
    appendString(out, bot.instructions);
    object.key("colorValue");
    out.append(QByteArray::number(bot.colorValue));
    object.end();
}

void appendConversation(QByteArray &out, const Conversation &conversation, int indent,
                        const MessageWriter &writeMessage)
{
    Object object(out, indent);
    object.key("id");
    appendString(out, conversation.id);
    object.key("title");
    appendString(out, conversation.title);
    object.key("botIds");
    appendStringList(out, conversation.botIds, object.inner());
    object.key("createdAt");
    appendInstant(out, conversation.createdAt);
    object.key("updatedAt");
    appendInstant(out, conversation.updatedAt);
    object.key("messages");
    Array messages(out, object.inner());
    for (const ChatMessagePtr &message : conversation.messages) {
        messages.entry();
        if (writeMessage)
            writeMessage(out, message);
        else
            appendMessage(out, *message, messages.inner());
    }
    messages.end();
    object.key("unreadMessageIds");
    appendStringList(out, conversation.unreadMessageIds, object.inner());
    object.end();
}

} // namespace

void appendMessage(QByteArray &out, const ChatMessage &message, int indent)
{
    Object object(out, indent);
    object.key("id");
    appendString(out, message.id);
    object.key("role");
    appendString(out, messageRoleName(message.role));
    object.key("content");
    appendString(out, message.content);
    object.key("createdAt");
    appendInstant(out, message.createdAt);
    object.key("botId");
    appendOptionalString(out, message.botId);
    object.key("error");
    appendBool(out, message.error);
    object.key("statusLabel");
    appendOptionalString(out, message.statusLabel);
    object.key("peerMessageId");
    appendOptionalString(out, message.peerMessageId);
    object.key("peerBotId");
    appendOptionalString(out, message.peerBotId);
    object.key("peerBotName");
    appendOptionalString(out, message.peerBotName);
    object.key("runId");
    appendOptionalString(out, message.runId);
    object.key("attachments");
    {
        Array list(out, object.inner());
        for (const ChatAttachmentRef &attachment : message.attachments) {
            list.entry();
            appendAttachment(out, attachment, list.inner());
        }
        list.end();
    }
    object.key("receipt");
    appendString(out, messageReceiptName(message.receipt));
    object.key("readAt");
    if (message.readAt)
        appendInstant(out, *message.readAt);
    else
        out.append("null", 4);
    object.key("reactions");
    {
        Array list(out, object.inner());
        for (const ChatReaction &reaction : message.reactions) {
            list.entry();
            appendReaction(out, reaction, list.inner());
        }
        list.end();
    }
    object.key("replyTo");
    if (message.replyTo)
        appendReply(out, *message.replyTo, object.inner());
    else
        out.append("null", 4);
    object.key("forwardedFrom");
    appendOptionalString(out, message.forwardedFrom);
    object.key("contextLabel");
    appendOptionalString(out, message.contextLabel);
    if (message.addressable) {
        object.key("addressable");
        appendBool(out, *message.addressable);
    }
    if (message.alert) {
        object.key("alert");
        appendAlert(out, *message.alert, object.inner());
    }
    if (message.research) {
        object.key("research");
        appendResearch(out, *message.research, object.inner());
    }
    if (message.systemLine) {
        object.key("systemLine");
        appendBool(out, true);
    }
    object.end();
}

QByteArray write(const OrvoData &data, const MessageWriter &writeMessage, qsizetype capacity)
{
    Iso8601Writer timestamps;
    Iso8601Writer *const outer = std::exchange(fileTimestamps, &timestamps);
    const auto restore = qScopeGuard([outer] { fileTimestamps = outer; });
    QByteArray out;
    out.reserve(capacity > 0 ? capacity : 4096);
    Object root(out, 0);
    root.key("schemaVersion");
    out.append(QByteArray::number(OrvoData::kSchemaVersion));
    root.key("bots");
    {
        Array bots(out, root.inner());
        for (const BotPtr &bot : data.bots) {
            bots.entry();
            appendBot(out, *bot, bots.inner());
        }
        bots.end();
    }
    root.key("conversations");
    {
        Array conversations(out, root.inner());
        for (const ConversationPtr &conversation : data.conversations) {
            conversations.entry();
            appendConversation(out, *conversation, conversations.inner(), writeMessage);
        }
        conversations.end();
    }
    root.key("controlPlaneSettings");
    {
        Object settings(out, root.inner());
        settings.key("baseUrl");
        appendString(out, data.controlPlaneSettings.baseUrl);
        settings.key("trustedCaPem");
        appendString(out, data.controlPlaneSettings.trustedCaPem);
        settings.end();
    }
    root.end();
    return out;
}

} // namespace orvo::account_file
