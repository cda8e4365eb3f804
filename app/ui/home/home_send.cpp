// The home state's send pipeline: a message becomes one run per recipient bot, written ahead to
// the recovery store before it leaves the machine and never resent on its own.
#include "ui/home/home_state.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/home_tasks.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace orvo {

namespace {

const QString kWorkspaceMissing =
    QStringLiteral("Orvo has not loaded this teammate’s workspace yet. Refresh the server "
                   "connection before sending.");
// Fallback for a missing recovery store: submitToBot shows it when the store gives no open error
// of its own, or when there is no store at all.
const QString kSavedSendsUnavailable =
    QStringLiteral("Saved messages are unavailable. Reopen Orvo before sending.");
// Also the answer to a retry whose saved record no longer exists, since submitToBot makes both
// checks in one condition.
const QString kOtherConversation =
    QStringLiteral("This saved send belongs to a different conversation.");
// Covers both local writes that come before the submission: the write-ahead record and the shown
// copy. In either case nothing has been sent.
const QString kNotSaved =
    QStringLiteral("Your message could not be saved. Free some space and retry.");
const QString kNotConfirmed = QStringLiteral("The request could not be confirmed.");
// Starts with a space because submitToBot appends it directly to the failure message.
const QString kNotResent = QStringLiteral(
    " Your message was not automatically resent; check chat history before trying again.");

// Id of the copy shown until the server accepts the run. It depends on the nonce alone, so nonce
// "n1" gives "pending:n1" on the first try and on each resend. confirmSubmission uses this id to
// find the message it replaces.
QString pendingMessageId(const QString &nonce)
{
    return QStringLiteral("pending:") + nonce;
}

// Identifies one send, so that an identical resend reuses its nonce: six parts between NULs.
QString sendFingerprint(const QString &botId, const QString &conversationId,
                        const QStringList &attachmentIds, const QString &text,
                        const std::optional<QString> &replyTo, const std::optional<Json> &context)
{
    const QChar separator(u'\0');
    // Attachment order counts: ids a and b give "a,b", while b and a give "b,a" and so a different
    // fingerprint. An absent reply or context still adds an empty part, which keeps the later
    // parts in their places.
    return QStringList{botId,
                       conversationId,
                       attachmentIds.join(QLatin1Char(',')),
                       text,
                       replyTo.value_or(QString()),
                       context ? QString::fromUtf8(json::dumpCompact(*context)) : QString()}
        .join(separator);
}

// Builds the value saved under the nonce; the nonce itself is the key and is not repeated inside.
// submitToBot later reads back the fingerprint to recognise an identical send, and bot_id with
// conversation_id to check a retry. conversation_id is the id the run is submitted with, and
// local_conversation_id the one the store's messages are kept under.
Json pendingSendRecord(const QString &botId, const QString &conversationId,
                       const QString &localConversationId, const QString &fingerprint,
                       const QString &text, const QStringList &attachmentIds,
                       const std::optional<QString> &replyTo, const std::optional<Json> &context,
                       Instant now)
{
    // Made an array up front, so that a send without attachments is saved as an empty list.
    Json ids = Json::array();
    for (const QString &id : attachmentIds)
        ids.push_back(json::fromString(id));
    Json record = Json::object();
    record["bot_id"] = json::fromString(botId);
    record["conversation_id"] = json::fromString(conversationId);
    record["local_conversation_id"] = json::fromString(localConversationId);
    record["fingerprint"] = json::fromString(fingerprint);
    record["text"] = json::fromString(text);
    record["attachment_ids"] = std::move(ids);
    // The key is written even without a reply, and likewise for the context below, so each record
    // has the same set of members.
    record["reply_to"] = replyTo ? json::fromString(*replyTo) : Json();
    record["context"] = context ? *context : Json();
    record["created_at"] = json::fromString(now.toUtc().toIso8601());
    return record;
}

// The nonce of the first write-ahead record with this fingerprint.
std::optional<QString> nonceWithFingerprint(const Json &pending, const QString &fingerprint)
{
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // A record whose fingerprint is not a string can never match and is passed over.
        const Json &held = json::member(*it, "fingerprint");
        if (held.is_string() && json::toQString(held) == fingerprint)
            return QString::fromStdString(it.key());
    }
    return std::nullopt;
}

