#include "core/errors.h"
#include "core/json.h"
#include "models/chat_records.h"
#include "models/message_parts.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kEmoji = QStringLiteral("😀"); // 2 units, 4 bytes of UTF-8

using test::compact;
using test::parsed;

TEST(ChatAttachmentRef, ReadsOlderKeysAndWritesCurrentOnes)
{
    const auto attachment =
        ChatAttachmentRef::fromJson(parsed(R"({"id":"a","size_bytes":42,"botId":"sales"})"));
    EXPECT_EQ(attachment.sizeBytes, 42);
    EXPECT_EQ(compact(attachment.toJson()),
              R"({"id":"a","filename":"","sizeBytes":42,"sha256":"","bot_id":"sales"})");

    // The current key wins; the older one is read only when the current one is absent.
    const auto both = ChatAttachmentRef::fromJson(parsed(
        R"({"sizeBytes":1,"size_bytes":2,"bot_id":"x","botId":"y","sha256":"ab","filename":"f"})"));
    EXPECT_EQ(compact(both.toJson()),
              R"({"id":"","filename":"f","sizeBytes":1,"sha256":"ab","bot_id":"x"})");
    EXPECT_EQ(ChatAttachmentRef::fromJson(parsed(R"({"sizeBytes":null,"size_bytes":3})")).sizeBytes,
              3);

    const char *bad[] = {
        R"({"id":1})",          R"({"filename":[]})",     R"({"sizeBytes":"1"})",
        R"({"sizeBytes":1.5})", R"({"size_bytes":true})", R"({"sha256":0})",
        R"({"bot_id":5})",      R"({"botId":5})",         R"({"sizeBytes":18446744073709551615})",
    };
    for (const char *c : bad)
        EXPECT_THROW(ChatAttachmentRef::fromJson(parsed(c)), JsonTypeError) << c;
}

