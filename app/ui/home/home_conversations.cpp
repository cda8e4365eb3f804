// Which local conversation is open, the direct conversation of each bot, group creation and
// deletion, and the local read state.
#include "ui/home/home_state.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/ignored_failure.h"
#include "services/control_plane/computers/computers.h"
#include "services/store/app_store.h"
#include "ui/home/home_tasks.h"

namespace orvo {

namespace {

const QString kMarkReadFailed = QStringLiteral("Could not mark this conversation as read.");

// Looks the bot up by id in the store's current list; a null store or an unknown id both give
// null, so callers need one test for either case.
BotPtr storedBot(const AppStore *store, const QString &botId)
{
    if (!store)
        return nullptr;
    for (const BotPtr &bot : store->data()->bots)
        if (bot->id == botId)
            return bot;
    return nullptr;
}

} // namespace

ConversationPtr OrvoHomeState::conversation() const
{
    return m_inputs.store ? m_inputs.store->conversationById(selection.selectedConversationId)
                          : nullptr;
}

// Only a conversation with exactly one bot counts as direct. For bot a, a group holding a and b is
// passed over, while a conversation holding just a matches; if several match, the first in store
// order wins.
std::optional<QString> OrvoHomeState::directConversationFor(const QString &botId) const
{
    if (!m_inputs.store)
        return std::nullopt;
    for (const ConversationPtr &conversation : m_inputs.store->data()->conversations) {
        if (conversation->botIds.size() == 1 && conversation->botIds.first() == botId)
            return conversation->id;
    }
    return std::nullopt;
}

// Opens a conversation and moves the whole selection with it: bot, recipient, section and tab
// change in one rebuild. The read mark and the activity refresh come afterwards because both
// depend on the new selection.
void OrvoHomeState::selectConversation(const ConversationPtr &conversation)
{
    if (!conversation)
        return;
    rebuild([&] {
        // Moving the epoch on tells a selectBot() still waiting for its store write that another
        // choice was made, so it leaves this one alone.
        ++selection.selectionEpoch;
        selection.selectedConversationId = conversation->id;
        // A conversation without bots clears both the selected bot and the recipient instead of
        // leaving those of the previous chat.
        const std::optional<QString> first = conversation->botIds.isEmpty()
                                                 ? std::nullopt
                                                 : std::optional(conversation->botIds.first());
        selection.selectedBotId = first;
        selection.selectedRecipientId = first;
        selection.activeSection = OrvoSection::bots;
        selection.botTab = BotWorkspaceTab::chat;
    });
    markSelectedConversationReadIfVisible();
    refreshVisibleBotActivity(true);
}

// Selects the store's first conversation, or none when the store is missing or empty. Unlike
// selectConversation(), it leaves the active section and the bot tab as they are.
void OrvoHomeState::selectFallbackConversation()
{
    const QList<ConversationPtr> stored =
        m_inputs.store ? m_inputs.store->data()->conversations : QList<ConversationPtr>{};
    const ConversationPtr first = stored.isEmpty() ? nullptr : stored.first();
    rebuild([&] {
        ++selection.selectionEpoch;
        selection.selectedConversationId =
            first ? std::optional(first->id) : std::optional<QString>();
        // With no conversation to fall back to, the selected bot is kept, and the recipient below
        // is then set to that same bot.
        if (first && !first->botIds.isEmpty())
            selection.selectedBotId = first->botIds.first();
        selection.selectedRecipientId = first && !first->botIds.isEmpty()
                                            ? std::optional(first->botIds.first())
                                            : selection.selectedBotId;
    });
    markSelectedConversationReadIfVisible();
}

void OrvoHomeState::openBotChat(const QString &botId)
{
    if (const BotPtr bot = storedBot(botId))
        home_tasks::detach(selectBot(bot), "opening a bot's chat");
}

// Opens the bot's direct conversation, creating it if the store has none. An existing one is
// selected without waiting; the creation path must check afterwards that the home is still there
// and the selection has not moved on.
QCoro::Task<> OrvoHomeState::selectBot(BotPtr bot)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!bot || !store)
        co_return;
    QPointer<OrvoHomeState> self(this);
    ConversationPtr direct = store->conversationById(directConversationFor(bot->id));
    if (direct) {
        selectConversation(direct);
        co_return;
    }
    // Both values are taken before the wait so that they can be compared after it: the epoch
    // reveals another chat being chosen, the tab reveals a tab change within the same bot.
    const auto epoch = selection.selectionEpoch;
    const BotWorkspaceTab tab = selection.botTab;
    try {
        QCoro::Task<ConversationPtr> creating = store->createConversation({bot->id});
        direct = co_await std::move(creating);
    } catch (const AppStoreSessionEnded &) {
        co_return;
    }
    // Creating the chat takes a store write; whoever chose another chat meanwhile keeps it, and a
    // tab of this bot opened meanwhile (its Files, say) stays open.
    if (!self || !self->m_mounted || self->selection.selectionEpoch != epoch)
        co_return;
    // The tab must be read before selectConversation(), which resets it to chat. If the wait began
    // on chat and the user opened Files, the chat is selected and Files is then restored; if the
    // tab did not change, the view ends on chat.
    const BotWorkspaceTab chosen = self->selection.botTab;
    self->selectConversation(direct);
    if (chosen != tab)
        self->changeBotTab(chosen);
}