// A member of another type reads as an empty string, so the retry check in submitToBot can compare
// it with an id without testing the type first.
QString stringMember(const Json &record, const char *key)
{
    const Json &value = json::member(record, key);
    return value.is_string() ? json::toQString(value) : QString();
}

using home_tasks::failureMessage;
using home_tasks::ignoringFailure;

} // namespace

// Resolves the selected id against the store's current bots. The result is null without a store,
// without a selection, or when the selected bot is no longer in the store.
BotPtr OrvoHomeState::workspaceBot() const
{
    if (!m_inputs.store || !selection.selectedBotId)
        return nullptr;
    for (const BotPtr &bot : m_inputs.store->data()->bots) {
        if (bot->id == *selection.selectedBotId)
            return bot;
    }
    return nullptr;
}

// The bots of the selected conversation, in the conversation's order and not the store's. Ids with
// no stored bot are dropped: botIds b2, b9, b1 with only b1 and b2 stored give b2, b1. Without a
// conversation the workspace bot stands in, if there is one.
QList<BotPtr> OrvoHomeState::activeBots() const
{
    if (!m_inputs.store)
        return {};
    const ConversationPtr conversation =
        m_inputs.store->conversationById(selection.selectedConversationId);
    if (!conversation) {
        const BotPtr bot = workspaceBot();
        return bot ? QList<BotPtr>{bot} : QList<BotPtr>{};
    }
    const QList<BotPtr> stored = m_inputs.store->data()->bots;
    QList<BotPtr> active;
    for (const QString &id : conversation->botIds) {
        const auto found = std::find_if(stored.cbegin(), stored.cend(),
                                        [&id](const BotPtr &bot) { return bot->id == id; });
        if (found != stored.cend())
            active.append(*found);
    }
    return active;
}

// The chosen recipient counts only while it is among the active bots; a choice left over from
// another conversation falls back to the first active bot. Null means that there is nobody to send
// to.
BotPtr OrvoHomeState::recipient() const
{
    const QList<BotPtr> active = activeBots();
    for (const BotPtr &bot : active) {
        if (bot->id == selection.selectedRecipientId)
            return bot;
    }
    return active.isEmpty() ? nullptr : active.first();
}

// Looks through all conversations, not just the selected one, and quotes the first match. An
// unknown id gives no quote, yet submitToBot still sends the reply id to the server.
std::optional<ChatReplyRef> OrvoHomeState::replyRefFor(const QString &messageId) const
{
    if (!m_inputs.store)
        return std::nullopt;
    // Holding the shared pointer keeps the data alive while the references taken from it below are
    // in use.
    const std::shared_ptr<const OrvoData> data = m_inputs.store->data();
    for (const ConversationPtr &conversation : data->conversations) {
        // The list's kept id hashes find the message without visiting the others.
        const qsizetype at = conversation->messages.indexOf(messageId);
        if (at < 0)
            continue;
        const ChatMessage &message = *conversation->messages.at(at);
        QString author = QStringLiteral("Teammate");
        if (message.role == MessageRole::user) {
            author = QStringLiteral("You");
        } else if (message.botId) {
            // The id stands in as the author until a stored bot supplies its name, so a message
            // from a bot that is no longer stored still gets one. "Teammate" is left for messages
            // that carry no bot id.
            author = *message.botId;
            for (const BotPtr &bot : data->bots) {
                if (bot->id == *message.botId)
                    author = bot->name;
            }
        }
        return ChatReplyRef::quoting(message, author);
    }
    return std::nullopt;
}

void OrvoHomeState::showSubmitNotice(const QString &conversationId, const QString &text,
                                     const SessionGuard &guard)
{
    // Callers reach this after awaits, when the home may have moved to another session; the notice
    // is then dropped.
    if (!guard() || !sessionIsActive())
        return;
    rebuild([&] { conversations.conversationNotices.insert(conversationId, text); });
}

