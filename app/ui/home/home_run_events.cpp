// The run-event interpreter: what each event of a run writes into its local conversation, the
// run's open question and held research cards, receipts, and the notification of a new reply;
// and the loop that applies a page of events in slices.
#include "ui/home/home_state.h"

#include "core/event_loop_turn.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "core/text.h"
#include "models/chat/run_event_labels.h"
#include "services/chat/chat_feed_store.h"
#include "services/control_plane/runs/run_progress.h"
#include "services/notifications/orvo_notifications.h"
#include "services/store/app_store.h"
#include "ui/home/home_tasks.h"

#include <algorithm>
#include <exception>

namespace orvo {
namespace {

const QString kAttachmentMarker = QStringLiteral(":assistant-attachment:");

// What one event asks to be written, and how the write counts towards the unread marks.
struct Interpretation {
    std::optional<ChatMessage> message;
    // Set when the message's content is still to be read from this event data's "content".
    std::shared_ptr<const Json> contentFrom;
    bool markUnread = false;
    std::optional<QString> unreadMarkerId;
    bool allowExistingUnreadMarker = false;
};

QString runMessageId(const QString &runId, const QString &leaf)
{
    return QStringLiteral("run:") + runId + QLatin1Char(':') + leaf;
}

const Json &field(const AgentRunEvent &event, const char *key)
{
    return json::member(event.data(), key);
}

std::optional<QString> textField(const AgentRunEvent &event, const char *key)
{
    return json::stringOrNone(field(event, key));
}

QString contentOf(const Json &data)
{
    return json::toQString(json::member(data, "content"));
}

// Text that is not empty once read, found without reading a long text: only an empty or a very
// short text (a byte-order mark alone) can read as empty.
bool isNonEmptyText(const Json &value)
{
    if (!value.is_string())
        return false;
    const std::string &bytes = value.get_ref<const std::string &>();
    return !bytes.empty() && (bytes.size() > 3 || !json::toQString(value).isEmpty());
}

// The part every message of the interpreter shares: the event's time and the run's bot.
ChatMessage baseMessage(const AgentRun &run, const AgentRunEvent &event, QString id,
                        MessageRole role, QString content)
{
    ChatMessage message;
    message.id = std::move(id);
    message.role = role;
    message.content = std::move(content);
    message.createdAt = event.createdAt;
    message.botId = run.botId;
    return message;
}

ChatMessage statusLine(const AgentRun &run, const AgentRunEvent &event, const QString &content,
                       const QString &label)
{
    ChatMessage line = baseMessage(run, event, runMessageId(run.id, QStringLiteral("status")),
                                   MessageRole::system, content);
    line.statusLabel = label;
    return line;
}

// A file of a run event, when its id is text and its name non-empty text.
std::optional<ChatAttachmentRef> attachmentFrom(const Json &entry, const QString &fallbackBotId,
                                                bool ownBotId)
{
    const std::optional<QString> id = json::stringOrNone(json::member(entry, "id"));
    const std::optional<QString> filename = json::stringOrNone(json::member(entry, "filename"));
    if (!id || !filename || filename->isEmpty())
        return std::nullopt;
    ChatAttachmentRef attachment;
    attachment.id = *id;
    attachment.filename = *filename;
    attachment.sizeBytes = json::toInt64(json::member(entry, "size_bytes")).value_or(0);
    attachment.sha256 = json::stringOrNone(json::member(entry, "sha256")).value_or(QString());
    attachment.botId = fallbackBotId;
    if (ownBotId)
        if (const auto botId = json::stringOrNone(json::member(entry, "bot_id")))
            attachment.botId = *botId;
    return attachment;
}

// Found through the list's id hashes, without visiting the messages of a long conversation.
ChatMessagePtr findMessage(const ConversationPtr &conversation, const QString &id)
{
    if (!conversation)
        return nullptr;
    const qsizetype at = conversation->messages.indexOf(id);
    return at < 0 ? nullptr : conversation->messages[at];
}

bool isRunAssistantMessage(const ChatMessage &message, const QString &runId)
{
    return message.role == MessageRole::assistant &&
           (message.runId == runId || message.id.startsWith(runMessageId(runId, QString())));
}

bool holdsAttachment(const ChatMessage &message, const QString &attachmentId)
{
    return std::any_of(message.attachments.cbegin(), message.attachments.cend(),
                       [&](const ChatAttachmentRef &held) { return held.id == attachmentId; });
}

// The progress line is always dated just after the run's start, so it is found by its time
// without walking a long conversation for every event of a finished run.
bool holdsProgressLine(const ConversationPtr &conversation, const AgentRun &run)
{
    if (!conversation)
        return false;
    const QString id = runProgressId(run.id);
    const Instant at = run.createdAt.addMicros(1);
    const auto &messages = conversation->messages;
    auto it = std::lower_bound(
        messages.cbegin(), messages.cend(), at,
        [](const ChatMessagePtr &m, const Instant &time) { return m->createdAt.isBefore(time); });
    for (; it != messages.cend() && !(*it)->createdAt.isAfter(at); ++it) {
        if ((*it)->id == id)
            return true;
    }
    return false;
}

QString botName(const AppStore *store, const QString &botId, const QString &fallback)
{
    if (store) {
        for (const BotPtr &bot : store->data()->bots) {
            if (bot->id == botId)
                return bot->name;
        }
    }
    return fallback;
}

// "user_message": the user's message of the run as the server saw it.
std::optional<ChatMessage> userMessage(const AgentRun &run, const AgentRunEvent &event)
{
    const std::optional<QString> content = textField(event, "content");
    if (!content)
        return std::nullopt;
    const Json &origin = field(event, "origin");
    const std::optional<QString> kind =
        origin.is_object() ? json::stringOrNone(json::member(origin, "kind")) : std::nullopt;

    ChatMessage message = baseMessage(run, event, runMessageId(run.id, QStringLiteral("user")),
                                      MessageRole::user, *content);
    const Json &attachments = field(event, "attachments");
    if (attachments.is_array()) {
        for (const Json &entry : attachments) {
            if (const auto attachment = attachmentFrom(entry, run.botId, /*ownBotId=*/false))
                message.attachments.append(*attachment);
        }
    }

    const bool noOrigin = origin.is_null();
    bool keepReplyAndContext = false;
    bool addressableDefault = false;
    if (kind == u"auto_continuation" || (noOrigin && isContinuationPrompt(*content))) {
        message.role = MessageRole::system;
        message.content = QStringLiteral("Continuing automatically");
        message.systemLine = true;
        message.addressable = false;
    } else if (noOrigin) {
        keepReplyAndContext = true;
        addressableDefault = true;
    } else if (kind == u"forwarded_message") {
        const QString source = safePeerLabel(json::member(origin, "source_name"));
        message.statusLabel = QStringLiteral("Forwarded from ") + source;
        message.forwardedFrom = source;
        keepReplyAndContext = true;
        addressableDefault = true;
    } else if (kind == u"peer_delegation") {
        message.role = MessageRole::system;
        message.statusLabel = QStringLiteral("Task delegated by ") +
                              safePeerLabel(json::member(origin, "sender_name"));
        message.addressable = false;
    } else if (kind == u"call_report") {
        message.role = MessageRole::system;
        message.content = safeCallReportSummary(json::member(origin, "summary"));
        message.statusLabel = QStringLiteral("Phone call report");
        message.addressable = false;
    } else if (kind == u"research_report") {
        message.role = MessageRole::system;
        message.statusLabel = QStringLiteral("Research");
        message.addressable = false;
    }
    if (!message.addressable)
        message.addressable = event.addressable.value_or(addressableDefault);
    if (keepReplyAndContext) {
        message.replyTo = ChatReplyRef::fromJson(field(event, "reply_to"));
        if (const auto context = ChatContextRef::fromJson(field(event, "context")))
            message.contextLabel = context->label();
    }
    message.receipt = *message.addressable ? MessageReceipt::queued : MessageReceipt::none;
    return message;
}

// "peer_handoff_result": the line about the outcome of a task handed to another bot.
ChatMessage handoffResult(const AgentRun &run, const AgentRunEvent &event, const QString &handoff)
{
    const Json &name = field(event, "recipient_name");
    const QString label = safePeerLabel(name.is_null() ? field(event, "recipient_bot_id") : name);
    const std::optional<QString> status = textField(event, "status");
    const QString result = text::trimmed(textField(event, "result").value_or(QString()));
    const QString humanized = humanizePeerStatus(status.value_or(QString()));
    const QString taskLabel = QStringLiteral("Delegated task · ");

    QString content;
    QString statusLabel = taskLabel + humanized;
    if (status == u"unknown") {
        content = QStringLiteral("The outcome of the delegated task to ") + label +
                  QStringLiteral(" is unknown. It was not retried.");
        statusLabel = QStringLiteral("Outcome unknown");
    } else if (!result.isEmpty()) {
        content = QStringLiteral("Result from ") + label + QStringLiteral(":\n") + result;
    } else if (status == u"completed") {
        content = QStringLiteral("The delegated task to ") + label + QStringLiteral(" completed.");
    } else if (status == u"cancelled") {
        content =
            QStringLiteral("The delegated task to ") + label + QStringLiteral(" was cancelled.");
    } else {
        content =
            QStringLiteral("The delegated task to ") + label + QStringLiteral(" did not complete.");
    }
    if (!status)
        statusLabel = QStringLiteral("Delegated task result");
    ChatMessage line = baseMessage(
        run, event,
        runMessageId(run.id, QStringLiteral("handoff:") + handoff + QStringLiteral(":result")),
        MessageRole::system, content);
    line.statusLabel = statusLabel;
    line.error = status == u"failed" || status == u"needs_reconciliation";
    return line;
}

QString runFailedContent(const std::optional<QString> &code)
{
    if (code == u"account_usage_limit")
        return QStringLiteral("Monthly token limit reached. Open Settings → Usage & limits to "
                              "increase or clear the limit, or wait for the next UTC month.");
    if (code == u"usage_storage_unavailable")
        return QStringLiteral("Orvo could not verify or save model usage. This run stopped; "
                              "review Usage & limits before trying again.");
    if (code == u"usage_run_unavailable")
        return QStringLiteral("This run is no longer authorized to use a model. Refresh the "
                              "conversation to see its current status.");
    return QStringLiteral("Orvo could not complete this run. You can try again.");
}

bool endsRun(const QString &eventType)
{
    return eventType == u"run_completed" || eventType == u"run_failed" ||
           eventType == u"run_cancelled";
}

bool keepsDecorations(const UpsertMessageOptions &options)
{
    using Merge = ChatMessage (*)(const ChatMessage &, const ChatMessage &);
    const Merge *merge = options.merge.target<Merge>();
    return merge && *merge == &keepChatDecorations;
}

// Whether an update may wait for the slice's later updates of the same message: only where
// applying them one by one gives what applying their fold once gives. So it updates a stored
// message of a conversation in creation order without moving it earlier (the message then ends
// where the one-by-one moves would leave it), sets no unread mark, and has no receipt (the merge
// keeps the higher of two present receipts, so a fold could lose one); user messages (one may
// name the chat), alerts and research cards (their merges look at what is stored) and file
// messages (the store folds them into the reply) never wait.
bool mayHold(const ChatMessage &message, const UpsertMessageOptions &options,
             const Conversation &conversation, const Instant &currentTime)
{
    if (message.role == MessageRole::user || message.receipt != MessageReceipt::none ||
        message.alert || message.research || ChatMessageList::isRunAttachmentMessage(message))
        return false;
    if ((options.merge && !keepsDecorations(options)) || message.createdAt.isBefore(currentTime) ||
        !conversation.messages.isOrderedByCreatedAt())
        return false;
    if (options.markUnread) {
        const bool counts = options.allowExistingUnreadMarker ||
                            (options.unreadMarkerId && *options.unreadMarkerId != message.id);
        if (counts &&
            !conversation.unreadMessageIds.contains(options.unreadMarkerId.value_or(message.id)))
            return false;
    }
    return true;
}

} // namespace

// The updates of stored messages that a slice of a run-event page holds back: a streamed reply,
// the progress line and the files joining the reply are updated by event after event, and
// each reaches the store once per slice as the fold of its updates. A slice runs without giving
// the event loop a turn, so nothing but the interpreter reads the store meanwhile, and it reads
// through runMessage().
struct RunWriteHold {
    struct Entry {
        ChatMessage message;
        bool keepDecorations = false; // the store merges it into its copy (keepChatDecorations)
        std::shared_ptr<const Json> contentFrom; // as Interpretation::contentFrom