QCoro::Task<> OrvoHomeState::createGroup()
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    QPointer<OrvoHomeState> self(this);
    // The dialog offers the bots as stored at this moment, and its answer is empty when no group
    // is to be made.
    QCoro::Task<std::optional<QStringList>> asking =
        m_environment.dialogs.groupCreator(store->data()->bots);
    const std::optional<QStringList> ids = co_await std::move(asking);
    // The home may have been destroyed or unmounted while the dialog was open, so this is tested
    // before anything else is done with the answer.
    if (!ids || !self || !self->m_mounted)
        co_return;
    ConversationPtr created;
    try {
        QCoro::Task<ConversationPtr> creating = store->createConversation(*ids);
        created = co_await std::move(creating);
    } catch (const AppStoreSessionEnded &) {
        co_return;
    }
    if (self && self->m_mounted)
        selectConversation(created);
}

// Asks for confirmation, then takes one of two routes: a group is deleted from the store as a
// conversation, while a direct chat is removed by deleting its bot through deleteBot().
QCoro::Task<> OrvoHomeState::deleteChat(ConversationPtr conversation)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!conversation || !store)
        co_return;
    // More than one bot makes a group. A conversation with one bot or none takes the direct route,
    // and with none no teammate is found.
    const bool group = conversation->botIds.size() > 1;
    BotPtr teammate;
    if (!group) {
        for (const BotPtr &bot : store->data()->bots) {
            if (conversation->botIds.contains(bot->id)) {
                teammate = bot;
                break;
            }
        }
    }
    QPointer<OrvoHomeState> self(this);
    QCoro::Task<bool> asking = m_environment.dialogs.deleteConfirmation(
        group, teammate ? std::optional(teammate->name) : std::nullopt);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !self->m_mounted)
        co_return;
    if (!group) {
        // A direct chat goes with its teammate; one whose teammate is gone stays as it is.
        if (teammate) {
            QCoro::Task<> deleting = deleteBot(teammate);
            co_await std::move(deleting);
        }
        co_return;
    }
    try {
        QCoro::Task<> deleting = store->deleteConversation(conversation->id);
        co_await std::move(deleting);
    } catch (const AppStoreSessionEnded &) {
        co_return;
    }
    // The selection moves only if the deleted group is still the open one; a chat the user opened
    // while the deletion ran stays open.
    if (self && self->m_mounted && selection.selectedConversationId == conversation->id)
        selectFallbackConversation();
}

BotPtr OrvoHomeState::storedBot(const QString &botId) const
{
    return orvo::storedBot(m_inputs.store.get(), botId);
}

void OrvoHomeState::ensureDirectConversations()
{
    home_tasks::detach(ensureDirectConversationsWalk(), "making the bots' direct conversations");
}

