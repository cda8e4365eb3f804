#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "models/orvo_data.h"
#include "services/store/app_store.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The pure changes behind the account store's operations. Each takes the current data and gives
// the new data; giving back the very same pointer means "nothing changed" (no write, no
// notification). They build new lists and records and never modify what they were given.
namespace orvo::account_data {

using DataPtr = std::shared_ptr<const OrvoData>;

template <typename Result> struct Outcome {
    DataPtr data;
    Result result;
};

Outcome<ConversationPtr> createConversation(const DataPtr &data, const QStringList &botIds,
                                            const std::function<QString()> &newId, Instant now);
// Refuses an id that is already stored (ArgumentError).
DataPtr createBot(const DataPtr &data, BotPtr bot);
// Adds each bot whose id is not stored yet, in one change; stored ids are left as they are.
DataPtr createMissingBots(const DataPtr &data, const QList<BotPtr> &bots);
DataPtr deleteBot(const DataPtr &data, const QString &botId);
DataPtr deleteConversation(const DataPtr &data, const QString &conversationId);
Outcome<ConversationPtr> syncBotWorkspace(const DataPtr &data, const Bot &bot,
                                          const QString &conversationId, Instant now);
DataPtr upsertMessage(const DataPtr &data, const QString &conversationId,
                      const ChatMessage &message, const UpsertMessageOptions &options);

// A conversation that a run of upsertMessage changes edits in place before it becomes a record
// again. It keeps what it learned about its messages (where each id first occurs, whether they
// are in order, which are attachment messages), so that a further change costs no pass over all
// of them: a streamed reply of hundreds of changes to a conversation of 100,000 messages copies
// its list once. Each upsert gives what upsertMessage would give applied to the previous result.
class ConversationDraft {
public:
    // Raises StateError when the data holds no such conversation.
    ConversationDraft(const DataPtr &data, const QString &conversationId);
    ~ConversationDraft();
    ConversationDraft(const ConversationDraft &) = delete;
    ConversationDraft &operator=(const ConversationDraft &) = delete;

    const QString &conversationId() const;
    // Leaves the draft as it was when the merge function fails.
    void upsert(const ChatMessage &message, const UpsertMessageOptions &options);
    // `data` with the edited conversation first, in place of the one the draft began from (`data`
    // itself when no upsert took); `data` must be the data the draft began from.
    DataPtr finish(const DataPtr &data);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
DataPtr replacePendingMessage(const DataPtr &data, const QString &conversationId,
                              const QString &pendingId, const ChatMessage &message);
DataPtr rewriteMessages(const DataPtr &data, const MessageRewrite &rewrite);
// rewriteMessages for a rewrite that changes no message whose id is not one of `ids`: only the
// messages with those ids are visited, found through the lists' id hashes.
DataPtr rewriteMessagesWithIds(const DataPtr &data, const QStringList &ids,
                               const MessageRewrite &rewrite);
DataPtr markConversationRead(const DataPtr &data, const QString &conversationId);
DataPtr withSettings(const DataPtr &data, const ControlPlaneSettings &settings);

// "sales_bot-2" -> "Sales Bot 2": parts split at runs of characters other than ASCII letters and
// digits, each with its first character in upper case.
QString displayNameFromId(const QString &id);
// The title a placeholder conversation takes from a user message: white space folded, trimmed,
// cut to 39 units plus "…" when longer than 42; empty when nothing is left.
QString titleFromMessage(const QString &content);

} // namespace orvo::account_data