        // The message with its content read.
        ChatMessage &read()
        {
            if (contentFrom)
                message.content = contentOf(*std::exchange(contentFrom, nullptr));
            return message;
        }
    };

    QString conversationId;
    SessionGuard guard;
    std::vector<Entry> entries; // in the order first held
    bool rebuild = false;
    // The stored messages the page looked up, found in `lookedIn`: the events of a slice ask for
    // the same few (the reply, the progress line) again and again, mostly while the conversation
    // stays the same object, and a search of a long conversation visits all its chunks.
    ConversationPtr lookedIn;
    std::vector<std::pair<QString, ChatMessagePtr>> lookedUp;

    Entry *find(const QString &id)
    {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry &entry) { return entry.message.id == id; });
        return found == entries.end() ? nullptr : &*found;
    }

    // The stored message with `id`, none when `conversation` holds none.
    ChatMessagePtr stored(const ConversationPtr &conversation, const QString &id)
    {
        if (conversation != lookedIn) {
            lookedIn = conversation;
            lookedUp.clear();
        }
        for (const auto &[known, message] : lookedUp) {
            if (known == id)
                return message;
        }
        ChatMessagePtr message = findMessage(conversation, id);
        lookedUp.emplace_back(id, message);
        return message;
    }

    // Holds the update, folded into the one held before it; false when it has to reach the store
    // now.
    bool hold(const AppStore &store, const ChatMessage &message,
              const UpsertMessageOptions &options, const std::shared_ptr<const Json> &contentFrom)
    {
        const ConversationPtr conversation = store.conversationById(conversationId);
        Entry *held = find(message.id);
        const ChatMessagePtr stored = held ? nullptr : this->stored(conversation, message.id);
        if (!conversation || (!held && !stored) ||
            !mayHold(message, options, *conversation,
                     held ? held->message.createdAt : stored->createdAt))
            return false;
        const bool decorated = keepsDecorations(options);
        if (!held) {
            entries.push_back({message, decorated, contentFrom});
        } else if (decorated) {
            // The merge is associative for what may be held, so the store's merge of the fold
            // equals its merges one by one. Its content is the later one's.
            held->message = keepChatDecorations(held->message, message);
            held->contentFrom = contentFrom;
        } else {
            *held = {message, false, contentFrom};
        }
        return true;
    }
};