TEST(ChatReaction, AcceptsOwnerAndValidBotReactionsOnly)
{
    struct Case {
        Json value;
        std::optional<ChatReaction> expected;
    };
    using R = ChatReaction::Reactor;
    const QString eight = kEmoji.repeated(8);
    const Case cases[] = {
        {parsed(R"({"reactor":"owner","emoji":"👍","bot_id":"ignored"})"),
         ChatReaction{R::owner, std::nullopt, QStringLiteral("👍")}},
        {parsed(R"({"reactor":"bot","bot_id":"sales_bot-2.x","emoji":"👍"})"),
         ChatReaction{R::bot, QStringLiteral("sales_bot-2.x"), QStringLiteral("👍")}},
        {Json{{"reactor", "owner"}, {"emoji", eight.toStdString()}},
         ChatReaction{R::owner, std::nullopt, eight}},
        {Json{{"reactor", "owner"}, {"emoji", (eight + QStringLiteral("a")).toStdString()}},
         std::nullopt},
        {parsed(R"({"reactor":"owner","emoji":""})"), std::nullopt},
        {parsed(R"({"reactor":"owner","emoji":5})"), std::nullopt},
        {parsed(R"({"reactor":"bot","emoji":"👍"})"), std::nullopt},
        {parsed(R"({"reactor":"bot","bot_id":".sales","emoji":"👍"})"), std::nullopt},
        {Json{{"reactor", "bot"}, {"bot_id", std::string(64, 'a')}, {"emoji", "👍"}}, std::nullopt},
        {parsed(R"({"reactor":"Owner","emoji":"👍"})"), std::nullopt},
        {parsed(R"(["owner"])"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatReaction::fromJson(c.value), c.expected) << c.value.dump();

    EXPECT_EQ(compact(ChatReaction{R::bot, QStringLiteral("b"), QStringLiteral("x")}.toJson()),
              R"({"reactor":"bot","bot_id":"b","emoji":"x"})");
    EXPECT_EQ(compact(ChatReaction{R::owner, std::nullopt, QStringLiteral("x")}.toJson()),
              R"({"reactor":"owner","emoji":"x"})");
}

TEST(ChatReplyRef, ReadsOnlyAddressableQuotesAndCutsLongTexts)
{
    const QString messageId = QStringLiteral("run:%1:user").arg(kUuid);
    const auto read = [&](const QString &id, const QString &author, const QString &excerpt) {
        return ChatReplyRef::fromJson(Json{{"message_id", id.toStdString()},
                                           {"author", author.toStdString()},
                                           {"excerpt", excerpt.toStdString()}});
    };
    const auto cut = read(messageId, QString(65, QLatin1Char('a')), QString(282, QLatin1Char('e')));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->author.size(), 64);
    EXPECT_EQ(cut->excerpt.size(), 281);
    EXPECT_TRUE(read(messageId, QStringLiteral("Ada"), QString()));
    EXPECT_EQ(read(messageId, QStringLiteral("  Ada "), QString())->author,
              QStringLiteral("  Ada "));
    EXPECT_FALSE(read(QStringLiteral("pending:x"), QStringLiteral("Ada"), QString()));
    EXPECT_FALSE(read(QStringLiteral("run:%1:assistant-attachment:1").arg(kUuid),
                      QStringLiteral("Ada"), QString()));
    EXPECT_FALSE(read(messageId, QStringLiteral("   "), QStringLiteral("x")));
    EXPECT_FALSE(ChatReplyRef::fromJson(parsed(R"({"message_id":"x","author":"A"})")));
    EXPECT_FALSE(ChatReplyRef::fromJson(Json("quote")));

    // A cut never leaves the first half of a pair behind.
    const auto pair = read(messageId, QString(63, QLatin1Char('a')) + kEmoji, QStringLiteral("x"));
    EXPECT_EQ(pair->author, QString(63, QLatin1Char('a')));

    EXPECT_EQ(
        compact(ChatReplyRef{messageId, QStringLiteral("A"), QStringLiteral("e")}.toJson()),
        R"({"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","author":"A","excerpt":"e"})");
}

TEST(ChatReplyRef, QuotingFoldsWhiteSpaceAndCutsAt280)
{
    ChatMessage message;
    message.id = QStringLiteral("run:%1:assistant").arg(kUuid);
    const auto excerptOf = [&](const QString &content) {
        message.content = content;
        return ChatReplyRef::quoting(message, QStringLiteral(" Ada ")).excerpt;
    };
    EXPECT_EQ(excerptOf(QStringLiteral("  Plan\n\tthe \u00A0 trip  ")),
              QStringLiteral("Plan the trip"));
    EXPECT_EQ(excerptOf(QString(280, QLatin1Char('x'))), QString(280, QLatin1Char('x')));
    EXPECT_EQ(excerptOf(QString(281, QLatin1Char('x'))),
              QString(280, QLatin1Char('x')) + QStringLiteral("…"));
    EXPECT_EQ(excerptOf(QString(279, QLatin1Char('x')) + kEmoji + QStringLiteral("y")),
              QString(279, QLatin1Char('x')) + QStringLiteral("…"));

    const ChatReplyRef ref = ChatReplyRef::quoting(message, QStringLiteral(" Ada "));
    EXPECT_EQ(ref.messageId, message.id);
    EXPECT_EQ(ref.author, QStringLiteral(" Ada "));
    // The quote reads back as it was written.
    EXPECT_TRUE(ChatReplyRef::fromJson(ref.toJson()));
}

TEST(ResearchRef, EveryRuleMustHold)
{
    const auto local = [](const std::string &title, const Json &limit, const std::string &jobId) {
        return ResearchRef::fromJson(Json{
            {"jobId", jobId}, {"title", title}, {"size", "deep"}, {"timeLimitSeconds", limit}});
    };
    const std::string job = kUuid.toStdString();
    EXPECT_TRUE(local("T", 60, job));
    EXPECT_TRUE(local("T", 2700, job));
    EXPECT_FALSE(local("T", 59, job));
    EXPECT_FALSE(local("T", 2701, job));
    EXPECT_FALSE(local("T", 60.5, job));
    EXPECT_FALSE(local("T", 60.0, job));
    EXPECT_FALSE(local("T", "60", job));
    EXPECT_FALSE(local("T", 60, kUuid.toUpper().toStdString()));
    EXPECT_FALSE(local("   ", 60, job));
    EXPECT_FALSE(local(" " + std::string(79, 't') + " ", 60, job));
    EXPECT_EQ(local(" " + std::string(78, 't') + " ", 60, job)->title,
              QString(78, QLatin1Char('t')));

    EXPECT_FALSE(ResearchRef::fromJson(
        Json{{"jobId", job}, {"title", "T"}, {"size", "huge"}, {"timeLimitSeconds", 60}}));
    EXPECT_FALSE(ResearchRef::fromJson(Json{{"jobId", job},
                                            {"title", "T"},
                                            {"size", "quick"},
                                            {"timeLimitSeconds", 60},
                                            {"deliveryRunId", "r"}}));
    const auto delivered = ResearchRef::fromJson(Json{{"jobId", job},
                                                      {"title", "T"},
                                                      {"size", "quick"},
                                                      {"timeLimitSeconds", 60},
                                                      {"deliveryRunId", job}});
    ASSERT_TRUE(delivered);
    EXPECT_EQ(
        compact(delivered->toJson()),
        R"({"jobId":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T","size":"quick","timeLimitSeconds":60,)"
        R"("deliveryRunId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
}

TEST(ResearchRef, EventsUseWireKeysAndFinalEventsGiveNothing)
{
    Json event{{"job_id", kUuid.toStdString()},
               {"title", "T"},
               {"size", "standard"},
               {"time_limit_seconds", 600}};
    const auto ref = ResearchRef::fromEvent(event);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->timeLimitSeconds, 600);
    EXPECT_FALSE(ResearchRef::fromJson(event));
    event["final"] = false;
    EXPECT_TRUE(ResearchRef::fromEvent(event));
    event["final"] = true;
    EXPECT_FALSE(ResearchRef::fromEvent(event));
    EXPECT_FALSE(ResearchRef::fromEvent(Json{{"final", true}}));
}

