/*
 * Checks that the direct account writer gives the same bytes as building a JSON tree and printing
 * it. One test compares an empty account and a hand-built one with its optional parts filled in;
 * the other compares 300 accounts generated from seeds. The generator takes its strings from one
 * shared list of awkward texts, so escaping and surrogate handling are tried in many fields at
 * once. The expected text is computed from the same OrvoData for each comparison, so no stored
 * sample has to follow a change of format.
 */
#include "core/json.h"
#include "models/account_file_writer.h"
#include "models/orvo_data.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// What the DOM writer makes of the records: the text the direct writer must match byte for byte.
QByteArray writerTestDomText(const OrvoData &data)
{
    // The tree is the reference: a field added to toJson but not to the direct writer makes the
    // comparisons differ as soon as a test account contains it.
    return json::dumpPretty(data.toJson());
}

// Texts that exercise every escape and every UTF-8 length, half surrogate pairs included.
const QList<QString> &writerTestTexts()
{
    // Built once and kept for the whole run, so the returned reference stays valid and the random
    // store can index the list for each string without rebuilding it.
    static const QList<QString> texts = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quote \" backslash \\ slash /"),
        QStringLiteral("tab\tline\ncr\rback\bfeed\f"),
        QString::fromUtf16(u"nul \u0000 unit \u0001 esc \u001b us \u001f del \u007f"),
        QString::fromUtf16(u"\u00e9\u00df \u20ac \u2028 \u2029 \ufeff \ufffd"),
        QStringLiteral("emoji 🙏👍🏽 and flags 🇩🇪"),
        QString(QChar(0xD83D)) + QStringLiteral(" lone high"),
        QStringLiteral("lone low ") + QString(QChar(0xDC00)),
        QString(QChar(0xDC00)) + QString(QChar(0xD83D)),
        QStringLiteral("ends with high ") + QString(QChar(0xD83D)),
        // Long enough to be written a block of units at a time: escapes and wider characters
        // at every place of a block, and runs of plain ASCII between them.
        QStringLiteral("a plain line of ASCII text that is long enough for several blocks"),
        QString::fromUtf16(u"0123456\"89abcdef\\1234567\n0123456789\u00e9abcdef0123\u20ac56789"
                           u"abcdef\U0001F64F0123456789\u001f\u007f0123456789abcdef\t"),
        QStringLiteral("abcdefghijk") + QString(QChar(0xD800)) + QStringLiteral("lmnopqrstuvw") +
            QString(QChar(0xDC00)) + QStringLiteral("0123456789abcdef"),
    };
    return texts;
}

// Builds a random account from one seed. All helpers draw from the same generator, so the order of
// the draws is part of the result: adding, removing or moving one changes what every later field
// receives for the same seed.
class WriterTestRandomStore {
public:
    explicit WriterTestRandomStore(quint32 seed) : m_random(seed) {}

