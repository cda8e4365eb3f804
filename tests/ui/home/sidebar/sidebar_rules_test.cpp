/*
 * Checks the rules that decide which rows, menu entries and sizes the home sidebar shows, by
 * calling them directly on data built in memory, with no widget and no server. Small builders make
 * bots, messages and conversations, the rules turn them into lists, and two helpers flatten those
 * lists into keys. One comparison then covers which rows exist, their order and, for context
 * lines, which are highlighted. The bots section alone needs a step beforehand: an index is
 * rebuilt from the bots and conversations and then answers each query.
 */
#include "ui/home/sidebar/sidebar_rules.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Returns a shared pointer to a const copy, so the same bot can stand in several lists. The texts
// are read as Latin-1, so other characters would come out wrong.
BotPtr rulesBot(const char *id, const char *name, const char *description = "")
{
    Bot bot;
    bot.id = QString::fromLatin1(id);
    bot.name = QString::fromLatin1(name);
    bot.description = QString::fromLatin1(description);
    return std::make_shared<const Bot>(bot);
}

// The id is "m-" plus the first four characters of the content, so "quarterly plan" becomes
// "m-quar". Two messages that begin alike would share an id.
ChatMessagePtr rulesMessage(MessageRole role, const QString &content,
                            std::optional<QString> botId = std::nullopt, bool error = false,
                            Instant at = Instant::fromMillis(0, true))
{
    ChatMessage message;
    message.id = QStringLiteral("m-") + content.left(4);
    message.role = role;
    message.content = content;
    message.botId = std::move(botId);
    message.error = error;
    message.createdAt = at;
    return std::make_shared<const ChatMessage>(message);
}

// The number of bot ids makes the difference between a direct chat (one) and a group (more than
// one). The update time matters for the order of groups, and the default title is what the "new
// conversation" search below finds.
ConversationPtr rulesConversation(const char *id, QStringList botIds,
                                  QList<ChatMessagePtr> messages = {}, std::int64_t updatedMs = 0,
                                  const char *title = "New conversation")
{
    Conversation conversation;
    conversation.id = QString::fromLatin1(id);
    conversation.title = QString::fromLatin1(title);
    conversation.botIds = std::move(botIds);
    conversation.messages = std::move(messages);
    conversation.updatedAt = Instant::fromMillis(updatedMs, true);
    return std::make_shared<const Conversation>(conversation);
}

// Keeps the rows in list order and includes the group heading, so a misplaced or surplus row fails
// the comparison.
QStringList rulesKeys(const sidebar::BotsSectionList &list)
{
    QStringList keys;
    for (const sidebar::BotsSectionRow &row : list.rows)
        keys.append(row.key);
    return keys;
}

// A selected line gets a trailing "*", so a second highlight or a missing one shows up in the same
// comparison as the order.
QStringList rulesLineKeys(const QList<sidebar::ContextLine> &lines)
{
    QStringList keys;
    for (const sidebar::ContextLine &line : lines)
        keys.append(line.selected ? line.key + QStringLiteral("*") : line.key);
    return keys;
}

TEST(SidebarRulesTest, QueriesAreTrimmedAndLowerCased)
{
    // Matching expects a query that has been through this step: the label's case is ignored below,
    // and an empty query matches any label.
    EXPECT_EQ(sidebar::normalizedQuery(QStringLiteral("  Ada\t")), QStringLiteral("ada"));
    EXPECT_TRUE(sidebar::matchesLabel(QStringLiteral("All Files"), QStringLiteral("files")));
    EXPECT_TRUE(sidebar::matchesLabel(QStringLiteral("All files"), QString()));
    EXPECT_FALSE(sidebar::matchesLabel(QStringLiteral("All files"), QStringLiteral("shared")));
}

