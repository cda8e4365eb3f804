// The bindings of floating chat boxes to the bots' direct conversations: what a box reads and
// writes, how its sends run, its working indicator, and its part in read marks and feed polling.
#include "ui/home/home_state.h"

#include "core/ignored_failure.h"
#include "services/store/app_store.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/home/home_chat_panel_inputs.h"
#include "ui/home/home_tasks.h"

#include <algorithm>

namespace orvo {

namespace {

const QString kFloatingSessionEnded = QStringLiteral("Your Orvo session has ended. Sign in again.");
const QString kRunsUnavailable = QStringLiteral("Agent runs are not available yet.");
const QString kReviewFirst = QStringLiteral("Review the previous run before sending.");
const QString kAnotherChat = QStringLiteral("Another chat is in progress. Try again in a moment.");
const QString kFloatingNotConfirmed = QStringLiteral(
    "The request could not be confirmed. Your message was not automatically resent; check chat "
    "history before trying again.");

// A free coroutine takes its arguments by value into its own frame, so they outlive the callback
// that started it. Captures of a lambda coroutine would stay in the closure and could be gone when
// it resumes.
QCoro::Task<std::optional<QString>> floatingSend(QPointer<OrvoHomeState> owner, BotPtr bot,
                                                 QString text,
                                                 std::optional<ChatContextRef> context,
                                                 SessionGuard guard, std::optional<QString> replyTo)
{
    if (!owner)
        co_return kFloatingSessionEnded;
    QCoro::Task<std::optional<QString>> sending = owner->sendFromFloatingChat(
        std::move(bot), std::move(text), std::move(context), std::move(guard), std::move(replyTo));
    co_return co_await std::move(sending);
}

QCoro::Task<> floatingOlderHistory(QPointer<OrvoHomeState> owner, SessionGuard guard, QString botId)
{
    // The owner and the session are tested when the load starts; nothing of the home is touched
    // after the wait.
    if (!owner || !guard())
        co_return;
    QCoro::Task<> loading = owner->loadOlderRunHistory(std::move(botId));
    co_await std::move(loading);
}

// Applies the same one-bot rule as directConversationFor(), but needs only the store, so a binding
// can read its conversation without reaching the home.
ConversationPtr directConversationIn(const AppStore &store, const QString &botId)
{
    for (const ConversationPtr &conversation : store.data()->conversations)
        if (conversation->botIds.size() == 1 && conversation->botIds.first() == botId)
            return conversation;
    return nullptr;
}

} // namespace

bool OrvoHomeState::botIsWorking(const QString &botId) const
{
    return std::any_of(runs.runs.cbegin(), runs.runs.cend(), [&botId](const AgentRun &run) {
        return run.botId == botId && run.isActive();
    });
}

// Returns one binding per bot, shared by all boxes of that bot and kept until
// forgetFloatingChats(). The result is null without an active session, a store or a stored bot
// with this id.
std::shared_ptr<FloatingChatBinding> OrvoHomeState::floatingChatFor(const QString &botId)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!sessionIsActive() || !store)
        return nullptr;
    BotPtr bot;
    for (const BotPtr &candidate : store->data()->bots)
        if (candidate->id == botId)
            bot = candidate;
    if (!bot)
        return nullptr;
    // The cache is consulted after the checks above, so a bot that has left the store gets null
    // even if its binding is still cached.
    if (const auto cached = floating.floatingChats.value(botId))
        return cached;

    const SessionGuard guard = captureSessionGuard();
    QPointer<OrvoHomeState> owner(this);
    // The flag is shared between this map and the binding, so scheduleFloatingChatSync() can
    // update what the box reads. Indexing inserts a null entry, which must be filled at once
    // because the sync dereferences every entry.
    std::shared_ptr<bool> &working = floating.floatingChatWorking[botId];
    if (!working)
        working = std::make_shared<bool>(botIsWorking(botId));

    auto binding = std::make_shared<FloatingChatBinding>();
    binding->recoveryStore = store->chatRecovery();
    binding->hasOlderHistory = [owner, guard, botId] {
        return guard() && owner && owner->runs.hasOlderHistory(botId);
    };
    binding->loadOlderHistory = [owner, guard, botId] {
        return floatingOlderHistory(owner, guard, botId);
    };
    binding->olderHistoryError = [owner, guard, botId]() -> std::optional<QString> {
        if (!guard() || !owner || !owner->runs.olderHistoryErrors.contains(botId))
            return std::nullopt;
        return owner->runs.olderHistoryErrors.value(botId);
    };
    binding->bot = bot;
    binding->store = store;
    // The conversation is looked up on each call, so a box opened before its chat exists finds it
    // once it is created. The weak pointer keeps this closure from holding the store alive.
    binding->conversationReader = [weak = std::weak_ptr<AppStore>(store), botId] {
        const std::shared_ptr<AppStore> held = weak.lock();
        return held ? directConversationIn(*held, botId) : nullptr;
    };
    binding->working = working;
    binding->changes = store;
    binding->onSend = [owner, bot, guard](QString text, std::optional<ChatContextRef> context) {
        return floatingSend(owner, bot, std::move(text), std::move(context), guard, std::nullopt);
    };
    binding->onMarkRead = [owner, guard, botId] {
        // A box does not mark messages read while the app is not resumed, since nobody may be
        // looking at it.
        if (!owner || !guard() || !owner->session.appResumed)
            return;
        if (const std::optional<QString> direct = owner->directConversationFor(botId))
            home_tasks::detach(owner->markConversationRead(*direct),
                               "marking a floating chat's conversation read");
    };
    binding->onSetVisible = [owner, guard, botId](bool shown) {
        if (!owner || !guard())
            return;
        QMap<QString, int> &open = owner->floating.openFloatingChats;
        // Several boxes can show the same bot, so showings are counted. Two boxes give 2, closing
        // one gives 1 and the bot stays open; closing the other gives 0 and the entry is removed.
        // A hide without an earlier show gives -1 and also leaves no entry.
        const int count = open.value(botId, 0) + (shown ? 1 : -1);
        if (count < 1)
            open.remove(botId);
        else
            open.insert(botId, count);
        if (shown)
            home_tasks::detach(owner->pollChatFeeds(false),
                               "polling the chat feeds for a floating chat shown");
    };
    binding->decorations = floatingChatDecorations(store->data()->bots);
    binding->presence = controllers.presenceSnapshot;
    binding->onReact = [owner](ChatMessagePtr message, std::optional<QString> emoji) {
        return reactThrough(owner, std::move(message), std::move(emoji));
    };
    binding->chatActionsAvailable = [owner, botId] {
        return owner && owner->chatActionsAvailableFor(botId);
    };
    binding->onSendReply = [owner, bot, guard](QString text, std::optional<ChatContextRef> context,
                                               QString replyTo) {
        return floatingSend(owner, bot, std::move(text), std::move(context), guard,
                            std::move(replyTo));
    };
    floating.floatingChats.insert(botId, binding);
    return binding;
}