    OrvoData make()
    {
        OrvoData data;
        // The count is drawn once, in the loop's initialiser, and lies between 0 and 3, so empty
        // lists occur as well as filled ones. Drawing it in the condition would give a new limit
        // on each pass.
        for (int b = 0, bots = bounded(4); b < bots; ++b) {
            Bot bot;
            bot.id = text();
            bot.name = text();
            bot.description = text();
            bot.instructions = text();
            // Uses the full 32 bits, so values above 2147483647 turn up too, which a writer that
            // treated the colour as signed would print as negative.
            bot.colorValue = m_random.generate();
            data.bots.append(std::make_shared<const Bot>(bot));
        }
        for (int c = 0, conversations = bounded(4); c < conversations; ++c) {
            Conversation conversation;
            conversation.id = text();
            conversation.title = text();
            for (int i = 0, n = bounded(3); i < n; ++i)
                conversation.botIds.append(text());
            conversation.createdAt = instant();
            conversation.updatedAt = instant();
            for (int m = 0, messages = bounded(6); m < messages; ++m)
                conversation.messages.append(std::make_shared<const ChatMessage>(message()));
            for (int i = 0, n = bounded(3); i < n; ++i)
                conversation.unreadMessageIds.append(text());
            data.conversations.append(std::make_shared<const Conversation>(conversation));
        }
        data.controlPlaneSettings = {text(), text()};
        return data;
    }

private:
    // Gives 0 up to below - 1, so the argument must be positive: bounded(4) yields 0, 1, 2 or 3.
    int bounded(int below) { return static_cast<int>(m_random.bounded(below)); }
    bool coin() { return bounded(2) == 1; }
    QString text()
    {
        // The bound is the list's own size, so texts can be added to the list without touching
        // this line.
        return writerTestTexts()[bounded(static_cast<int>(writerTestTexts().size()))];
    }
    std::optional<QString> optionalText() { return coin() ? std::optional(text()) : std::nullopt; }
    // The draw covers 0 to just under 4e15 and is shifted down by 1e15, which gives about -1e15 to
    // 3e15 microseconds, roughly the years 1938 to 2065. Half of the values lose their odd
    // microseconds; the remainder takes the sign of the value, so -1234567 becomes -1234567 + 567
    // = -1234000, cut towards zero.
    Instant instant()
    {
        // Whole milliseconds and odd microseconds, before and after the epoch, UTC and local.
        const qint64 micros = static_cast<qint64>(m_random.bounded(4'000'000'000'000'000.0)) -
                              1'000'000'000'000'000LL;
        return Instant::fromMicros(coin() ? micros - micros % 1000 : micros, coin());
    }

    ChatMessage message()
    {
        ChatMessage message;
        message.id = text();
        // Draws the numeric values 0 to 2. A role with a higher value would not be covered until
        // this bound is raised.
        message.role = static_cast<MessageRole>(bounded(3));
        message.content = text();
        message.createdAt = instant();
        message.botId = optionalText();
        message.error = coin();
        message.statusLabel = optionalText();
        message.peerMessageId = optionalText();
        message.peerBotId = optionalText();
        message.peerBotName = optionalText();
        message.runId = optionalText();
        // Shifting the 64 random bits right by one clears the top bit, so the cast gives 0 to
        // 9223372036854775807 and multiplying by -1 cannot overflow. Sizes of both signs and of up
        // to 19 digits are therefore written.
        for (int i = 0, n = bounded(3); i < n; ++i)
            message.attachments.append(ChatAttachmentRef{
                text(), text(),
                static_cast<std::int64_t>(m_random.generate64() >> 1) * (coin() ? 1 : -1), text(),
                optionalText()});
        // As with the role, the bound decides which receipts are covered: the values 0 to 3.
        message.receipt = static_cast<MessageReceipt>(bounded(4));
        if (coin())
            message.readAt = instant();
        for (int i = 0, n = bounded(3); i < n; ++i)
            message.reactions.append(
                ChatReaction{coin() ? ChatReaction::Reactor::bot : ChatReaction::Reactor::owner,
                             optionalText(), text()});
        if (coin())
            message.replyTo = ChatReplyRef{text(), text(), text()};
        message.forwardedFrom = optionalText();
        message.contextLabel = optionalText();
        // Two draws: the first decides whether the field is set at all, the second its value.
        // Untouched, true and false all occur.
        if (coin())
            message.addressable = coin();
        if (coin())
            message.alert = OwnerAlert{text(), text(), text(),         text(),
                                       text(), text(), optionalText(), optionalText()};
        // The cast keeps all 32 bits, so about half of these numbers are negative.
        if (coin())
            message.research = ResearchRef{text(), text(), text(),
                                           static_cast<int>(m_random.generate()), optionalText()};
        message.systemLine = coin();
        return message;
    }

    // Every draw advances this state, so a second make() on the same store would return a
    // different account. The test creates a new store for each seed, which lets one seed be
    // replayed alone.
    QRandomGenerator m_random;
};

TEST(AccountFileWriter, WritesTheDomTextOfFixedAccounts)
{
    OrvoData empty;
    EXPECT_EQ(account_file::write(empty), writerTestDomText(empty));

    // One of everything, and empty lists and objects inside a filled document.
    OrvoData data;
    data.bots.append(
        std::make_shared<const Bot>(Bot{QStringLiteral("sales"), QStringLiteral("Sales ✨"),
                                        QString(), QStringLiteral("Be brief."), 0xFF000000u}));
    // This conversation keeps its lists empty. Its two instants differ in precision and in the
    // flag passed with them: one is a whole millisecond, the other ends in 456 microseconds.
    Conversation quiet;
    quiet.id = QStringLiteral("chat-empty");
    quiet.title = Conversation::kDefaultTitle;
    quiet.createdAt = Instant::fromMillis(1'700'000'000'000LL, true);
    quiet.updatedAt = Instant::fromMicros(1'700'000'000'123'456LL, false);
    // Copied before anything is added, so both conversations share title and instants while the
    // lists filled below belong to this one only.
    Conversation busy = quiet;
    busy.id = QStringLiteral("chat-1");
    busy.botIds = {QStringLiteral("sales"), QStringLiteral("ops")};
    ChatMessage message;
    message.id = QStringLiteral("run:R:assistant");
    message.role = MessageRole::assistant;
    message.content = QStringLiteral("Line\nnext \"quoted\"");
    message.createdAt = Instant::fromMillis(1'700'000'000'100LL, true);
    message.runId = QStringLiteral("R");
    message.attachments = {ChatAttachmentRef{QStringLiteral("a"), QStringLiteral("r.pdf"), 5,
                                             QStringLiteral("ab"), std::nullopt}};
    message.reactions = {
        ChatReaction{ChatReaction::Reactor::bot, QStringLiteral("sales"), QStringLiteral("👍")}};
    message.replyTo = ChatReplyRef{QStringLiteral("run:Q:user"), QStringLiteral("Ann"), QString()};
    message.addressable = false;
    message.alert = OwnerAlert{QStringLiteral("al-1"),      QStringLiteral("alert"),
                               QStringLiteral("Title"),     QStringLiteral("Body"),
                               QStringLiteral("sent"),      QStringLiteral("pending"),
                               QStringLiteral("+1 *** 12"), std::nullopt};
    message.research = ResearchRef{QStringLiteral("job"), QStringLiteral("Study"),
                                   QStringLiteral("deep"), 2700, QStringLiteral("run")};
    message.systemLine = true;
    // A default message follows the full one, so the same list shows each optional field both set
    // and unset.
    busy.messages = {std::make_shared<const ChatMessage>(message),
                     std::make_shared<const ChatMessage>(ChatMessage{})};
    busy.unreadMessageIds = {QStringLiteral("run:R:assistant")};
    data.conversations = {std::make_shared<const Conversation>(busy),
                          std::make_shared<const Conversation>(quiet)};
    data.controlPlaneSettings = {QStringLiteral("https://orvo.example"), QStringLiteral("PEM\n")};
    EXPECT_EQ(account_file::write(data), writerTestDomText(data));
    // Holds encode() to the same text, so the account's own method and the free function cannot
    // drift apart.
    EXPECT_EQ(data.encode(), writerTestDomText(data));
}

TEST(AccountFileWriter, WritesTheDomTextOfRandomAccounts)
{
    for (quint32 seed = 1; seed <= 300; ++seed) {
        const OrvoData data = WriterTestRandomStore(seed).make();
        // ASSERT stops at the first seed that differs, and the seed in the message is enough to
        // rebuild that account.
        ASSERT_EQ(account_file::write(data), writerTestDomText(data)) << "seed " << seed;
    }
}

} // namespace
} // namespace orvo