// The bots section: bots in store order, each as its direct conversation when it has one, then
// the groups newest first; searching covers names, descriptions and the last message.
TEST(SidebarRulesTest, BotsSectionListsBotsThenGroupsAndSearchesTheirTexts)
{
    const BotPtr ada = rulesBot("ada", "Ada", "Research");
    const BotPtr bo = rulesBot("bo", "Bo", "Mail");
    const BotPtr cy = rulesBot("cy", "Cy");
    const QList<BotPtr> bots{ada, bo, cy};
    // Bo only takes part in groups; the older group comes first in the store.
    const QList<ConversationPtr> conversations{
        rulesConversation("g-old", {"ada", "bo"},
                          {rulesMessage(MessageRole::assistant, QStringLiteral("quarterly plan"))},
                          1'000),
        rulesConversation("ada-direct", {"ada"},
                          {rulesMessage(MessageRole::user, QStringLiteral("hello there"))}),
        rulesConversation("ada-second", {"ada"}),
        rulesConversation("g-new", {"bo", "cy"}, {}, 5'000),
        rulesConversation("cy-direct", {"cy"}),
    };
    sidebar::BotsSectionIndex index;
    index.rebuild(bots, conversations);

    const sidebar::BotsSectionList all =
        sidebar::botsSection(index, {}, QStringLiteral("ada"), QStringLiteral("ada-direct"));
    // Ada has two direct chats with the same update time, and her single row carries the one
    // stored first. Bo has no direct chat, hence the plain "bot-bo" key. The groups are stored
    // oldest first but come out as 5'000 before 1'000.
    EXPECT_EQ(rulesKeys(all), (QStringList{"bot-chat-ada", "bot-bo", "bot-chat-cy",
                                           "sidebar-group-chats", "g-new", "g-old"}));
    // Counts the bots, not the rows: six rows here, less the heading and two groups, leave three.
    EXPECT_EQ(all.botCount, 3);
    EXPECT_TRUE(all.rows[0].selected);
    EXPECT_EQ(all.rows[0].conversation->id, QStringLiteral("ada-direct"));
    EXPECT_FALSE(all.rows[1].selected);

    struct Case {
        const char *query;
        QStringList keys;
        int count;
    };
    // "mail" stands only in Bo's description, yet it brings up both groups because Bo belongs to
    // them. "hello" does not bring up Ada's group, as a direct chat's message counts for that chat
    // alone. The direct chats carry the title "New conversation" too, but it does not make their
    // bots match. Without a matching group the heading goes as well.
    const Case cases[] = {
        {"hello", {"bot-chat-ada"}, 1}, // the direct chat's last message
        {"mail", {"bot-bo", "sidebar-group-chats", "g-new", "g-old"}, 1}, // a description
        {"quarterly", {"sidebar-group-chats", "g-old"}, 0}, // only a group's last message
        {"new conversation", {"sidebar-group-chats", "g-new", "g-old"}, 0}, // group titles
        {"zebra", {}, 0},
    };
    for (const Case &c : cases) {
        const sidebar::BotsSectionList list =
            sidebar::botsSection(index, QString::fromLatin1(c.query), {}, {});
        EXPECT_EQ(rulesKeys(list), c.keys) << c.query;
        EXPECT_EQ(list.botCount, c.count) << c.query;
    }

    // A bot selected without its direct conversation being the selected one is not marked.
    const sidebar::BotsSectionList other =
        sidebar::botsSection(index, {}, QStringLiteral("ada"), QStringLiteral("g-old"));
    EXPECT_FALSE(other.rows[0].selected);
    EXPECT_TRUE(other.rows.last().selected);
}

TEST(SidebarRulesTest, MenusOfferMuteReadAndTheRightDeletion)
{
    const ConversationPtr direct = rulesConversation("d", {"a"});
    const ConversationPtr group = rulesConversation("g", {"a", "b"});
    // Writes a divider as "-", so that its place in the menu is checked along with the texts.
    const auto texts = [](const QList<sidebar::RowMenuEntry> &entries) {
        QStringList result;
        for (const sidebar::RowMenuEntry &entry : entries)
            result.append(entry.divider() ? QStringLiteral("-") : entry.text);
        return result;
    };
    // Deleting a chat with one bot removes the teammate and its computer, while deleting a group
    // removes the chat alone.
    EXPECT_EQ(texts(sidebar::conversationMenu(*direct, false, false)),
              (QStringList{"Mute notifications", "-", "Delete teammate + computer"}));
    EXPECT_EQ(texts(sidebar::conversationMenu(*group, true, true)),
              (QStringList{"Unmute notifications", "Mark as read", "-", "Delete group chat"}));
    EXPECT_TRUE(sidebar::conversationMenu(*group, true, true).last().destructive);
}

// With the query "bo", the "All bots" line stays because its own label contains the query, while
// "All files" and Ada's lines drop out. The headings stay as long as lines remain under them.
TEST(SidebarRulesTest, FilesSectionHighlightsAllFilesWithAllBotsAndFiltersByName)
{
    const QList<BotPtr> bots{rulesBot("a", "Ada"), rulesBot("b", "Bo")};
    EXPECT_EQ(rulesLineKeys(sidebar::filesSection(bots, {}, FilesLocation::allFiles, std::nullopt,
                                                  std::nullopt)),
              (QStringList{"files-all*", "files-shared", "files-heading-filter", "files-all-bots*",
                           "file-filter-a", "file-filter-b", "files-heading-workspaces",
                           "file-workspace-a", "file-workspace-b"}));
    // A bot filter moves the highlight off "All files" and "All bots" together.
    EXPECT_EQ(
        rulesLineKeys(sidebar::filesSection(bots, QStringLiteral("bo"), FilesLocation::allFiles,
                                            QStringLiteral("b"), QStringLiteral("b"))),
        (QStringList{"files-heading-filter", "files-all-bots", "file-filter-b*",
                     "files-heading-workspaces", "file-workspace-b"}));
    // The location decides which line for Ada is marked: in a workspace it is the workspace line,
    // although the filter names the same bot.
    EXPECT_EQ(rulesLineKeys(sidebar::filesSection(bots, {}, FilesLocation::botWorkspace,
                                                  QStringLiteral("a"), QStringLiteral("a"))),
              (QStringList{"files-all", "files-shared", "files-heading-filter", "files-all-bots",
                           "file-filter-a", "file-filter-b", "files-heading-workspaces",
                           "file-workspace-a*", "file-workspace-b"}));
    // A query without matches leaves no headings behind, and the current location does not keep
    // its line visible.
    EXPECT_TRUE(sidebar::filesSection(bots, QStringLiteral("nothing"), FilesLocation::sharedPool,
                                      std::nullopt, std::nullopt)
                    .isEmpty());
}

TEST(SidebarRulesTest, ScheduledTasksSectionOffersComputerBotsAndSaysWhenNoneMatch)
{
    const QList<BotPtr> computerBots{rulesBot("a", "Ada"), rulesBot("b", "Bo")};
    EXPECT_EQ(rulesLineKeys(sidebar::scheduledTasksSection(computerBots, {}, QStringLiteral("b"))),
              (QStringList{"schedule-all-bots", "schedule-bot-a", "schedule-bot-b*"}));
    // "All bots" still matches "all", yet no bot does.
    EXPECT_EQ(rulesLineKeys(sidebar::scheduledTasksSection(computerBots, QStringLiteral("all"),
                                                           std::nullopt)),
              (QStringList{"schedule-all-bots*", "schedule-no-match"}));
    // Without bots and without a query there is no "no match" line; it belongs to a search that
    // found no bot.
    EXPECT_EQ(rulesLineKeys(sidebar::scheduledTasksSection({}, {}, std::nullopt)),
              (QStringList{"schedule-all-bots*"}));
}

TEST(SidebarRulesTest, SheetSizeAndActivityFilterRule)
{
    // The width is the window's less 16, kept between 0 and 320; the height is 82 percent of the
    // window's. So 300 gives 284, 336 just reaches 320, 1200 is capped, and 10 would give -6 and
    // becomes 0. A height of 500 gives 410.
    EXPECT_EQ(sidebar::contextSheetSize(QSize(300, 500)), QSize(284, 410));
    EXPECT_EQ(sidebar::contextSheetSize(QSize(336, 100)), QSize(320, 82));
    EXPECT_EQ(sidebar::contextSheetSize(QSize(1200, 800)), QSize(320, 656));
    EXPECT_EQ(sidebar::contextSheetSize(QSize(10, 800)), QSize(0, 656));

    // An absent second value keeps the selection just as an equal one does; a different bot gives
    // it up.
    EXPECT_TRUE(sidebar::activityFilterKeepsSelection(QStringLiteral("a"), QStringLiteral("a")));
    EXPECT_FALSE(sidebar::activityFilterKeepsSelection(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_TRUE(sidebar::activityFilterKeepsSelection(QStringLiteral("a"), std::nullopt));
}

} // namespace
} // namespace orvo