// Sends one message from a box and returns the sentence to show on failure, or nothing on success.
// It passes the checks, finds or creates the direct conversation, claims the single sending slot,
// submits, and releases the slot before reporting.
QCoro::Task<std::optional<QString>>
OrvoHomeState::sendFromFloatingChat(BotPtr bot, QString text, std::optional<ChatContextRef> context,
                                    SessionGuard guard, std::optional<QString> replyTo)
{
    if (!guard || !guard() || !sessionIsActive() || !m_inputs.store || !bot)
        co_return kFloatingSessionEnded;
    if (!session.agentRunsAvailable)
        co_return kRunsUnavailable;
    const QString botId = bot->id;
    // A run of this bot that still needs reconciliation blocks a new send; runs of other bots do
    // not.
    if (std::any_of(runs.runs.cbegin(), runs.runs.cend(), [&botId](const AgentRun &run) {
            return run.botId == botId && run.needsReconciliation();
        }))
        co_return kReviewFirst;
    // The home has one sending slot for all chats, so a send in another conversation also blocks
    // this one.
    if (runs.sendingConversationId)
        co_return kAnotherChat;

    const std::shared_ptr<AppStore> store = m_inputs.store;
    QPointer<OrvoHomeState> self(this);
    ConversationPtr conversation = store->conversationById(directConversationFor(botId));
    if (!conversation) {
        try {
            QCoro::Task<ConversationPtr> creating = store->createConversation({botId});
            conversation = co_await std::move(creating);
        } catch (...) {
            ignoreFailure("opening a floating chat's conversation (the box says so)");
            conversation = nullptr;
        }
        if (!conversation) {
            // A creation that failed because the session ended is reported as that, not as a chat
            // that could not be opened.
            co_return guard()
                ? QStringLiteral("Could not open the chat with ") + bot->name + QLatin1Char('.')
                : kFloatingSessionEnded;
        }
    }
    // Creating the conversation may have suspended, so the home, the session and the sending slot
    // are all tested again before state is changed.
    if (!self || !self->m_mounted || !guard() || !sessionIsActive())
        co_return kFloatingSessionEnded;
    if (runs.sendingConversationId)
        co_return kAnotherChat;

    const QString conversationId = conversation->id;
    // No wait lies between the last slot test and this claim, so two sends cannot both take the
    // slot. Removing the old notice matters too: one found after submitting then cannot be left
    // over from an earlier send.
    rebuild([&] {
        conversations.conversationNotices.remove(conversationId);
        runs.sendingConversationId = conversationId;
        runs.sendingBotId = botId;
        refreshPresenceInactiveSince(botId);
    });
    // Without the bot's feed the server cannot take the context.
    if (!chatActionsAvailableFor(botId))
        context.reset();

    bool confirmed = false;
    std::exception_ptr escaped;
    try {
        SubmitOptions options;
        options.context = std::move(context);
        QCoro::Task<bool> submitting =
            submitToBot(bot, conversation, text, {}, replyTo, std::move(options));
        confirmed = co_await std::move(submitting);
    } catch (...) {
        // The exception is held back so that the slot is released first; rethrowing straight away
        // would leave the home marked as sending and block later sends.
        escaped = std::current_exception();
    }
    // The slot is released only if it still names this conversation and the session is the same,
    // so a slot that was reset or taken by another send is left alone.
    if (self && self->m_mounted && guard() && runs.sendingConversationId == conversationId) {
        rebuild([&] {
            runs.sendingConversationId.reset();
            runs.sendingBotId.reset();
            refreshPresenceInactiveSince(botId, true);
        });
    }
    if (escaped)
        std::rethrow_exception(escaped);
    if (confirmed)
        co_return std::nullopt;
    // A notice recorded for the conversation during the send explains the failure better than the
    // general sentence, so it is preferred.
    if (self && self->conversations.conversationNotices.contains(conversationId))
        co_return self->conversations.conversationNotices.value(conversationId);
    co_return kFloatingNotConfirmed;
}

