#include "models/account_file_writer.h"

#include "core/instant_text.h"
#include "models/orvo_data.h"

#include <QScopeGuard>
#include <QStringView>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvo::account_file {
namespace {

const char kHex[] = "0123456789abcdef";

// The most bytes that one UTF-16 unit of a string becomes: a "\\u00XX" escape.
constexpr qsizetype kMaxBytesPerUnit = 6;

// The timestamp writer of the file being written on this thread, if any: it keeps the device's
// offset from UTC between the instants of one file.
thread_local Iso8601Writer *fileTimestamps = nullptr;

constexpr int kSpacesCopied = 32;
constexpr char kSpaces[kSpacesCopied + 1] = "                                ";

// The end of a buffer being written: bytes go straight into its reserved capacity through a
// cursor, so that each piece costs one check of the room left rather than a QByteArray::append.
// The buffer's own size is right only after close(), which the owner calls when it is done.
class Sink {
public:
    explicit Sink(QByteArray &out) : m_out(out) { open(); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    // The cursor, with room for at least `bytes` more behind it.
    char *room(qsizetype bytes)
    {
        if (m_end - m_at < bytes)
            grow(bytes);
        return m_at;
    }
    // Moves the cursor to `end`, behind what was written at room().
    void advance(char *end) { m_at = end; }

    void put(char c) { *room(1) = c, ++m_at; }
    void put(const char *bytes, qsizetype size)
    {
        std::memcpy(room(size), bytes, static_cast<std::size_t>(size));
        m_at += size;
    }
    template <std::size_t N> void put(const char (&literal)[N]) { put(literal, N - 1); }
    // A line's indentation: one copy of a fixed size, which the compiler inlines, for the depths
    // the file has.
    void spaces(int count)
    {
        char *at = room(std::max(count, kSpacesCopied));
        if (count <= kSpacesCopied)
            std::memcpy(at, kSpaces, kSpacesCopied);
        else
            std::memset(at, ' ', static_cast<std::size_t>(count));
        m_at = at + count;
    }

    // Where the next byte goes, counted from the start of the buffer.
    qsizetype offset() const { return m_at - m_out.constData(); }
    void close() { m_out.resize(m_at - m_out.constData()); }
    void open()
    {
        const qsizetype used = m_out.size();
        m_out.resize(m_out.capacity());
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

private:
    void grow(qsizetype bytes)
    {
        const qsizetype used = m_at - m_out.constData();
        m_out.resize(used);
        m_out.reserve(std::max(used * 2, used + bytes + 4096));
        open();
    }

    QByteArray &m_out;
    char *m_at = nullptr;
    char *m_end = nullptr;
};

// An instant as its quoted ISO 8601 text; the text needs no escapes.
void putInstant(Sink &out, Instant instant)
{
    char *at = out.room(Iso8601Writer::kMaxLength + 2);
    *at++ = '"';
    if (fileTimestamps) {
        at = fileTimestamps->write(at, instant);
    } else {
        Iso8601Writer single;
        at = single.write(at, instant);
    }
    *at++ = '"';
    out.advance(at);
}

template <class Integer> void putInteger(Sink &out, Integer value)
{
    char *at = out.room(24);
    out.advance(std::to_chars(at, at + 24, value).ptr);
}

// The units of a block of `units` that need no escape and are ASCII, written at `at` as bytes;
// how many there are, from the first one on.
#if defined(__SSE2__)
constexpr qsizetype kBlock = 8;

int plainAsciiPrefix(const char16_t *units, char *at)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
    const __m128i ascii = _mm_cmpeq_epi16(
        _mm_and_si128(block, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
    // Units from 0x8000 compare as negative and below 0x20; they are not ASCII either way.
    const __m128i control = _mm_cmplt_epi16(block, _mm_set1_epi16(0x20));
    const __m128i quote = _mm_cmpeq_epi16(block, _mm_set1_epi16('"'));
    const __m128i backslash = _mm_cmpeq_epi16(block, _mm_set1_epi16('\\'));
    const __m128i escaped = _mm_or_si128(_mm_or_si128(control, quote), backslash);
    const unsigned plain =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(escaped, ascii)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(at), _mm_packus_epi16(block, block));
    // Two mask bits per unit; the first unit that is not plain ends the prefix.
    return plain == 0xFFFF ? 8 : std::countr_one(plain) / 2;
}
#endif

// One unit (or surrogate pair) at `units[i]` of `text` as the DOM writer writes it; returns the
// end of what it wrote and moves `i` past what it read.
char *putUnit(char *at, QStringView text, qsizetype &i)
{
    const char16_t *units = text.utf16();
    const char16_t unit = units[i++];
    if (unit < 0x80) {
        switch (unit) {
        case '"':
            *at++ = '\\';
            *at++ = '"';
            return at;
        case '\\':
            *at++ = '\\';
            *at++ = '\\';
            return at;
        case '\b':
            *at++ = '\\';
            *at++ = 'b';
            return at;
        case '\t':
            *at++ = '\\';
            *at++ = 't';
            return at;
        case '\n':
            *at++ = '\\';
            *at++ = 'n';
            return at;
        case '\f':
            *at++ = '\\';
            *at++ = 'f';
            return at;
        case '\r':
            *at++ = '\\';
            *at++ = 'r';
            return at;
        default:
            if (unit < 0x20) {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[unit >> 4], kHex[unit & 0xF]};
                std::memcpy(at, escaped, sizeof escaped);
                return at + sizeof escaped;
            }
            *at++ = static_cast<char>(unit);
            return at;
        }
    }
    if (unit < 0x800) {
        *at++ = static_cast<char>(0xC0 | (unit >> 6));
        *at++ = static_cast<char>(0x80 | (unit & 0x3F));
        return at;
    }
    if (QChar::isHighSurrogate(unit) && i < text.size() && QChar::isLowSurrogate(units[i])) {
        const char32_t code = QChar::surrogateToUcs4(unit, units[i++]);
        *at++ = static_cast<char>(0xF0 | (code >> 18));
        *at++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *at++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (code & 0x3F));
        return at;
    }
    if (QChar::isSurrogate(unit)) {
        // Half a pair: whatever Qt's own UTF-8 conversion makes of it, as the records' JSON
        // strings are built by that conversion (its replacement, three bytes at most).
        const QByteArray converted = text.mid(i - 1, 1).toUtf8();
        const qsizetype size = std::min<qsizetype>(converted.size(), kMaxBytesPerUnit);
        std::memcpy(at, converted.constData(), static_cast<std::size_t>(size));
        return at + size;
    }
    *at++ = static_cast<char>(0xE0 | (unit >> 12));
    *at++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (unit & 0x3F));
    return at;
}