TEST(ResearchRef, KeepsAnEarlierDeliveryRun)
{
    const ResearchRef bare{kUuid, QStringLiteral("T"), QStringLiteral("quick"), 60, std::nullopt};
    const ResearchRef delivered = bare.withDelivery(QStringLiteral("run-1"));
    EXPECT_EQ(bare.keepDelivery(delivered).deliveryRunId, QStringLiteral("run-1"));
    EXPECT_EQ(bare.keepDelivery(std::nullopt).deliveryRunId, std::nullopt);
    EXPECT_EQ(bare.keepDelivery(bare).deliveryRunId, std::nullopt);
    EXPECT_EQ(bare.withDelivery(QStringLiteral("run-2")).keepDelivery(delivered).deliveryRunId,
              QStringLiteral("run-2"));
}

TEST(OwnerAlert, ReadsLenientlyWithKeyFallbacksAndCuts)
{
    const auto alert = OwnerAlert::fromJson(Json{{"alertId", "al-1"},
                                                 {"kind", "schedule"},
                                                 {"title", std::string(70, 't')},
                                                 {"message", std::string(501, 'm')},
                                                 {"push", std::string(21, 'p')},
                                                 {"phoneHint", "+1 *** 99"},
                                                 {"seriesId", "s1"}});
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title.size(), 60);
    EXPECT_EQ(alert->message.size(), 500);
    EXPECT_EQ(alert->push.size(), 20);
    EXPECT_EQ(alert->sms, QStringLiteral("unavailable"));
    EXPECT_TRUE(alert->isSchedule());
    EXPECT_EQ(compact(alert->toJson()),
              R"({"alert_id":"al-1","kind":"schedule","title":")" + std::string(60, 't') +
                  R"(","message":")" + std::string(500, 'm') + R"(","push":")" +
                  std::string(20, 'p') +
                  R"(","sms":"unavailable","phone_hint":"+1 *** 99","series_id":"s1"})");

    const char *rejected[] = {
        R"({"alert_id":5,"alertId":"al-1","kind":"alert","title":"T","message":"M"})",
        R"({"alert_id":"al_1","kind":"alert","title":"T","message":"M"})",
        R"({"alert_id":"al-1","kind":"Alert","title":"T","message":"M"})",
        R"({"alert_id":"al-1","kind":"alert","message":"M"})",
        R"({"alert_id":"al-1","kind":"alert","title":"T","message":7})",
        R"("alert")",
    };
    for (const char *c : rejected)
        EXPECT_FALSE(OwnerAlert::fromJson(parsed(c))) << c;

    const auto minimal = OwnerAlert::fromJson(parsed(
        R"({"alert_id":"a","kind":"alert","title":"T","message":"M","sms":3,"phone_hint":1})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->push, QStringLiteral("unavailable"));
    EXPECT_EQ(minimal->sms, QStringLiteral("unavailable"));
    EXPECT_FALSE(minimal->phoneHint);
    EXPECT_EQ(minimal->plainText(), QStringLiteral("T: M"));
    EXPECT_EQ(
        compact(minimal->toJson()),
        R"({"alert_id":"a","kind":"alert","title":"T","message":"M","push":"unavailable","sms":"unavailable"})");
}

TEST(OwnerAlert, SmsStatusChangesOnlyForNewSettledStatuses)
{
    OwnerAlert alert{QStringLiteral("a"),       QStringLiteral("alert"),
                     QStringLiteral("T"),       QStringLiteral("M"),
                     QStringLiteral("sent"),    QStringLiteral("sent"),
                     QStringLiteral("+1 ** 9"), std::nullopt};
    EXPECT_TRUE(alert.smsSettled());
    EXPECT_FALSE(alert.afterSmsStatus(QStringLiteral("pending")));
    EXPECT_FALSE(alert.afterSmsStatus(QStringLiteral("delivered")));
    EXPECT_FALSE(alert.afterSmsStatus(QStringLiteral("sent")));

    const auto failed = alert.afterSmsStatus(QStringLiteral("failed"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->sms, QStringLiteral("failed"));
    EXPECT_EQ(failed->phoneHint, QStringLiteral("+1 ** 9"));

    const auto unavailable = alert.afterSmsStatus(QStringLiteral("unavailable"));
    ASSERT_TRUE(unavailable);
    EXPECT_FALSE(unavailable->phoneHint);
    EXPECT_EQ(unavailable->push, QStringLiteral("sent"));

    EXPECT_FALSE(alert.withSms(QStringLiteral("pending")).smsSettled());
}

} // namespace
} // namespace orvo
