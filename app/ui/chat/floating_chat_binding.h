#pragma once

#include "models/chat/chat_decorations.h"
#include "models/chat_context_ref.h"
#include "models/chat_records.h"
#include "ui/chat/reactions/reaction_chips_painter.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AppStore;
class BotPresenceSnapshot;
class ChatRecoveryStore;

// How a floating box draws its messages: the bots whose names label contexts, receipt ticks and
// the read-only reaction chips.
struct FloatingChatDecorations {
    QList<BotPtr> bots;

    // The context label as stored ("About: notes.md").
    std::optional<QString> contextLabel(const ChatMessage &message) const;
    // The ticks to draw: none for receipt none or a message the server cannot address.
    std::optional<MessageReceipt> receipt(const ChatMessage &message) const;
    // The read-only chips of the visible reactions; none when no reaction is visible.
    std::optional<ReactionChipsInputs> reactions(const ChatMessage &message) const;
};

FloatingChatDecorations floatingChatDecorations(QList<BotPtr> bots);

// The link of a floating chat box to the main chat of one bot. The box holds no conversation of
// its own: it reads and writes the bot's direct conversation through this binding, sends through
// it, marks the conversation read and reports whether it is shown. The home builds one per bot
// and hands the same one to every box of that bot.
//   const auto binding = home.floatingChatFor(botId);
//   if (binding) co_await binding->send(text, context);
struct FloatingChatBinding {
    // The box shows the returned text as its error; none on success.
    using Send = std::function<QCoro::Task<std::optional<QString>>(
        QString text, std::optional<ChatContextRef> context)>;
    using SendReply = std::function<QCoro::Task<std::optional<QString>>(
        QString text, std::optional<ChatContextRef> context, QString replyTo)>;
    using React =
        std::function<QCoro::Task<>(ChatMessagePtr message, std::optional<QString> emoji)>;

    std::shared_ptr<ChatRecoveryStore> recoveryStore;
    std::function<bool()> hasOlderHistory;
    std::function<QCoro::Task<>()> loadOlderHistory;
    std::function<std::optional<QString>()> olderHistoryError;
    BotPtr bot;
    std::shared_ptr<AppStore> store;
    std::function<ConversationPtr()> conversationReader;
    // Shared by every box of the bot; the home sets it one frame after each rebuild.
    std::shared_ptr<bool> working;
    // The source of change notifications (the store again).
    std::shared_ptr<AppStore> changes;
    Send onSend;
    std::function<void()> onMarkRead;
    std::function<void(bool shown)> onSetVisible;
    FloatingChatDecorations decorations;
    QPointer<BotPresenceSnapshot> presence;
    React onReact;
    std::function<bool()> chatActionsAvailable;
    SendReply onSendReply;

    QCoro::Task<std::optional<QString>> send(QString text,
                                             std::optional<ChatContextRef> context) const;
    QCoro::Task<std::optional<QString>>
    sendReply(QString text, std::optional<ChatContextRef> context, QString replyTo) const;
    // Sets the owner's reaction (none clears it); the home ignores what the service refuses.
    QCoro::Task<> react(ChatMessagePtr message, std::optional<QString> emoji) const;
    void markRead() const;
    void setVisible(bool shown) const;
    ConversationPtr conversation() const;
    ChatMessageActions actionsFor(const ChatMessage &message) const;
};

} // namespace orvo