// A JSON string as the DOM writer escapes it: quote, backslash and the control characters below
// U+0020 escaped, everything else as UTF-8. Runs of plain ASCII go a block at a time.
void putString(Sink &out, QStringView text)
{
    const qsizetype size = text.size();
    // Six bytes per unit at most (a \u escape), and the quotes.
    char *at = out.room(size * kMaxBytesPerUnit + 2);
    *at++ = '"';
    const char16_t *units = text.utf16();
    qsizetype i = 0;
    while (i < size) {
#if defined(__SSE2__)
        if (size - i >= kBlock) {
            const int plain = plainAsciiPrefix(units + i, at);
            at += plain;
            i += plain;
            if (plain == kBlock)
                continue;
        }
#endif
        at = putUnit(at, text, i);
    }
    *at++ = '"';
    out.advance(at);
}

void putOptionalString(Sink &out, const std::optional<QString> &text)
{
    if (text)
        putString(out, *text);
    else
        out.put("null");
}

void putBool(Sink &out, bool value)
{
    if (value)
        out.put("true");
    else
        out.put("false");
}

// An object or array written member by member with the DOM writer's layout: "{}" when empty,
// otherwise one member per line, nested two spaces deeper, closing at the opening's depth.
class Block {
public:
    Block(Sink &out, int indent, char open, char close)
        : m_out(out), m_indent(indent), m_close(close)
    {
        m_out.put(open);
    }
    // Starts the next array entry.
    void entry() { m_out.advance(lineStart(m_out.room(lineRoom()))); }
    // Starts the next object member.
    template <std::size_t N> void key(const char (&name)[N])
    {
        char *at = lineStart(m_out.room(lineRoom() + N + 3));
        *at++ = '"';
        std::memcpy(at, name, N - 1);
        at += N - 1;
        std::memcpy(at, "\": ", 3);
        m_out.advance(at + 3);
    }
    void end()
    {
        if (!m_empty) {
            m_out.put('\n');
            m_out.spaces(m_indent);
        }
        m_out.put(m_close);
    }
    int inner() const { return m_indent + 2; }

private:
    // A separator, a line break and the indentation of a member: what lineStart() writes into.
    qsizetype lineRoom() const { return 2 + std::max(m_indent + 2, kSpacesCopied); }

    // Writes the start of the next member's line at `at`, which has lineRoom() bytes behind it;
    // returns its end.
    char *lineStart(char *at)
    {
        *at = ',';
        at += m_empty ? 0 : 1;
        *at++ = '\n';
        const int spaces = m_indent + 2;
        if (spaces <= kSpacesCopied)
            std::memcpy(at, kSpaces, kSpacesCopied);
        else
            std::memset(at, ' ', static_cast<std::size_t>(spaces));
        m_empty = false;
        return at + spaces;
    }