// Walks the bots one after another, awaiting the store for each. The session and the home are
// tested before and after every wait, so a sign-out or teardown stops the walk instead of carrying
// on with the remaining bots.
QCoro::Task<> OrvoHomeState::ensureDirectConversationsWalk()
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    const std::shared_ptr<SessionRequestRegistry> registry = m_inputs.sessionRegistry;
    QPointer<OrvoHomeState> self(this);
    const auto ended = [&] {
        return !self || !self->m_mounted || (registry && registry->isClosed());
    };
    // The walk goes over its own copy of the list, since the store's bots may change while it is
    // suspended.
    const QList<BotPtr> bots = store->data()->bots;
    for (const BotPtr &bot : bots) {
        if (ended())
            co_return;
        ConversationPtr direct;
        try {
            QCoro::Task<ConversationPtr> creating = store->createConversation({bot->id});
            direct = co_await std::move(creating);
        } catch (const AppStoreSessionEnded &) {
            co_return;
        }
        if (ended())
            co_return;
        // A conversation is adopted only when its bot is selected and nothing is open yet, so the
        // walk never replaces a chat the user has opened. The selection epoch is left alone here.
        if (direct && selection.selectedBotId == bot->id && !selection.selectedConversationId) {
            rebuild([&] { selection.selectedConversationId = direct->id; });
            if (isViewingConversation(direct->id))
                home_tasks::detach(markConversationRead(direct->id),
                                   "marking the opened direct conversation read");
        }
    }
}

// Tells whether a floating box is open for this conversation's bot. Boxes are tracked by bot id,
// so the conversation is mapped to its single bot first; a group is never shown by a box.
bool OrvoHomeState::floatingChatShows(const QString &conversationId) const
{
    if (floating.openFloatingChats.isEmpty() || !m_inputs.store)
        return false;
    const ConversationPtr conversation = m_inputs.store->conversationById(conversationId);
    return conversation && conversation->botIds.size() == 1 &&
           floating.openFloatingChats.contains(conversation->botIds.first());
}

// Failures end inside this coroutine, which lets callers detach it: the end of the session passes
// silently, and other exceptions become a notice if the home is still mounted.
QCoro::Task<> OrvoHomeState::markConversationRead(QString conversationId)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    QPointer<OrvoHomeState> self(this);
    try {
        QCoro::Task<> marking = store->markConversationRead(conversationId);
        co_await std::move(marking);
    } catch (const AppStoreSessionEnded &) {
        // The gate is signing out.
    } catch (...) {
        ignoreFailure("marking a conversation read (the user is told)");
        if (self && self->m_mounted)
            emit self->transientNoticeShown(kMarkReadFailed);
    }
}

void OrvoHomeState::markRead(const ConversationPtr &conversation)
{
    if (conversation)
        home_tasks::detach(markConversationRead(conversation->id), "marking a conversation read");
}

void OrvoHomeState::markSelectedConversationReadIfVisible()
{
    if (selection.selectedConversationId &&
        isViewingConversation(*selection.selectedConversationId))
        home_tasks::detach(markConversationRead(*selection.selectedConversationId),
                           "marking the open conversation read");
}

// Conversations with nothing unread are left out of the map. One with three unread ids gives 3,
// and a missing id means zero.
QMap<QString, int> OrvoHomeState::unreadCounts() const
{
    QMap<QString, int> counts;
    if (!m_inputs.store)
        return counts;
    for (const ConversationPtr &conversation : m_inputs.store->data()->conversations) {
        if (!conversation->unreadMessageIds.isEmpty())
            counts.insert(conversation->id, int(conversation->unreadMessageIds.size()));
    }
    return counts;
}

// Mutes or unmutes within the home's selection state; nothing is written to the store here.
void OrvoHomeState::toggleMute(const ConversationPtr &conversation)
{
    if (!conversation)
        return;
    rebuild([&] {
        QSet<QString> &muted = selection.mutedConversationIds;
        // remove() returns true if the id was present, so a muted conversation is unmuted by the
        // test itself and only an unmuted one reaches the insert.
        if (!muted.remove(conversation->id))
            muted.insert(conversation->id);
    });
}

} // namespace orvo
