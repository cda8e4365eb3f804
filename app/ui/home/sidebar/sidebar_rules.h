#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "ui/home/workspace_sections.h"

#include <QHash>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// The rules of the context sidebar that need no widget: the search tests and which rows and
// choices each section lists (in order, with their keys and selection). The views compute their
// lists from these on every change of inputs or query; a row's own texts are
// conversation_row_text's.
namespace orvo::sidebar {

// The stored form of a query: trimmed and lower-cased.
QString normalizedQuery(const QString &typed);

// The label in lower case contains the query; an empty query matches everything.
bool matchesLabel(const QString &label, const QString &query);

// The search texts of the bots section, made once per change of inputs so that a keystroke only
// compares. Each bot's direct conversation is the first conversation (in store order) whose only
// bot is that bot; a group is a conversation with two or more bots.
class BotsSectionIndex {
public:
    void rebuild(const QList<BotPtr> &bots, const QList<ConversationPtr> &conversations);

    struct BotEntry {
        BotPtr bot;
        ConversationPtr direct; // null without one
        QString haystack;       // lower case
    };
    struct GroupEntry {
        ConversationPtr conversation;
        QString haystack; // lower case
    };
    const QList<BotEntry> &bots() const { return m_bots; }
    // Most recently updated first; ties keep store order.
    const QList<GroupEntry> &groups() const { return m_groups; }

private:
    QList<BotEntry> m_bots;
    QList<GroupEntry> m_groups;
    QList<BotPtr> m_indexedBots; // the bots the texts were made with
};

// The text `_matchesBot` searches: name, description and the last message of the direct
// conversation, joined by blanks, in lower case.
QString botHaystack(const Bot &bot, const Conversation *direct);
// The text `_matches` searches for a conversation.
QString conversationHaystack(const Conversation &conversation, const QList<BotPtr> &bots);

// One line of the bots section's list.
struct BotsSectionRow {
    enum class Kind { conversation, bot, groupsCaption };
    Kind kind = Kind::bot;
    QString key;
    BotPtr bot;                   // bot rows and bots' direct conversations
    ConversationPtr conversation; // conversation rows
    bool selected = false;
};

struct BotsSectionList {
    QList<BotsSectionRow> rows;
    int botCount = 0; // bots that pass the search, beside "YOUR BOTS"
    bool empty() const { return rows.isEmpty(); }
};

BotsSectionList botsSection(const BotsSectionIndex &index, const QString &query,
                            const std::optional<QString> &selectedBotId,
                            const std::optional<QString> &selectedConversationId);

// What a choice of the files or scheduled-tasks section does when tapped.
enum class ChoiceAction {
    allFiles,       // change location to all files, then clear the bot filter
    sharedFolder,   // change location to the shared pool
    filterFilesBot, // change location to all files, then filter by the bot
    workspaceBot,   // select the file bot, then change location to its workspace
    allScheduled,   // clear the scheduled-tasks filter
    scheduledBot,   // filter scheduled tasks by the bot
};

// One line of the files or scheduled-tasks section.
struct ContextLine {
    enum class Kind { choice, heading, message };
    Kind kind = Kind::choice;
    QString key;
    QString label;
    QString icon; // a Material icon name; empty when a bot's avatar leads
    BotPtr bot;
    ChoiceAction action = ChoiceAction::allFiles;
    bool selected = false;
};

QList<ContextLine> filesSection(const QList<BotPtr> &bots, const QString &query,
                                FilesLocation location,
                                const std::optional<QString> &filesBotFilterId,
                                const std::optional<QString> &selectedFileBotId);

QList<ContextLine> scheduledTasksSection(const QList<BotPtr> &computerBots, const QString &query,
                                         const std::optional<QString> &scheduledTasksBotId);

// One entry of a conversation row's menu; a divider has an empty value.
struct RowMenuEntry {
    QString value;
    QString icon;
    QString text;
    bool destructive = false;
    bool divider() const { return value.isEmpty(); }
};
QList<RowMenuEntry> conversationMenu(const Conversation &conversation, bool muted,
                                     bool canMarkRead);

// The sheet of a narrow window: the window's width less 16 within 0 to 320, and 82 % of its
// height.
QSize contextSheetSize(const QSize &window);

// Whether filtering the activity list by `filterBotId` keeps the selected item of bot
// `selectedItemBotId`: clearing the filter keeps it, another bot drops it.
bool activityFilterKeepsSelection(const QString &selectedItemBotId,
                                  const std::optional<QString> &filterBotId);

} // namespace orvo::sidebar