    Sink &m_out;
    int m_indent;
    char m_close;
    bool m_empty = true;
};

class Object : public Block {
public:
    Object(Sink &out, int indent) : Block(out, indent, '{', '}') {}
};

class Array : public Block {
public:
    Array(Sink &out, int indent) : Block(out, indent, '[', ']') {}
};

void putStringList(Sink &out, const QStringList &list, int indent)
{
    Array array(out, indent);
    for (const QString &text : list) {
        array.entry();
        putString(out, text);
    }
    array.end();
}

void putAttachment(Sink &out, const ChatAttachmentRef &attachment, int indent)
{
    Object object(out, indent);
    object.key("id");
    putString(out, attachment.id);
    object.key("filename");
    putString(out, attachment.filename);
    object.key("sizeBytes");
    putInteger(out, attachment.sizeBytes);
    object.key("sha256");
    putString(out, attachment.sha256);
    object.key("bot_id");
    putOptionalString(out, attachment.botId);
    object.end();
}

void putReaction(Sink &out, const ChatReaction &reaction, int indent)
{
    Object object(out, indent);
    object.key("reactor");
    putString(out, reaction.reactor == ChatReaction::Reactor::bot ? u"bot" : u"owner");
    if (reaction.botId) {
        object.key("bot_id");
        putString(out, *reaction.botId);
    }
    object.key("emoji");
    putString(out, reaction.emoji);
    object.end();
}

void putReply(Sink &out, const ChatReplyRef &reply, int indent)
{
    Object object(out, indent);
    object.key("message_id");
    putString(out, reply.messageId);
    object.key("author");
    putString(out, reply.author);
    object.key("excerpt");
    putString(out, reply.excerpt);
    object.end();
}

void putAlert(Sink &out, const OwnerAlert &alert, int indent)
{
    Object object(out, indent);
    object.key("alert_id");
    putString(out, alert.alertId);
    object.key("kind");
    putString(out, alert.kind);
    object.key("title");
    putString(out, alert.title);
    object.key("message");
    putString(out, alert.message);
    object.key("push");
    putString(out, alert.push);
    object.key("sms");
    putString(out, alert.sms);
    if (alert.phoneHint) {
        object.key("phone_hint");
        putString(out, *alert.phoneHint);
    }
    if (alert.seriesId) {
        object.key("series_id");
        putString(out, *alert.seriesId);
    }
    object.end();
}

void putResearch(Sink &out, const ResearchRef &research, int indent)
{
    Object object(out, indent);
    object.key("jobId");
    putString(out, research.jobId);
    object.key("title");
    putString(out, research.title);
    object.key("size");
    putString(out, research.size);
    object.key("timeLimitSeconds");
    putInteger(out, research.timeLimitSeconds);
    if (research.deliveryRunId) {
        object.key("deliveryRunId");
        putString(out, *research.deliveryRunId);
    }
    object.end();
}

void putBot(Sink &out, const Bot &bot, int indent)
{
    Object object(out, indent);
    object.key("id");
    putString(out, bot.id);
    object.key("name");
    putString(out, bot.name);
    object.key("description");
    putString(out, bot.description);
    object.key("instructions");
    putString(out, bot.instructions);
    object.key("colorValue");
    putInteger(out, bot.colorValue);
    object.end();
}

void putMessage(Sink &out, const ChatMessage &message, int indent)
{
    Object object(out, indent);
    object.key("id");
    putString(out, message.id);
    object.key("role");
    putString(out, messageRoleName(message.role));
    object.key("content");
    putString(out, message.content);
    object.key("createdAt");
    putInstant(out, message.createdAt);
    object.key("botId");
    putOptionalString(out, message.botId);
    object.key("error");
    putBool(out, message.error);
    object.key("statusLabel");
    putOptionalString(out, message.statusLabel);
    object.key("peerMessageId");
    putOptionalString(out, message.peerMessageId);
    object.key("peerBotId");
    putOptionalString(out, message.peerBotId);
    object.key("peerBotName");
    putOptionalString(out, message.peerBotName);
    object.key("runId");
    putOptionalString(out, message.runId);
    object.key("attachments");
    {
        Array list(out, object.inner());
        for (const ChatAttachmentRef &attachment : message.attachments) {
            list.entry();
            putAttachment(out, attachment, list.inner());
        }
        list.end();
    }
    object.key("receipt");
    putString(out, messageReceiptName(message.receipt));
    object.key("readAt");
    if (message.readAt)
        putInstant(out, *message.readAt);
    else
        out.put("null");
    object.key("reactions");
    {
        Array list(out, object.inner());
        for (const ChatReaction &reaction : message.reactions) {
            list.entry();
            putReaction(out, reaction, list.inner());
        }
        list.end();
    }
    object.key("replyTo");
    if (message.replyTo)
        putReply(out, *message.replyTo, object.inner());
    else
        out.put("null");
    object.key("forwardedFrom");
    putOptionalString(out, message.forwardedFrom);
    object.key("contextLabel");
    putOptionalString(out, message.contextLabel);
    if (message.addressable) {
        object.key("addressable");
        putBool(out, *message.addressable);
    }
    if (message.alert) {
        object.key("alert");
        putAlert(out, *message.alert, object.inner());
    }
    if (message.research) {
        object.key("research");
        putResearch(out, *message.research, object.inner());
    }
    if (message.systemLine) {
        object.key("systemLine");
        putBool(out, true);
    }
    object.end();
}