// Sends to the recipients one after another, each awaited before the next begins. A bot that fails
// does not stop the rest: if the second of three fails, the third still gets the message and the
// result is false. True means that each recipient's run was accepted and recorded.
QCoro::Task<bool> OrvoHomeState::sendMessage(QString text, QStringList attachmentIds,
                                             std::optional<QString> replyTo)
{
    const ConversationPtr conversation =
        m_inputs.store ? m_inputs.store->conversationById(selection.selectedConversationId)
                       : nullptr;
    if (!conversation || !session.agentRunsAvailable)
        co_return false;
    // Taken before the first await, so that the later checks compare against the session in which
    // the send began.
    const SessionGuard guard = captureSessionGuard();

    QList<BotPtr> recipients;
    // With fewer than two bots the send goes to recipient() alone; a group sends to each active
    // bot.
    if (conversation->botIds.size() < 2) {
        if (const BotPtr bot = recipient())
            recipients.append(bot);
    } else {
        recipients = activeBots();
    }
    // A run that needs reconciliation blocks the whole send if it belongs to one of the
    // recipients. Such runs of other bots do not matter.
    const auto awaitsReview = [&](const AgentRun &run) {
        return run.needsReconciliation() &&
               std::any_of(recipients.cbegin(), recipients.cend(),
                           [&run](const BotPtr &bot) { return bot->id == run.botId; });
    };
    // sendingConversationId doubles as a lock over all conversations. No await lies between this
    // test and the assignment below, so a second call on the same thread finds it set and returns
    // false.
    if (recipients.isEmpty() || runs.sendingConversationId ||
        std::any_of(runs.runs.cbegin(), runs.runs.cend(), awaitsReview))
        co_return false;

    const QString conversationId = conversation->id;
    rebuild([&] {
        conversations.conversationNotices.remove(conversationId);
        runs.sendingConversationId = conversationId;
        runs.sendingBotId = recipients.first()->id;
        refreshPresenceInactiveSince(recipients.first()->id);
    });

    // Kept apart because they end differently: visitedAll turns false when the loop stops early,
    // allConfirmed when a bot fails and the loop goes on.
    bool visitedAll = true;
    bool allConfirmed = true;
    std::exception_ptr escaped;
    bool firstBot = true;
    try {
        for (const BotPtr &bot : recipients) {
            // The guard also says that the view is mounted and the registry open.
            if (!guard()) {
                visitedAll = false;
                break;
            }
            // The first bot's values were set just above, with nothing awaited since: building
            // the whole view again for them would show the same.
            if (!std::exchange(firstBot, false)) {
                // confirmSubmission clears both ids once a bot's run is accepted, so they have to
                // be set again for the next one.
                rebuild([&] {
                    runs.sendingConversationId = conversationId;
                    runs.sendingBotId = bot->id;
                    refreshPresenceInactiveSince(bot->id);
                });
            }
            QCoro::Task<bool> submitting =
                submitToBot(bot, conversation, text, attachmentIds, replyTo);
            if (!co_await std::move(submitting)) {
                allConfirmed = false;
                if (!guard()) {
                    visitedAll = false;
                    break;
                }
            }
        }
    } catch (...) {
        // Held back until the sending state below is cleared. Leaving at once would keep
        // sendingConversationId set, and each later send would be refused.
        escaped = std::current_exception();
    }
    // After an accepted last bot the ids are already clear and this is skipped; it matters when
    // the last submission failed or threw. Comparing the id leaves a send of another conversation
    // alone.
    if (guard() && runs.sendingConversationId == conversationId) {
        rebuild([&] {
            runs.sendingConversationId.reset();
            runs.sendingBotId.reset();
            for (const BotPtr &bot : recipients)
                refreshPresenceInactiveSince(bot->id, true);
        });
    }
    if (escaped)
        std::rethrow_exception(escaped);
    co_return visitedAll &&allConfirmed;
}

