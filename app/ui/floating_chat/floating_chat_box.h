#pragma once

#include "models/chat_context_ref.h"
#include "models/chat/chat_decorations.h"
#include "models/chat_records.h"
#include "services/store/ui_preferences.h"

#include <QCoro/QCoroTask>

#include <QHash>

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

class BotAvatar;
class ChatRecoveryStore;
class Clock;
class FloatingChatList;
class ScheduledCall;
struct FloatingChatBinding;

struct FloatingChatBoxInputs {
    std::shared_ptr<FloatingChatBinding> binding;
    FloatingChatSurface surface = FloatingChatSurface::file;
    ChatContextRef contextRef; // sent with a message while the context chip is on
    std::function<void()> onReturnFocus;
};

// The composer field of a floating box: Enter sends on key-down (a repeat does nothing),
// Shift+Enter puts one line break in place of the selection, and both pass while an input
// method is composing; it grows from one to four lines.
class FloatingChatField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit FloatingChatField(QWidget *parent = nullptr);
    bool composing() const { return m_composing; }
    void insertNewLine();

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void fitLines();
    bool m_composing = false;
};

// A small chat with one bot over a full-window surface (a document or the bot's computer). It is
// a child of the surface that covers it and places the box itself at the remembered insets from
// the surface's right and bottom edges, passing clicks outside the box through to the surface.
// Expanded it shows a header that drags it, the bot's recent messages, a working line, a notice
// line and a composer with reply bar and context chip; minimised, a round button with the bot's
// avatar. While the box holds the focus, keys stay in it: Tab moves inside it and no key reaches
// the surface. Everything goes through the bot's binding; unsent text is kept per bot, surface
// and context.
//   auto *box = new FloatingChatBox({binding, FloatingChatSurface::file, context, refocus}, view);
class FloatingChatBox : public QWidget {
    Q_OBJECT
public:
    FloatingChatBox(FloatingChatBoxInputs inputs, QWidget *surface, Clock *clock = nullptr);
    ~FloatingChatBox() override;

    void setInputs(FloatingChatBoxInputs inputs);
    const FloatingChatBoxInputs &inputs() const { return m_inputs; }

    // Whether the keyboard focus is inside the box; the surface leaves it there while true.
    bool hasFocus() const;
    bool isMinimised() const { return m_preference.minimised; }
    FloatingChatPreference preference() const { return m_preference; }
    // The box's place on the surface, in the surface's coordinates.
    QRect boxRect() const { return m_boxRect; }
    std::optional<QString> noticeText() const { return m_noticeText; }
    bool sending() const { return m_sending; }
    bool contextOn() const { return m_contextOn; }
    std::optional<QString> replyToId() const;
    int shownWindow() const { return m_window; }
    std::optional<QString> focusedMessageId() const { return m_focusedMessageId; }
    bool hasUnseenReply() const;
    FloatingChatField *field() const { return m_field; }
    FloatingChatList *list() const { return m_list; }

    void minimise(bool returnFocus = false);
    void expand();
    void startReply(const QString &messageId);
    QCoro::Task<> loadOlder();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void firstShow();
    void placeBox();
    void rebuild();
    void rebuildList();
    void refreshWorking();
    void pollWorking();
    void listenTo(const std::shared_ptr<FloatingChatBinding> &binding);
    void conversationChanged();
    void setVisibleToBinding(bool visible);
    void scheduleMarkRead();
    void save();
    void returnFocus();
    void focusAfterFrame(QWidget *widget);
    void restoreDraft();
    void saveDraft();
    void send();
    void drag(QPoint delta);
    bool dragStep(QEvent *event);
    void moveMessageFocus(int step);
    void cancelReply();
    std::optional<ChatMessagePtr> activeReply() const;
    std::optional<QString> latestAssistantId() const;
    const QList<ChatMessagePtr> &historyMessages();
    QCoro::Task<> sendNow(QString text, std::optional<ChatContextRef> context,
                          std::optional<QString> replyId, int generation);
    QCoro::Task<> writeDraft(std::shared_ptr<ChatRecoveryStore> store, QString key, Json record);
    QCoro::Task<> savePlacement(FloatingChatPreference preference);
    QCoro::Task<> openReactionPicker(QString messageId, QPoint globalAnchor);

    Clock &m_clock;
    FloatingChatBoxInputs m_inputs;
    QPointer<QWidget> m_surface;
    QMetaObject::Connection m_changes;
    std::shared_ptr<ScheduledCall> m_workingPoll;
    bool m_shown = false;
    bool m_closed = false;

    FloatingChatPreference m_preference;
    QRect m_boxRect;
    bool m_contextOn = true;
    std::shared_ptr<ChatRecoveryStore> m_draftStore;
    QString m_draftKey;
    bool m_restoringDraft = false;
    bool m_draftBlocked = false;
    int m_generation = 0;
    bool m_sending = false;
    std::optional<QString> m_noticeText;
    std::optional<QString> m_seenAssistantId;
    bool m_visible = false;
    bool m_markReadScheduled = false;
    bool m_positionDirty = false;
    std::optional<ChatMessagePtr> m_replyTo;
    int m_window = 50;
    bool m_loadingOlder = false;
    std::optional<QString> m_focusedMessageId;
    std::optional<QPoint> m_dragFrom;
    ConversationPtr m_historyOf;
    QList<ChatMessagePtr> m_history;
    bool m_historyRead = false;
    QHash<const ChatMessage *, ChatMessageActions> m_actions;

    QFrame *m_panel = nullptr;
    QWidget *m_header = nullptr;
    BotAvatar *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QToolButton *m_minimise = nullptr;
    FloatingChatList *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_working = nullptr;
    QLabel *m_notice = nullptr;
    QFrame *m_replyBar = nullptr;
    QLabel *m_replyText = nullptr;
    QFrame *m_contextChip = nullptr;
    QLabel *m_contextText = nullptr;
    FloatingChatField *m_field = nullptr;
    QPushButton *m_send = nullptr;
    QToolButton *m_button = nullptr;
    BotAvatar *m_buttonAvatar = nullptr;
    QWidget *m_dot = nullptr;
};

// Registers the box as the document viewer's floating chat layer (surface file, the file's
// context); idempotent.
void installFloatingChatLayer();

// The box over the bot's computer: surface computer and the context {"kind":"computer"}. The
// desktop viewer asks `hasFocus` before it takes the keyboard for the remote computer.
FloatingChatBox *makeComputerFloatingChat(QWidget *surface,
                                          std::shared_ptr<FloatingChatBinding> binding,
                                          std::function<void()> onReturnFocus);

} // namespace orvo
