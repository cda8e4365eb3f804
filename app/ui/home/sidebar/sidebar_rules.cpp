/*
 * Works out what the sidebar's sections list: which lines a search keeps, their order, their keys
 * and which of them are selected. BotsSectionIndex::rebuild pairs bots with their direct
 * conversations and prepares lower-cased search texts, and botsSection filters that index by a
 * query. The files and scheduled-tasks sections are filtered straight from the bot lists they are
 * given. Queries are compared as they come, so they have to pass through normalizedQuery first: an
 * upper-case letter in one would find nothing in lower-cased text.
 */
#include "ui/home/sidebar/sidebar_rules.h"

#include "core/text.h"
#include "models/chat/conversation_row_text.h"
#include "ui/home/sidebar/sidebar_metrics.h"

#include <QHash>

#include <algorithm>

namespace orvo::sidebar {
namespace {

namespace sbm = design::metrics::sidebar;

// Gives a reference, valid only while the message lives. The static empty string stands in for a
// null conversation or one without messages, so callers can append the result unchecked.
const QString &rulesLastContent(const Conversation *conversation)
{
    static const QString none;
    if (!conversation || conversation->messages.isEmpty())
        return none;
    return conversation->messages.constLast()->content;
}

// An unset id matches nothing, not even an empty `other`.
bool rulesSameId(const std::optional<QString> &id, const QString &other)
{
    return id && *id == other;
}

// A line for a single bot comes with the bot and an empty icon; the others name an icon and leave
// the bot null. The kind stays at its default, which is what marks a choice here.
ContextLine rulesChoiceLine(QString key, QString label, QString icon, ChoiceAction action,
                            bool selected, BotPtr bot = {})
{
    ContextLine line;
    line.key = std::move(key);
    line.label = std::move(label);
    line.icon = std::move(icon);
    line.action = action;
    line.selected = selected;
    line.bot = std::move(bot);
    return line;
}

ContextLine rulesTextLine(ContextLine::Kind kind, QString key, QString label)
{
    ContextLine line;
    line.kind = kind;
    line.key = std::move(key);
    line.label = std::move(label);
    return line;
}

} // namespace

QString normalizedQuery(const QString &typed)
{
    return text::trimmed(typed).toLower();
}

bool matchesLabel(const QString &label, const QString &query)
{
    return query.isEmpty() || label.toLower().contains(query);
}

// The spaces keep the fields apart: a bot "Ann" described as "editor" is found by "ann e" but not
// by "anne". Of the direct conversation, which may be null, just the last message is searched.
QString botHaystack(const Bot &bot, const Conversation *direct)
{
    return (bot.name + QLatin1Char(' ') + bot.description + QLatin1Char(' ') +
            rulesLastContent(direct))
        .toLower();
}

// Bot names and descriptions are part of a group's text, so it goes stale when a bot changes as
// well as when the conversation does.
QString conversationHaystack(const Conversation &conversation, const QList<BotPtr> &bots)
{
    QStringList parts;
    for (const BotPtr &bot : conversationBots(conversation, bots))
        parts.append(bot->name + QLatin1Char(' ') + bot->description);
    return (conversation.title + QLatin1Char(' ') + parts.join(QLatin1Char(' ')) +
            QLatin1Char(' ') + rulesLastContent(&conversation))
        .toLower();
}

// Records are recognised by address, not by id or content. A changed bot or conversation therefore
// has to arrive as a new object; one altered in place would keep its old search text.
void BotsSectionIndex::rebuild(const QList<BotPtr> &bots,
                               const QList<ConversationPtr> &conversations)
{
    // A new list after a reply differs in one conversation: the texts of the records that are
    // the same objects as last time, under the same bots, are taken over instead of made again.
    QHash<const Conversation *, QString> keptGroups;
    QHash<const Bot *, BotEntry> keptBots;
    // Equal only with the same bots in the same order. Any other list drops all the kept texts,
    // since the groups' texts are made from the bots too.
    if (bots == m_indexedBots) {
        for (const GroupEntry &entry : std::as_const(m_groups))
            keptGroups.insert(entry.conversation.get(), entry.haystack);
        for (const BotEntry &entry : std::as_const(m_bots))
            keptBots.insert(entry.bot.get(), entry);
    }
    // Has to come after the comparison above, which needs the previous list.
    m_indexedBots = bots;
    // One pass over the conversations finds every bot's direct conversation, so a long list
    // costs bots plus conversations rather than their product.
    QHash<QString, ConversationPtr> direct;
    m_groups.clear();
    for (const ConversationPtr &conversation : conversations) {
        // The first conversation in store order that has a bot alone becomes its direct one. Later
        // ones with the same single bot, and conversations without bots, are not listed.
        if (conversation->botIds.size() == 1) {
            if (!direct.contains(conversation->botIds.first()))
                direct.insert(conversation->botIds.first(), conversation);
        } else if (conversation->botIds.size() >= 2) {
            const auto kept = keptGroups.find(conversation.get());
            m_groups.append({conversation, kept != keptGroups.end()
                                               ? *kept
                                               : conversationHaystack(*conversation, bots)});
        }
    }
    // Newest first, with ties left in store order: groups updated at 30, 50 and 50 come out as the
    // two at 50, in the order they had, and then the one at 30.
    std::stable_sort(
        m_groups.begin(), m_groups.end(), [](const GroupEntry &a, const GroupEntry &b) {
            return b.conversation->updatedAt.micros() < a.conversation->updatedAt.micros();
        });
    m_bots.clear();
    m_bots.reserve(bots.size());
    for (const BotPtr &bot : bots) {
        ConversationPtr own = direct.value(bot->id);
        const auto kept = keptBots.find(bot.get());
        // A bot's text contains the last message of its direct conversation, so the entry is
        // reused only if that conversation is also the same object. Having none both times counts
        // as the same.
        if (kept != keptBots.end() && kept->direct == own)
            m_bots.append(*kept);
        else
            m_bots.append({bot, own, botHaystack(*bot, own.get())});
    }
}

// Lists the matching bots in index order, then the matching groups under one caption. It only
// reads the index, so a new query or selection needs no rebuild.
BotsSectionList botsSection(const BotsSectionIndex &index, const QString &query,
                            const std::optional<QString> &selectedBotId,
                            const std::optional<QString> &selectedConversationId)
{
    BotsSectionList list;
    for (const BotsSectionIndex::BotEntry &entry : index.bots()) {
        // An empty query is contained in any text, so without a search nothing is left out.
        if (!entry.haystack.contains(query))
            continue;
        // Counts the bots that match, not the whole list: with two of five matching it ends at 2.
        // Groups are not counted.
        ++list.botCount;
        BotsSectionRow row;
        row.bot = entry.bot;
        // The key prefix differs by kind, so a bot with id "7" that gets its first direct
        // conversation moves from key "bot-7" to "bot-chat-7" and counts as a new row.
        if (entry.direct) {
            row.kind = BotsSectionRow::Kind::conversation;
            row.key = QStringLiteral("bot-chat-") + entry.bot->id;
            row.conversation = entry.direct;
            // Both ids must match: while a group is the selected conversation, the row of a
            // selected bot is not highlighted.
            row.selected = rulesSameId(selectedBotId, entry.bot->id) &&
                           rulesSameId(selectedConversationId, entry.direct->id);
        } else {
            row.kind = BotsSectionRow::Kind::bot;
            row.key = QStringLiteral("bot-") + entry.bot->id;
            row.selected = rulesSameId(selectedBotId, entry.bot->id);
        }
        list.rows.append(std::move(row));
    }
    bool captioned = false;
    for (const BotsSectionIndex::GroupEntry &entry : index.groups()) {
        if (!entry.haystack.contains(query))
            continue;
        // Added just before the first matching group, so a search that finds no group shows no
        // caption.
        if (!captioned) {
            BotsSectionRow caption;
            caption.kind = BotsSectionRow::Kind::groupsCaption;
            caption.key = QStringLiteral("sidebar-group-chats");
            list.rows.append(std::move(caption));
            captioned = true;
        }
        BotsSectionRow row;
        row.kind = BotsSectionRow::Kind::conversation;
        row.key = entry.conversation->id;
        row.conversation = entry.conversation;
        row.selected = rulesSameId(selectedConversationId, entry.conversation->id);
        list.rows.append(std::move(row));
    }
    return list;
}

QList<ContextLine> filesSection(const QList<BotPtr> &bots, const QString &query,
                                FilesLocation location,
                                const std::optional<QString> &filesBotFilterId,
                                const std::optional<QString> &selectedFileBotId)
{
    const QString allFiles = QStringLiteral("All files");
    const QString shared = QStringLiteral("Shared folder");
    const QString allBots = QStringLiteral("All bots");
    // Shared by "All files" and "All bots", which carry the same action and light up together.
    // Setting a bot filter turns both off.
    const bool allSelected = location == FilesLocation::allFiles && !filesBotFilterId;
    QList<ContextLine> lines;
    if (matchesLabel(allFiles, query))
        lines.append(rulesChoiceLine(QStringLiteral("files-all"), allFiles,
                                     QStringLiteral("folder"), ChoiceAction::allFiles,
                                     allSelected));
    if (matchesLabel(shared, query))
        lines.append(rulesChoiceLine(QStringLiteral("files-shared"), shared,
                                     QStringLiteral("people"), ChoiceAction::sharedFolder,
                                     location == FilesLocation::sharedPool));
    // Collected before any line for a bot is added, because the headings depend on whether a bot
    // matched. Each bot here gets two lines, a filter and a workspace, told apart by their key
    // prefixes.
    QList<BotPtr> visible;
    for (const BotPtr &bot : bots) {
        if (matchesLabel(bot->name, query))
            visible.append(bot);
    }
    const bool allBotsMatches = matchesLabel(allBots, query);
    // A heading appears only with a line below it. If the query is "all" and no bot name contains
    // it, "FILTER BY BOT" still stands over "All bots", while the workspaces heading is left out.
    if (!visible.isEmpty() || allBotsMatches)
        lines.append(rulesTextLine(ContextLine::Kind::heading,
                                   QStringLiteral("files-heading-filter"),
                                   QStringLiteral("FILTER BY BOT")));
    if (allBotsMatches)
        lines.append(rulesChoiceLine(QStringLiteral("files-all-bots"), allBots,
                                     QStringLiteral("grid_view"), ChoiceAction::allFiles,
                                     allSelected));
    for (const BotPtr &bot : visible)
        lines.append(rulesChoiceLine(
            QStringLiteral("file-filter-") + bot->id, bot->name, {}, ChoiceAction::filterFilesBot,
            location == FilesLocation::allFiles && rulesSameId(filesBotFilterId, bot->id), bot));
    if (!visible.isEmpty())
        lines.append(rulesTextLine(ContextLine::Kind::heading,
                                   QStringLiteral("files-heading-workspaces"),
                                   QStringLiteral("PRIVATE WORKSPACES")));
    // The location is tested along with the id, so a bot's filter line and its workspace line are
    // never highlighted together, even when both ids name that bot.
    for (const BotPtr &bot : visible)
        lines.append(rulesChoiceLine(
            QStringLiteral("file-workspace-") + bot->id, bot->name, {}, ChoiceAction::workspaceBot,
            location == FilesLocation::botWorkspace && rulesSameId(selectedFileBotId, bot->id),
            bot));
    return lines;
}

QList<ContextLine> scheduledTasksSection(const QList<BotPtr> &computerBots, const QString &query,
                                         const std::optional<QString> &scheduledTasksBotId)
{
    const QString allBots = QStringLiteral("All bots");
    QList<ContextLine> lines;
    if (matchesLabel(allBots, query))
        lines.append(rulesChoiceLine(QStringLiteral("schedule-all-bots"), allBots,
                                     QStringLiteral("grid_view"), ChoiceAction::allScheduled,
                                     !scheduledTasksBotId));
    bool anyBot = false;
    for (const BotPtr &bot : computerBots) {
        if (!matchesLabel(bot->name, query))
            continue;
        anyBot = true;
        lines.append(rulesChoiceLine(QStringLiteral("schedule-bot-") + bot->id, bot->name, {},
                                     ChoiceAction::scheduledBot,
                                     rulesSameId(scheduledTasksBotId, bot->id), bot));
    }
    // Depends on the bots alone: the query "all" can list "All bots" with this message below it.
    // Without a search an empty bot list gives no message.
    if (!query.isEmpty() && !anyBot)
        lines.append(rulesTextLine(ContextLine::Kind::message, QStringLiteral("schedule-no-match"),
                                   QStringLiteral("No bots match your search.")));
    return lines;
}

QList<RowMenuEntry> conversationMenu(const Conversation &conversation, bool muted, bool canMarkRead)
{
    QList<RowMenuEntry> entries;
    // Icon and label tell what choosing the entry will do, not the present state: a muted
    // conversation offers "Unmute notifications".
    entries.append(
        {QStringLiteral("mute"),
         muted ? QStringLiteral("notifications_active") : QStringLiteral("notifications_off"),
         muted ? QStringLiteral("Unmute notifications") : QStringLiteral("Mute notifications")});
    if (canMarkRead)
        entries.append({QStringLiteral("read"), QStringLiteral("mark_chat_read"),
                        QStringLiteral("Mark as read")});
    // An entry left at its defaults, which sets deletion apart from the entries above.
    entries.append(RowMenuEntry{});
    // Fewer than two bots means the teammate wording, so a conversation without bots gets it too.
    entries.append({QStringLiteral("delete"), QStringLiteral("delete_outline"),
                    conversation.botIds.size() < 2 ? QStringLiteral("Delete teammate + computer")
                                                   : QStringLiteral("Delete group chat"),
                    true});
    return entries;
}

QSize contextSheetSize(const QSize &window)
{
    // A window of 1000 by 800 gives 984, cut to 320, and a height of 656; one of 300 by 500 gives
    // 284 by 410. Windows narrower than the margin get a width of 0, not a negative one.
    const int width = std::clamp(window.width() - sbm::sheetWindowMargin, 0, sbm::sheetMaxWidth);
    return QSize(width, qRound(window.height() * sbm::sheetHeightFraction));
}

bool activityFilterKeepsSelection(const QString &selectedItemBotId,
                                  const std::optional<QString> &filterBotId)
{
    // For a selected item of bot "a", no filter or the filter "a" keeps the selection; the filter
    // "b" does not.
    return !filterBotId || *filterBotId == selectedItemBotId;
}

} // namespace orvo::sidebar