// The messages of a conversation, each written or put in from what `kept` hands out.
void putKeptMessages(Sink &out, Array &array, const ChatMessageList &messages, KeptText &kept)
{
    const auto end = messages.end();
    for (auto it = messages.begin(); it != end;) {
        array.entry();
        const qsizetype start = out.offset();
        const KeptText::Messages run = kept.messages(it, end);
        qsizetype count = run.count;
        if (count > 0) {
            out.put(run.text.data(), run.text.size());
        } else {
            putMessage(out, **it, array.inner());
            count = 1;
        }
        kept.putMessages(it, count, start, out.offset() - start);
        it += count;
    }
}

void putConversation(Sink &out, const Conversation &conversation, int indent, KeptText *kept)
{
    Object object(out, indent);
    object.key("id");
    putString(out, conversation.id);
    object.key("title");
    putString(out, conversation.title);
    object.key("botIds");
    putStringList(out, conversation.botIds, object.inner());
    object.key("createdAt");
    putInstant(out, conversation.createdAt);
    object.key("updatedAt");
    putInstant(out, conversation.updatedAt);
    object.key("messages");
    Array messages(out, object.inner());
    if (kept) {
        putKeptMessages(out, messages, conversation.messages, *kept);
    } else {
        for (const ChatMessagePtr &message : conversation.messages) {
            messages.entry();
            putMessage(out, *message, messages.inner());
        }
    }
    messages.end();
    object.key("unreadMessageIds");
    putStringList(out, conversation.unreadMessageIds, object.inner());
    object.end();
}

// Room for the text of an account without its kept text at hand: more than the usual message
// takes, as reserved memory that is never written costs nothing.
qsizetype estimatedSize(const OrvoData &data)
{
    constexpr qsizetype kPerMessage = 1024;
    constexpr qsizetype kPerRecord = 512;
    qsizetype size = 4096 + kPerRecord * data.bots.size();
    for (const ConversationPtr &conversation : data.conversations)
        size += kPerRecord + kPerMessage * conversation->messages.size();
    return size;
}

QByteArray writeInto(const OrvoData &data, KeptText *kept, QByteArray text, qsizetype capacity)
{
    Iso8601Writer timestamps;
    Iso8601Writer *const outer = std::exchange(fileTimestamps, &timestamps);
    const auto restore = qScopeGuard([outer] { fileTimestamps = outer; });
    text.resize(0);
    text.reserve(capacity > 0 ? capacity : estimatedSize(data));
    Sink out(text);
    Object root(out, 0);
    root.key("schemaVersion");
    putInteger(out, OrvoData::kSchemaVersion);
    root.key("bots");
    {
        Array bots(out, root.inner());
        for (const BotPtr &bot : data.bots) {
            bots.entry();
            putBot(out, *bot, bots.inner());
        }
        bots.end();
    }
    root.key("conversations");
    {
        Array conversations(out, root.inner());
        for (const ConversationPtr &conversation : data.conversations) {
            conversations.entry();
            const qsizetype start = out.offset();
            const QByteArrayView keptText =
                kept ? kept->conversation(conversation) : QByteArrayView();
            if (!keptText.isEmpty())
                out.put(keptText.data(), keptText.size());
            else
                putConversation(out, *conversation, conversations.inner(), kept);
            if (kept)
                kept->putConversation(conversation, start, out.offset() - start);
        }
        conversations.end();
    }
    root.key("controlPlaneSettings");
    {
        Object settings(out, root.inner());
        settings.key("baseUrl");
        putString(out, data.controlPlaneSettings.baseUrl);
        settings.key("trustedCaPem");
        putString(out, data.controlPlaneSettings.trustedCaPem);
        settings.end();
    }
    root.end();
    out.close();
    return text;
}

} // namespace

QByteArray write(const OrvoData &data)
{
    return writeInto(data, nullptr, QByteArray(), 0);
}

QByteArray write(const OrvoData &data, KeptText &kept, QByteArray buffer, qsizetype capacity)
{
    return writeInto(data, &kept, std::move(buffer), capacity);
}

} // namespace orvo::account_file
