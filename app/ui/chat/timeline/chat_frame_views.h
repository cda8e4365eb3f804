#pragma once

#include "models/chat_records.h"
#include "services/control_plane/computers/computers.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

// The small views around the chat timeline: the group header with its avatar, the welcome shown
// while a conversation is empty, and the typing row shown while a bot works on a reply.
//   header->setInputs({bots, recipient, conversation, onDetails, onComputer, computer});
namespace orvo {

class WorkspaceTopBar;
class WorkspaceTopBarActions;

// The avatar of a conversation: one bot's avatar, an empty circle, or the first two bots' avatars
// overlapping. Size 38 for one bot and 42 otherwise unless given.
class HeaderAvatar : public QWidget {
    Q_OBJECT
public:
    HeaderAvatar(QList<BotPtr> bots, std::optional<int> size, bool animate,
                 QWidget *parent = nullptr);
    int avatarSize() const { return m_size; }

private:
    QList<BotPtr> m_bots;
    int m_size;
};

struct ChatHeaderInputs {
    QList<BotPtr> bots;
    BotPtr recipient;
    ConversationPtr conversation;
    std::function<void()> onDetails;
    std::function<void()> onComputer;
    std::optional<RemoteComputer> computer;
};

// "A, B, C" over "3 teammates · send to one at a time", the recipient's presence, the avatar and
// the computer and details actions. Shown by the panel for groups only.
class ChatHeader : public QWidget {
    Q_OBJECT
public:
    explicit ChatHeader(QWidget *parent = nullptr);
    void setInputs(ChatHeaderInputs inputs);

    static QString titleFor(const QList<BotPtr> &bots);
    static QString subtitleFor(const QList<BotPtr> &bots);

private:
    ChatHeaderInputs m_inputs;
    WorkspaceTopBar *m_bar = nullptr;
    WorkspaceTopBarActions *m_actions = nullptr;
};

struct ChatWelcomeInputs {
    BotPtr recipient;
    bool isGroup = false;
    QList<BotPtr> bots;
};

// What an empty conversation shows: an avatar, "Say hello to <name>" (or "Start a chat", "Start
// the conversation") and a note; compact below 140 high, without the note.
class ChatWelcome : public QWidget {
    Q_OBJECT
public:
    explicit ChatWelcome(QWidget *parent = nullptr);
    void setInputs(ChatWelcomeInputs inputs);
    bool isCompact() const { return m_compact; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    ChatWelcomeInputs m_inputs;
    bool m_compact = false;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_avatar = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_note = nullptr;
};

// Where dot i (0, 1, 2) of the typing bubble sits and how bright it is for animation value v:
// x unused (0), y the downward shift, and the opacity.
struct ThinkingDot {
    double shift = 0;
    double opacity = 0;
};
ThinkingDot thinkingDot(int index, double value);

// The typing row: the bot's avatar and a bubble with three dots that rise in turn; still at v = 0
// under reduced motion. Its bubble is a live region "<name> is typing" ("Teammate is typing").
class ThinkingRow : public QWidget {
    Q_OBJECT
public:
    explicit ThinkingRow(QWidget *parent = nullptr);
    void setBot(BotPtr bot);
    bool isAnimating() const;
    double value() const { return m_value; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncMotion();

    BotPtr m_bot;
    QWidget *m_avatar = nullptr;
    QWidget *m_bubble = nullptr;
    QVariantAnimation *m_animation = nullptr;
    double m_value = 0;
};

} // namespace orvo