// Sends to one bot in a fixed order: save the record, show the copy, submit the run, confirm it.
// Nothing reaches the server before both local writes have succeeded. The arguments are taken by
// value because the coroutine uses them after its awaits, when the caller's own may be gone.
QCoro::Task<bool> OrvoHomeState::submitToBot(BotPtr bot, ConversationPtr conversation, QString text,
                                             QStringList attachmentIds,
                                             std::optional<QString> replyTo, SubmitOptions options)
{
    const SessionGuard guard = captureSessionGuard();
    const QString localId = conversation->id;
    const auto workspace = conversations.workspaces.constFind(bot->id);
    if (workspace == conversations.workspaces.cend()) {
        showSubmitNotice(localId, kWorkspaceMissing, guard);
        co_return false;
    }
    // Copied out before the first await, since the map may change during one and leave the
    // iterator invalid.
    const QString serverConversationId = workspace->conversationId;

    // A restored context is already JSON and wins over a live one. It also enters the fingerprint,
    // so the same text with another context counts as a new send.
    std::optional<Json> context;
    if (options.restoredContext)
        context = *options.restoredContext;
    else if (options.context)
        context = options.context->toJson();

    // Both shared pointers are held by the coroutine, so the stores outlive its awaits even if the
    // home's inputs change.
    const std::shared_ptr<AppStore> store = m_inputs.store;
    const std::shared_ptr<ChatRecoveryStore> recovery = store ? store->chatRecovery() : nullptr;
    if (!recovery) {
        const std::optional<QString> openError = store ? store->chatRecoveryError() : std::nullopt;
        showSubmitNotice(localId, openError.value_or(kSavedSendsUnavailable), guard);
        co_return false;
    }

    const QString fingerprint =
        sendFingerprint(bot->id, serverConversationId, attachmentIds, text, replyTo, context);
    const Json pending = recovery->pending();
    QString nonce;
    // The nonce comes from the retry, else from a saved record with the same fingerprint, else
    // from memory, else it is new. If "ok" fails after being saved under c1, sending "ok" again
    // finds c1. Once c1 is confirmed, its record and memory entry are gone, so the next "ok" asks
    // for a new nonce.
    if (options.retryNonce) {
        nonce = *options.retryNonce;
    } else if (const std::optional<QString> saved = nonceWithFingerprint(pending, fingerprint)) {
        nonce = *saved;
    } else {
        // Remembered in memory as well, so that a try whose record could not be written keeps its
        // nonce for the next one.
        if (!conversations.sendNonces.contains(fingerprint))
            conversations.sendNonces.insert(fingerprint,
                                            store->createId(QStringLiteral("client-nonce")));
        nonce = conversations.sendNonces.value(fingerprint);
    }

    const std::string nonceKey = nonce.toStdString();
    const bool hasRecord = pending.contains(nonceKey);
    // A retry may only continue a record of this bot and this server conversation. hasRecord is
    // tested first, so the lookups run only on a key that is there.
    if (options.retryNonce &&
        (!hasRecord || stringMember(pending[nonceKey], "bot_id") != bot->id ||
         stringMember(pending[nonceKey], "conversation_id") != serverConversationId)) {
        showSubmitNotice(localId, kOtherConversation, guard);
        co_return false;
    }
    // An existing record is written back as it was, which keeps the created_at of the first try.
    Json record = hasRecord
                      ? pending[nonceKey]
                      : pendingSendRecord(bot->id, serverConversationId, localId, fingerprint, text,
                                          attachmentIds, replyTo, context, clock().now());
    QCoro::Task<bool> writing = home_tasks::succeeded(
        recovery->putPending(nonce, std::move(record)), "writing a send ahead; it is not sent");
    const bool saved = co_await std::move(writing);
    if (!guard())
        co_return false;
    if (!saved) {
        showSubmitNotice(localId, kNotSaved, guard);
        co_return false;
    }

    ChatMessage optimistic;
    optimistic.id = pendingMessageId(nonce);
    optimistic.role = MessageRole::user;
    optimistic.content = text;
    optimistic.createdAt = clock().nowLocal();
    optimistic.botId = bot->id;
    optimistic.receipt = MessageReceipt::sent;
    // The quote is for display only; the submission below carries the plain reply id.
    if (replyTo)
        optimistic.replyTo = replyRefFor(*replyTo);
    if (options.context && !options.restoredContext)
        optimistic.contextLabel = options.context->label();
    // A failed local write leaves nothing shown and nothing sent; the saved record is harmless,
    // as a resend reuses its nonce.
    QCoro::Task<bool> showing =
        home_tasks::succeeded(store->upsertMessage(localId, optimistic, guard),
                              "showing a send before it is submitted; it is not sent");
    const bool shown = co_await std::move(showing);
    if (!guard())
        co_return false;
    if (!shown) {
        showSubmitNotice(localId, kNotSaved, guard);
        co_return false;
    }

    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // cleanup runs after the block.
    std::exception_ptr failure;
    try {
        // The lambda owns copies of its values and does not depend on this coroutine's locals.
        QCoro::Task<AgentRun> submitting =
            withControlPlane<AgentRun>([botId = bot->id, attachmentIds, nonce, serverConversationId,
                                        text, replyTo, context](ControlPlaneGateway &gateway) {
                return gateway.runs().submitRun(botId, attachmentIds, nonce, serverConversationId,
                                                text, replyTo, context);
            });
        const AgentRun run = co_await std::move(submitting);
        // Accepted by the server, but the home may have closed meanwhile: the record and the
        // shown copy stay as they are.
        if (!guard())
            co_return false;
        QCoro::Task<bool> confirming =
            confirmSubmission(bot, localId, nonce, optimistic, run, recovery, guard);
        co_return co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard())
        co_return false;
    // Only the shown copy goes. The write-ahead record and the nonce stay, because the server may
    // have accepted the run before the failure; an identical send then carries the same nonce.
    QCoro::Task<> removing =
        ignoringFailure(home_tasks::removeMessagesWithId(store, optimistic.id, guard),
                        "removing the shown copy of a send that was not confirmed");
    co_await std::move(removing);
    if (!guard())
        co_return false;
    showSubmitNotice(localId, failureMessage(failure, kNotConfirmed) + kNotResent, guard);
    co_return false;
}