// Brings the working flags in line with the runs after the current frame. The scheduled flag folds
// repeated calls into one pass: three calls in one frame lead to a single update.
void OrvoHomeState::scheduleFloatingChatSync()
{
    if (floating.floatingChatSyncScheduled || floating.floatingChatWorking.isEmpty())
        return;
    floating.floatingChatSyncScheduled = true;
    afterFrame([this] {
        // Cleared before the pass, so a change arriving later can schedule another one.
        floating.floatingChatSyncScheduled = false;
        for (auto it = floating.floatingChatWorking.begin();
             it != floating.floatingChatWorking.end(); ++it)
            *it.value() = botIsWorking(it.key());
    });
}

// Marks the direct conversations of the bots with an open box. Conversations with nothing unread
// are skipped, which avoids needless store writes.
void OrvoHomeState::markFloatingChatsRead()
{
    if (!m_inputs.store)
        return;
    const QStringList botIds = floating.openFloatingChats.keys();
    for (const QString &botId : botIds) {
        const ConversationPtr direct =
            m_inputs.store->conversationById(directConversationFor(botId));
        if (direct && !direct->unreadMessageIds.isEmpty())
            home_tasks::detach(markConversationRead(direct->id),
                               "marking a floating chat's conversation read");
    }
}

// Drops the bindings, open counts and working flags together, so the next floatingChatFor() builds
// a binding with a fresh guard. A box still holding an old binding keeps it alive, but later syncs
// no longer update its working flag.
void OrvoHomeState::forgetFloatingChats()
{
    floating = {};
}

} // namespace orvo
