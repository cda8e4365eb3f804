#pragma once

#include "models/chat/chat_decorations.h"
#include "models/chat_records.h"
#include "ui/chat/reactions/reaction_rules.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>

#include <optional>

namespace orvo {

class ChatPanel;
class ChatTimeline;
class TimelineRowWidget;

// What the owner can do with a message of the chat panel's timeline: the message menu (the quick
// reaction row, "Reply", "Forward to…", "Copy"), the forward menu, the reply start, the reaction
// picker of the hover bar and the removal of the owner's reaction from its chip. It attaches the
// menu target, the hover bar and the own-reaction button to every row the timeline makes, and
// does the server work only through the panel's callbacks.
//   installChatMessageMenu(panel, timeline);
class ChatMessageMenu : public QObject {
    Q_OBJECT
public:
    ChatMessageMenu(ChatPanel *panel, ChatTimeline *timeline);
    ~ChatMessageMenu() override;
    Q_DISABLE_COPY(ChatMessageMenu)

    // The message menu at a point on screen; completes when it and what it led to have closed.
    // `selectedText`: the part of the message the user selected, which "Copy" takes in place of
    // the whole text.
    QCoro::Task<> openMessageMenu(ChatMessagePtr message, QPoint globalPoint,
                                  QString selectedText = {});
    QCoro::Task<> openForwardMenu(ChatMessagePtr message, ChatMenuPosition position,
                                  QList<BotPtr> targets);
    void startReply(ChatMessagePtr message);
    // Clears the owner's reaction (the tap on the owner's chip).
    QCoro::Task<> react(ChatMessagePtr message);
    // The message whose reaction an action changes: in a folded group send, the first of the
    // entry's message and its copies that carries the owner's reaction, else the message itself.
    ChatMessagePtr reactionTarget(const ChatMessagePtr &message) const;
    // The hover bar's "Add reaction".
    QCoro::Task<> openReactionPicker(ChatMessagePtr message, QPoint globalPoint);

    // The message's actions, chat actions counting as available only for a bot whose chat
    // actions the panel's inputs report as available.
    ChatMessageActions actionsFor(const ChatMessage &message) const;
    // The author name a reply to `message` shows.
    QString replyAuthor(const ChatMessage &message) const;
    // The forward targets offered for `message`: none unless it is actionable, never its own bot.
    QList<BotPtr> forwardTargetsFor(const ChatMessage &message) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attachRow(TimelineRowWidget *row);
    QCoro::Task<> pickReaction(ChatMessagePtr message, std::optional<QString> emoji);
    bool panelShown() const;

    QPointer<ChatPanel> m_panel;
    QPointer<ChatTimeline> m_timeline;
};

// Makes the message menu of `timeline` inside `panel`; it lives as long as the timeline.
ChatMessageMenu *installChatMessageMenu(ChatPanel *panel, ChatTimeline *timeline);

} // namespace orvo