// Turns an accepted run into local state: registers the run, forgets the saved record and its
// nonce, swaps the shown copy for the final message, then clears the sending state. The guard is
// the one submitToBot took at its start, so it covers the whole submission.
QCoro::Task<bool> OrvoHomeState::confirmSubmission(BotPtr bot, QString conversationId,
                                                   QString nonce, ChatMessage optimistic,
                                                   AgentRun run,
                                                   std::shared_ptr<ChatRecoveryStore> recovery,
                                                   SessionGuard guard)
{
    if (!guard() || !sessionIsActive())
        co_return false;
    // Known at once: should a local write below fail, polling still finds the accepted run.
    rebuild([&] {
        runs.runs.insert(run.id, run);
        conversations.runConversations.insert(run.id, conversationId);
        runs.chatStateLoadedBots.insert(bot->id);
    });

    const std::shared_ptr<AppStore> store = m_inputs.store;
    QCoro::Task<> forgetting = recovery->removePending(nonce);
    co_await std::move(forgetting);
    if (!guard())
        co_return false;
    // Matched by value, as the fingerprint is not passed in. With the entry gone, the same text
    // sent again is a new message and not a resend.
    for (auto it = conversations.sendNonces.begin(); it != conversations.sendNonces.end();) {
        if (it.value() == nonce)
            it = conversations.sendNonces.erase(it);
        else
            ++it;
    }

    ChatMessage confirmed;
    // The id now follows the run: run r7 gives "run:r7:user".
    confirmed.id = QStringLiteral("run:") + run.id + QStringLiteral(":user");
    confirmed.role = MessageRole::user;
    confirmed.content = optimistic.content;
    // The time comes from the run and replaces the local clock's time on the shown copy; the
    // content, quote and label carry over.
    confirmed.createdAt = run.createdAt;
    confirmed.botId = optimistic.botId;
    confirmed.receipt = MessageReceipt::queued;
    confirmed.replyTo = optimistic.replyTo;
    confirmed.contextLabel = optimistic.contextLabel;
    QCoro::Task<> replacing =
        store->replacePendingMessage(conversationId, optimistic.id, confirmed, guard);
    co_await std::move(replacing);
    if (!guard())
        co_return false;

    rebuild([&] {
        runs.chatStateLoadedBots.insert(bot->id);
        // Cleared only while this bot is still the one being sent to. In a group send, sendMessage
        // sets both ids again for the next bot.
        if (runs.sendingBotId == bot->id) {
            runs.sendingBotId.reset();
            runs.sendingConversationId.reset();
        }
        refreshPresenceInactiveSince(bot->id, true);
    });
    // Detached, so the result does not wait for the synchronisation: true says that the run was
    // accepted and recorded here, not that the bot has answered.
    home_tasks::detach(syncRun(run.id), "synchronising a run just submitted");
    co_return true;
}

} // namespace orvo
