/*
 * Checks the rules that turn history search hits into what is shown: the author for a role, the
 * title from author and date, and the joining of a new page with the hits already there. The merge
 * test writes each hit as id=content, so that one comparison covers the order, the repeats and
 * which copy's content was kept.
 */
#include "ui/chat/search/chat_history_search_rules.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Without a content the id takes its place, so a plain hit reads a=a in the expected lists.
ChatSearchItem historyRulesHit(const QString &id, const QString &content = QString())
{
    ChatSearchItem hit;
    hit.id = id;
    hit.content = content.isEmpty() ? id : content;
    return hit;
}

QStringList historyRulesIds(const QList<ChatSearchItem> &hits)
{
    QStringList ids;
    for (const ChatSearchItem &hit : hits)
        ids.append(hit.id + QLatin1Char('=') + hit.content);
    return ids;
}

TEST(ChatHistorySearchRules, TheAuthorFollowsTheRole)
{
    struct Case {
        MessageRole role;
        QString author;
    };
    // The bot's name appears only for the assistant; the other two roles have fixed words.
    const Case cases[] = {
        {MessageRole::user, QStringLiteral("You")},
        {MessageRole::assistant, QStringLiteral("Nova")},
        {MessageRole::system, QStringLiteral("Activity")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chatSearchHitAuthor(c.role, QStringLiteral("Nova")), c.author);
}

TEST(ChatHistorySearchRules, TheTitleIsTheAuthorAndTheLocalDate)
{
    ChatSearchItem hit = historyRulesHit(QStringLiteral("run:1"));
    // The role is set because the title begins with the author, here the bot's name.
    hit.role = MessageRole::assistant;
    // Noon local time, so the local day is that day in any zone the test runs in.
    hit.createdAt = Instant::fromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(12, 0)));
    EXPECT_EQ(chatSearchHitTitle(hit, QStringLiteral("Nova")),
              QStringLiteral("Nova · Mar 4, 2026"));
}

TEST(ChatHistorySearchRules, APageJoinsTheShownHitsWithEachIdOnceInItsFirstPlace)
{
    struct Case {
        const char *name;
        QList<ChatSearchItem> shown;
        QList<ChatSearchItem> page;
        QStringList merged;
    };
    // A repeated id keeps its first place but takes the later content: a, b joined with c, a again
    // gives a again, b, c. The same holds for repeats within one page, and an empty page changes
    // nothing.
    const Case cases[] = {
        {"a first page",
         {},
         {historyRulesHit(QStringLiteral("a")), historyRulesHit(QStringLiteral("b"))},
         {QStringLiteral("a=a"), QStringLiteral("b=b")}},
        {"an older page repeating a hit",
         {historyRulesHit(QStringLiteral("a")), historyRulesHit(QStringLiteral("b"))},
         {historyRulesHit(QStringLiteral("c")),
          historyRulesHit(QStringLiteral("a"), QStringLiteral("a again"))},
         {QStringLiteral("a=a again"), QStringLiteral("b=b"), QStringLiteral("c=c")}},
        {"a page repeating itself",
         {},
         {historyRulesHit(QStringLiteral("a")), historyRulesHit(QStringLiteral("b")),
          historyRulesHit(QStringLiteral("a"), QStringLiteral("later"))},
         {QStringLiteral("a=later"), QStringLiteral("b=b")}},
        {"an empty page", {historyRulesHit(QStringLiteral("a"))}, {}, {QStringLiteral("a=a")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(historyRulesIds(mergeChatSearchHits(c.shown, c.page)), c.merged) << c.name;
}

} // namespace
} // namespace orvo