QCoro::Task<> OrvoHomeState::applyRunEvents(AgentRun run, QString conversationId,
                                            QList<AgentRunEvent> events, SessionGuard guard,
                                            bool historical)
{
    // Each event's changes take effect in the store's memory at once; their writes reach the disk
    // while the next events apply, so that a page of events costs a few writes of the account
    // file instead of one or two per event. They are all awaited before this returns; when one
    // fails, the marks the page raised fall back, so that its events are applied again. Within a
    // slice, updates that later events of the slice update again wait for them (RunWriteHold),
    // and so do the rebuilds the events ask for, until the slice ends.
    constexpr int kEventsPerSlice = 32;
    std::vector<QCoro::Task<>> writes;
    RunWriteHold hold{conversationId, guard, {}, false, {}, {}};
    const auto releaseHeld = [this, &writes, &hold] {
        std::vector<QCoro::Task<>> *const outerWrites =
            std::exchange(m_deferredStoreWrites, &writes);
        RunWriteHold *const outerHold = std::exchange(m_runWriteHold, &hold);
        releaseHeldRunWrites();
        m_deferredStoreWrites = outerWrites;
        m_runWriteHold = outerHold;
    };
    const bool hadMark = conversations.runEventSeqs.contains(run.id);
    const std::int64_t markBefore = conversations.runEventSeqs.value(run.id, 0);
    std::optional<std::int64_t> markSet;
    std::exception_ptr failure;
    int inSlice = 0;
    // The session can end only while the page waits (a sign-out runs in a turn of its own): it is
    // asked again only after a wait.
    bool waited = true;
    for (const AgentRunEvent &event : events) {
        if (std::exchange(waited, false) && !guard())
            break;
        if (event.seq <= conversations.runEventSeqs.value(run.id, 0))
            continue;
        const bool endsSlice = inSlice + 1 == kEventsPerSlice;
        const std::size_t writesBefore = writes.size();
        std::vector<QCoro::Task<>> *const outer = std::exchange(m_deferredStoreWrites, &writes);
        RunWriteHold *const outerHold = std::exchange(m_runWriteHold, &hold);
        QCoro::Task<> applying = applyRunEvent(run, conversationId, event, guard, historical);
        m_deferredStoreWrites = outer;
        m_runWriteHold = outerHold;
        // An event that waits for something finishes after other work had its turn: what the
        // slice holds goes to the store first.
        waited = !applying.isReady();
        if (endsSlice || waited)
            releaseHeld();
        try {
            co_await std::move(applying);
            // A change that could not even apply has failed already: stop as an awaited write
            // would have.
            for (std::size_t i = writesBefore; i < writes.size();) {
                if (!writes[i].isReady()) {
                    ++i;
                    continue;
                }
                const QCoro::Task<> &done = writes[i];
                co_await done;
                writes.erase(writes.begin() + static_cast<std::ptrdiff_t>(i));
            }
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        if (waited && !guard())
            break;
        // A slower synchronisation of the same run may finish after a faster one: the mark only
        // rises.
        std::int64_t &mark = conversations.runEventSeqs[run.id];
        mark = std::max(mark, event.seq);
        markSet = mark;
        // Let the window draw between slices of a long page.
        if (endsSlice) {
            inSlice = 0;
            co_await nextEventLoopTurn();
            waited = true;
        } else {
            ++inSlice;
        }
    }
    // What the events before a failure wrote reaches the store as it would have one by one.
    releaseHeld();
    for (const QCoro::Task<> &writing : writes) {
        try {
            co_await writing;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (!failure)
        co_return;
    if (guard() && markSet && conversations.runEventSeqs.value(run.id, 0) == *markSet) {
        if (hadMark)
            conversations.runEventSeqs[run.id] = markBefore;
        else
            conversations.runEventSeqs.remove(run.id);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> OrvoHomeState::applyRunEvent(AgentRun run, QString conversationId,
                                           AgentRunEvent event, SessionGuard guard, bool historical)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    const QString &type = event.eventType;

    // 1. The progress line follows the run's current status.
    if (std::optional<ChatMessage> progress = runProgressMessage(run, event)) {
        QCoro::Task<> writing = writeRunMessage(conversationId, std::move(*progress), {}, guard);
        co_await std::move(writing);
    } else if (runProgressFinished(run, event) &&
               holdsProgressLine(store->conversationById(conversationId), run)) {
        releaseHeldRunWrites();
        QCoro::Task<> removing =
            storeWrite(home_tasks::removeMessagesWithId(store, runProgressId(run.id), guard));
        co_await std::move(removing);
    }
    if (!guard())
        co_return;

    // 3. What the event says.
    const ConversationPtr conversation = store->conversationById(conversationId);
    const bool viewing = isViewingConversation(conversationId);
    Interpretation result;
    bool notifyReply = false;
    std::optional<QString> replyText;
    bool dropsEarlierFiles = false;
    QStringList earlierIds; // the run's file messages that the new one takes over

    if (type == u"user_message") {
        result.message = userMessage(run, event);
    } else if (type == u"assistant_message") {
        if (isNonEmptyText(field(event, "content"))) {
            ChatMessage reply =
                baseMessage(run, event, runMessageId(run.id, QStringLiteral("assistant")),
                            MessageRole::assistant, QString());
            reply.runId = run.id;
            reply.addressable = event.addressable.value_or(false);
            std::optional<QList<ChatAttachmentRef>> earlierFiles =
                runMessageFiles(conversationId, reply.id);
            notifyReply = !historical && !earlierFiles;
            // The event carries only the text: files that joined the reply after it was first
            // written stay with it, or the next streamed state would drop them.
            if (earlierFiles)
                reply.attachments = std::move(*earlierFiles);
            // A streamed reply's text grows with every event, and most of its states are
            // replaced within their slice: the text is read once it is needed.
            if (notifyReply) {
                reply.content = contentOf(event.data());
                replyText = reply.content;
            } else {
                result.contentFrom = event.dataJson;
            }
            result.message = std::move(reply);
            result.markUnread = !viewing;
            result.unreadMarkerId = result.message->id;
        }
    } else if (type == u"assistant_attachment") {
        const std::optional<ChatAttachmentRef> attachment =
            attachmentFrom(event.data(), run.botId, /*ownBotId=*/true);
        bool known = false;
        ChatMessagePtr reply;
        std::shared_ptr<const Json> replyContent;
        QList<ChatAttachmentRef> earlier;
        if (attachment && conversation) {
            // The run's assistant messages are its reply and its file messages; the list counts
            // the file messages per chunk, so neither search walks the whole conversation.
            // A file joining a held streamed reply leaves its text to be read once, as the reply
            // reaches the store.
            reply = runMessage(conversationId, runMessageId(run.id, QStringLiteral("assistant")),
                               &replyContent);
            if (reply && !isRunAssistantMessage(*reply, run.id))
                reply = nullptr;
            known = reply && holdsAttachment(*reply, attachment->id);
            for (const qsizetype i : conversation->messages.runAttachmentMessageIndices()) {
                const ChatMessagePtr &message = conversation->messages[i];
                if (!isRunAssistantMessage(*message, run.id))
                    continue;
                known = known || holdsAttachment(*message, attachment->id);
                earlier.append(message->attachments);
                earlierIds.append(message->id);
            }
        }
        if (attachment && !known) {
            if (reply) {
                ChatMessage::Changes changes;
                changes.attachments = reply->attachments + QList<ChatAttachmentRef>{*attachment};
                result.message = reply->copyWith(changes);
                result.contentFrom = replyContent;
            } else {
                ChatMessage shared = baseMessage(
                    run, event,
                    runMessageId(run.id, kAttachmentMarker.mid(1) + QString::number(event.seq)),
                    MessageRole::assistant, QStringLiteral("Shared a file"));
                shared.botId = attachment->botId;
                shared.runId = run.id;
                // One file message per run: it takes over the files shared before it.
                shared.attachments = {*attachment};
                for (const ChatAttachmentRef &file : earlier) {
                    if (!holdsAttachment(shared, file.id))
                        shared.attachments.append(file);
                }
                dropsEarlierFiles = !earlier.isEmpty();
                result.message = std::move(shared);
            }
            result.markUnread = !viewing;
            result.unreadMarkerId = runMessageId(run.id, QStringLiteral("assistant"));
            result.allowExistingUnreadMarker = true;
        }
    } else if (type == u"tool_started") {
        const std::optional<QString> callId = textField(event, "tool_call_id");
        const Json &arguments = field(event, "arguments");
        const Json &recipient = json::member(arguments, "recipient_bot_id");
        if (textField(event, "name") == u"peer_send_message" && callId && arguments.is_object() &&
            isPeerBotId(recipient))
            conversations.peerMessageCalls.insert(run.id + QLatin1Char(':') + *callId,
                                                  json::toQString(recipient));
        rebuildAfterRunEvent();
    } else if (type == u"tool_finished") {
        std::optional<QString> recipient;
        if (const std::optional<QString> callId = textField(event, "tool_call_id")) {
            const QString key = run.id + QLatin1Char(':') + *callId;
            if (conversations.peerMessageCalls.contains(key))
                recipient = conversations.peerMessageCalls.take(key);
        }
        const Json &outcome = field(event, "result");
        const Json &messageId = json::member(outcome, "message_id");
        if (recipient && outcome.is_object() &&
            json::stringOrNone(json::member(outcome, "status")) == u"sent" &&
            isPeerMessageId(messageId) &&
            json::stringOrNone(json::member(outcome, "recipient_bot_id")) == *recipient) {
            const QString peerMessageId = json::toQString(messageId).toLower();
            const QString label = safePeerLabel(json::member(outcome, "recipient_name"));
            const QString sender = botName(store.get(), run.botId, run.botId);
            ChatMessage line = baseMessage(
                run, event, runMessageId(run.id, QStringLiteral("peer-message:") + peerMessageId),
                MessageRole::system,
                sender + QStringLiteral(" sent a message to ") + label + QLatin1Char('.'));
            line.peerMessageId = peerMessageId;
            line.peerBotId = *recipient;
            line.peerBotName = label;
            line.runId = run.id;
            result.message = std::move(line);
            conversations.runsWithPeerMessages.insert(run.id);
        }
        rebuildAfterRunEvent();
    } else if (type == u"tool_failed") {
        if (const std::optional<QString> callId = textField(event, "tool_call_id"))
            conversations.peerMessageCalls.remove(run.id + QLatin1Char(':') + *callId);
        rebuildAfterRunEvent();
    } else if (type == u"peer_handoff_waiting" || type == u"peer_handoff_result") {
        const std::optional<QString> handoffId = textField(event, "handoff_id");
        const QString handoff = handoffId.value_or(QString::number(event.seq));
        if (type == u"peer_handoff_result") {
            result.message = handoffResult(run, event, handoff);
        } else {
            const QString label = safePeerLabel(field(event, "recipient_name"));
            const bool pending = textField(event, "status") == u"pending_peer";
            ChatMessage line =
                baseMessage(run, event,
                            runMessageId(run.id, QStringLiteral("handoff:") + handoff +
                                                     QStringLiteral(":waiting")),
                            MessageRole::system,
                            QStringLiteral("A task was delegated to ") + label +
                                (pending ? QStringLiteral(" and is waiting for that teammate.")
                                         : QStringLiteral(" and has been queued.")));
            line.statusLabel = pending ? QStringLiteral("Waiting for teammate")
                                       : QStringLiteral("Delegated task queued");
            result.message = std::move(line);
        }
    } else if (type == u"needs_reconciliation") {
        result.message = statusLine(
            run, event,
            QStringLiteral("The run needs review before it can continue. Check the computer "
                           "state, then start a new message when it is safe."),
            QStringLiteral("Needs review"));
    } else if (type == u"uncertain_outcome_acknowledged") {
        result.message = statusLine(
            run, event,
            QStringLiteral("You acknowledged that the previous action’s outcome is unknown. Orvo "
                           "did not retry it; this teammate can accept a new task."),
            QStringLiteral("Outcome unknown"));
    } else if (type == u"run_failed" || type == u"run_cancelled") {
        forgetPeerMessageCalls(run.id);
        const bool deliveredPeerMessage = conversations.runsWithPeerMessages.remove(run.id);
        if (!deliveredPeerMessage) {
            ChatMessage line =
                type == u"run_failed"
                    ? statusLine(run, event, runFailedContent(textField(event, "error_code")),
                                 QStringLiteral("Run failed"))
                    : statusLine(run, event, QStringLiteral("Run stopped."),
                                 QStringLiteral("Stopped"));
            line.error = type == u"run_failed";
            line.runId = run.id;
            result.message = std::move(line);
        }
    } else if (type == u"run_completed") {
        conversations.runsWithPeerMessages.remove(run.id);
        forgetPeerMessageCalls(run.id);
    } else if (type == u"human_question") {
        Json data = event.data();
        data["run_id"] = json::fromString(run.id);
        try {
            runs.runQuestions.insert(run.id, RunQuestion::fromJson(data));
        } catch (const ControlPlaneException &) {
            ignoreFailure("reading a run's question");
        }
    } else if (type == u"run_resumed") {
        runs.runQuestions.remove(run.id);
    } else if (type == u"owner_alert") {
        if (const std::optional<OwnerAlert> alert = OwnerAlert::fromJson(event.data())) {
            ChatMessage message = baseMessage(run, event, QStringLiteral("alert:") + alert->alertId,
                                              MessageRole::system, alert->plainText());
            message.runId = run.id;
            message.addressable = false;
            message.alert = *alert;
            result.message = std::move(message);
            result.markUnread = !viewing;
            result.unreadMarkerId = result.message->id;
        }
    } else if (type == u"owner_alert_status") {
        static const QStringList statuses = {
            QStringLiteral("pending"),   QStringLiteral("sent"),        QStringLiteral("failed"),
            QStringLiteral("opted_out"), QStringLiteral("unavailable"), QStringLiteral("not_used")};
        const std::optional<QString> alertId = textField(event, "alert_id");
        const std::optional<QString> sms = textField(event, "sms");
        if (alertId && sms && statuses.contains(*sms)) {
            releaseHeldRunWrites();
            const QString status = *sms;
            QCoro::Task<> rewriting = home_tasks::rewriteMessagesWithId(
                store, QStringLiteral("alert:") + *alertId,
                [status](const ChatMessage &message) -> std::optional<ChatMessage> {
                    const std::optional<OwnerAlert> changed =
                        message.alert ? message.alert->afterSmsStatus(status) : std::nullopt;
                    if (!changed)
                        return std::nullopt;
                    return message.copyWith({.alert = *changed});
                },
                guard);
            QCoro::Task<> writing = storeWrite(std::move(rewriting));
            co_await std::move(writing);
        }
    } else if (type == u"research_job") {
        const std::optional<QString> jobId = textField(event, "job_id");
        if (json::isTrue(field(event, "final")) && jobId) {
            releaseHeldRunWrites();
            conversations.researchDeliveryRuns.insert(*jobId, run.id);
            const QString runId = run.id;
            QCoro::Task<> rewriting = home_tasks::rewriteMessagesWithId(
                store, QStringLiteral("research:") + *jobId,
                [runId](const ChatMessage &message) -> std::optional<ChatMessage> {
                    if (!message.research)
                        return std::nullopt;
                    return message.copyWith({.research = message.research->withDelivery(runId)});
                },
                guard);
            QCoro::Task<> writing = storeWrite(std::move(rewriting));
            co_await std::move(writing);
        } else if (std::optional<ResearchRef> card = ResearchRef::fromEvent(event.data())) {
            if (conversations.researchDeliveryRuns.contains(card->jobId))
                card = card->withDelivery(conversations.researchDeliveryRuns.value(card->jobId));
            ChatMessage message =
                baseMessage(run, event, QStringLiteral("research:") + card->jobId,
                            MessageRole::system, QStringLiteral("Research: ") + card->title);
            message.runId = run.id;
            message.addressable = false;
            message.research = *card;
            QList<ChatMessagePtr> &held = conversations.pendingResearchCards[run.id];
            held.removeIf([&](const ChatMessagePtr &m) { return m->id == message.id; });
            held.append(std::make_shared<const ChatMessage>(std::move(message)));
        }
    } else if (type == u"run_queued" || type == u"run_started") {
        const bool started = type == u"run_started";
        releaseHeldRunWrites();
        QCoro::Task<> advancing =
            advanceReceipt(runMessageId(run.id, QStringLiteral("user")),
                           started ? MessageReceipt::read : MessageReceipt::queued,
                           started ? std::optional(event.createdAt) : std::nullopt, guard);
        co_await std::move(advancing);
    }

    // 4. The write, with what the feed told early about the message.
    if (result.message && guard()) {
        ChatMessage message = *result.message;
        if (const std::optional<ChatFeedItem> held = feeds.feedPending.take(run.botId, message.id))
            message = applyChatFeedItem(message, *held);
        UpsertMessageOptions options;
        options.markUnread = result.markUnread && !historical;
        options.unreadMarkerId = result.unreadMarkerId;
        options.allowExistingUnreadMarker = result.allowExistingUnreadMarker;
        options.merge = keepChatDecorations;
        if (dropsEarlierFiles) {
            // The new file message holds the files of the earlier ones of its run. They go first:
            // the unread mark the new one sets under the reply's id must outlive the removal.
            releaseHeldRunWrites();
            QCoro::Task<> folding = store->rewriteMessagesWithIds(
                earlierIds,
                [conversationId](const QString &inConversation, const ChatMessagePtr &m)
                    -> ChatMessagePtr { return inConversation == conversationId ? nullptr : m; },
                guard);
            QCoro::Task<> writingFold = storeWrite(std::move(folding));
            co_await std::move(writingFold);
            if (!guard())
                co_return;
        }
        QCoro::Task<> writing = writeRunMessage(conversationId, std::move(message),
                                                std::move(options), guard, result.contentFrom);
        co_await std::move(writing);
        if (!guard())
            co_return;
        if (notifyReply)
            handleAssistantReply(run.id, event.seq, run.botId, conversationId, *replyText);
    }
    if (!guard())
        co_return;

    // 5. Research cards wait for the reply or the run's end.
    if (conversations.pendingResearchCards.contains(run.id)) {
        QCoro::Task<> placing = placeResearchCards(run.id, conversationId, type, guard);
        co_await std::move(placing);
    }
}

QCoro::Task<> OrvoHomeState::advanceReceipt(QString messageId, MessageReceipt receipt,
                                            std::optional<Instant> readAt, SessionGuard guard)
{
    if (!guard() || !m_inputs.store)
        co_return;
    QCoro::Task<> rewriting = home_tasks::rewriteMessagesWithId(
        m_inputs.store, messageId,
        [receipt, readAt](const ChatMessage &message) -> std::optional<ChatMessage> {
            if (message.receipt == MessageReceipt::none || message.receipt >= receipt)
                return std::nullopt;
            ChatMessage::Changes changes;
            changes.receipt = receipt;
            if (readAt)
                changes.readAt = *readAt;
            return message.copyWith(changes);
        },
        guard);
    QCoro::Task<> writing = storeWrite(std::move(rewriting));
    co_await std::move(writing);
}

QCoro::Task<> OrvoHomeState::placeResearchCards(QString runId, QString conversationId,
                                                QString eventType, SessionGuard guard)
{
    if (!conversations.pendingResearchCards.contains(runId) || !guard() || !m_inputs.store)
        co_return;
    // Only the reply's time counts here: a held streamed text stays unread.
    std::shared_ptr<const Json> unreadContent;
    const ChatMessagePtr reply = runMessage(
        conversationId, runMessageId(runId, QStringLiteral("assistant")), &unreadContent);
    if (!reply && !endsRun(eventType))
        co_return;
    const QList<ChatMessagePtr> cards = conversations.pendingResearchCards.take(runId);
    for (const ChatMessagePtr &card : cards) {
        ChatMessage placed = *card;
        if (reply && !placed.createdAt.isAfter(reply->createdAt))
            placed.createdAt = reply->createdAt.addMillis(1);
        UpsertMessageOptions options;
        options.merge = keepChatDecorations;
        QCoro::Task<> writing =
            writeRunMessage(conversationId, std::move(placed), std::move(options), guard);
        co_await std::move(writing);
        if (!guard())
            co_return;
    }
}

QCoro::Task<> OrvoHomeState::storeWrite(QCoro::Task<> writing)
{
    if (m_deferredStoreWrites) {
        m_deferredStoreWrites->push_back(std::move(writing));
        co_return;
    }
    co_await std::move(writing);
}

QCoro::Task<> OrvoHomeState::writeRunMessage(QString conversationId, ChatMessage message,
                                             UpsertMessageOptions options, SessionGuard guard,
                                             std::shared_ptr<const Json> contentFrom)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    if (m_runWriteHold && m_runWriteHold->conversationId == conversationId) {
        if (m_runWriteHold->hold(*store, message, options, contentFrom))
            co_return;
        // The held updates of this message come before this one.
        if (m_runWriteHold->find(message.id))
            releaseHeldRunWrites();
    }
    if (contentFrom)
        message.content = contentOf(*contentFrom);
    QCoro::Task<> writing = storeWrite(
        store->upsertMessage(conversationId, std::move(message), guard, std::move(options)));
    co_await std::move(writing);
}

void OrvoHomeState::releaseHeldRunWrites()
{
    RunWriteHold *const hold = m_runWriteHold;
    if (!hold)
        return;
    std::vector<RunWriteHold::Entry> entries = std::exchange(hold->entries, {});
    if (const std::shared_ptr<AppStore> store = m_inputs.store) {
        Q_ASSERT(entries.empty() || m_deferredStoreWrites);
        for (RunWriteHold::Entry &entry : entries) {
            UpsertMessageOptions options;
            if (entry.keepDecorations)
                options.merge = keepChatDecorations;
            m_deferredStoreWrites->push_back(store->upsertMessage(
                hold->conversationId, std::move(entry.read()), hold->guard, std::move(options)));
        }
    }
    if (std::exchange(hold->rebuild, false))
        rebuild();
}

namespace {

// The stored message, and the slice's held update of it when there is one (only for a stored
// message).
std::pair<ChatMessagePtr, RunWriteHold::Entry *> storedAndHeld(const AppStore *store,
                                                               RunWriteHold *hold,
                                                               const QString &conversationId,
                                                               const QString &messageId)
{
    if (!store)
        return {nullptr, nullptr};
    const ConversationPtr conversation = store->conversationById(conversationId);
    if (!hold || hold->conversationId != conversationId)
        return {findMessage(conversation, messageId), nullptr};
    ChatMessagePtr stored = hold->stored(conversation, messageId);
    if (!stored)
        return {nullptr, nullptr};
    return {std::move(stored), hold->find(messageId)};
}

} // namespace

ChatMessagePtr OrvoHomeState::runMessage(const QString &conversationId, const QString &messageId,
                                         std::shared_ptr<const Json> *unreadContent) const
{
    const auto [stored, held] =
        storedAndHeld(m_inputs.store.get(), m_runWriteHold, conversationId, messageId);
    if (unreadContent)
        *unreadContent = held ? held->contentFrom : nullptr;
    if (!held)
        return stored;
    const ChatMessage &message = unreadContent ? held->message : held->read();
    return std::make_shared<const ChatMessage>(
        held->keepDecorations ? keepChatDecorations(*stored, message) : message);
}

std::optional<QList<ChatAttachmentRef>>
OrvoHomeState::runMessageFiles(const QString &conversationId, const QString &messageId) const
{
    const auto [stored, held] =
        storedAndHeld(m_inputs.store.get(), m_runWriteHold, conversationId, messageId);
    if (!stored)
        return std::nullopt;
    // The store's merge of a held update keeps the update's files.
    return held ? held->message.attachments : stored->attachments;
}

void OrvoHomeState::rebuildAfterRunEvent()
{
    if (m_runWriteHold)
        m_runWriteHold->rebuild = true;
    else
        rebuild();
}

void OrvoHomeState::handleAssistantReply(const QString &runId, std::int64_t seq,
                                         const QString &botId, const QString &conversationId,
                                         const QString &reply)
{
    const QString key = runId + QLatin1Char(':') + QString::number(seq);
    if (conversations.notifiedReplies.contains(key))
        return;
    conversations.notifiedReplies.insert(key);
    if (isViewingConversation(conversationId) ||
        selection.mutedConversationIds.contains(conversationId))
        return;
    const QString title = botName(m_inputs.store.get(), botId, QStringLiteral("Your teammate"));
    home_tasks::detach(m_environment.notifications->show(title, replyNotificationBody(reply)),
                       "showing the notification of a new reply");
}

void OrvoHomeState::forgetPeerMessageCalls(const QString &runId)
{
    const QString prefix = runId + QLatin1Char(':');
    QMap<QString, QString> &calls = conversations.peerMessageCalls;
    for (auto it = calls.begin(); it != calls.end();) {
        if (it.key().startsWith(prefix))
            it = calls.erase(it);
        else
            ++it;
    }
}

bool OrvoHomeState::isViewingConversation(const QString &conversationId) const
{
    if (!session.appResumed)
        return false;
    if (selection.activeSection == OrvoSection::bots && selection.botTab == BotWorkspaceTab::chat &&
        selection.selectedConversationId == conversationId)
        return true;
    return floatingChatShows(conversationId);
}

} // namespace orvo
