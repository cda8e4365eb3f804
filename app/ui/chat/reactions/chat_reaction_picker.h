#pragma once

#include "ui/chat/reactions/reaction_rules.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <QWidgetAction>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;

// The owner's reaction picker: the quick row of six emoji with "More reactions", the full grid of
// the palette, and the popups that show them at a point. The picker never talks to the server: it
// awaits the pick callback it is given, closes on success and shows that callback's failure.
//   co_await showChatReactionPicker(row, current, onPick, chatMenuPosition(row, globalPoint));
namespace orvo {

// Given an emoji, or none to remove the owner's reaction.
using ChatReactionPick = std::function<QCoro::Task<>(std::optional<QString> emoji)>;

// One emoji of the picker: a 32 by 32 square, its border in the accent while selected.
class ChatEmojiButton : public QAbstractButton {
    Q_OBJECT
public:
    ChatEmojiButton(const QString &emoji, QWidget *parent = nullptr);

    QString emoji() const { return m_emoji; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_emoji;
    bool m_selected = false;
};

// What the quick row and the grid share: the emoji buttons, the one pick in flight and the error
// line under the buttons ("reaction-error").
class ChatReactionPickerView : public QWidget {
    Q_OBJECT
public:
    bool isBusy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }
    std::optional<QString> current() const { return m_current; }
    const QList<ChatEmojiButton *> &emojiButtons() const { return m_buttons; }

signals:
    // The popup holding the view should close.
    void closeRequested();
    // The busy state or the error line changed.
    void contentChanged();

protected:
    ChatReactionPickerView(std::optional<QString> current, ChatReactionPick onPick,
                           QWidget *parent);
    ChatEmojiButton *addEmojiButton(const QString &emoji);
    QLabel *errorLine() const { return m_errorLine; }
    // Enables or disables the buttons beyond the emoji ones.
    virtual void setButtonsEnabled(bool enabled);

private:
    QCoro::Task<> pick(QString emoji);
    void refresh();

    std::optional<QString> m_current;
    ChatReactionPick m_onPick;
    bool m_busy = false;
    std::optional<QString> m_error;
    QList<ChatEmojiButton *> m_buttons;
    QLabel *m_errorLine = nullptr;
};

// The first six emoji and a "More reactions" button ("reaction-more"), which closes the popup
// and then calls `onMore`.
struct ChatReactionQuickRowInputs {
    std::optional<QString> current;
    ChatReactionPick onPick;
    std::function<void()> onMore;
};

class ChatReactionQuickRow : public ChatReactionPickerView {
    Q_OBJECT
public:
    explicit ChatReactionQuickRow(ChatReactionQuickRowInputs inputs, QWidget *parent = nullptr);
    QToolButton *moreButton() const { return m_more; }

protected:
    void setButtonsEnabled(bool enabled) override;

private:
    std::function<void()> m_onMore;
    QToolButton *m_more = nullptr;
};

// Six rows of eight: the whole palette.
class ChatReactionGrid : public ChatReactionPickerView {
    Q_OBJECT
public:
    ChatReactionGrid(std::optional<QString> current, ChatReactionPick onPick,
                     QWidget *parent = nullptr);
};

// A popup-menu entry hosting one picker view with a small inset; a request of the view to close
// hides the menu.
class ChatReactionMenuEntry : public QWidgetAction {
    Q_OBJECT
public:
    ChatReactionMenuEntry(ChatReactionPickerView *view, QMenu *menu);
    ChatReactionPickerView *view() const { return m_view; }

private:
    ChatReactionPickerView *m_view;
};

// A popup menu in the picker's style (dark fill, radius 14, quiet border), deleted once closed.
QMenu *makeChatPopupMenu(QWidget *context, const QString &key);
// Completes once `menu` has closed and the action it was closed by (if any) has been reported.
QCoro::Task<> chatPopupClosed(QMenu *menu);
// The property of a popup menu holding the point on screen it was asked to open at.
inline constexpr char kChatPopupAtProperty[] = "chatPopupAt";
// Opens `menu` at `position` of the overlay of `context`.
void popUpChatMenu(QMenu *menu, QWidget *context, const ChatMenuPosition &position);

// The popup position of a point on screen, in the coordinates of the window of `context`.
ChatMenuPosition chatMenuPosition(QWidget *context, QPoint globalPoint);

// The quick row as a popup ("chat-reaction-picker") at `position`, then, when the user chose
// "More reactions" and `context` still exists, the grid at the same place; completes when the last
// popup has closed.
QCoro::Task<> showChatReactionPicker(QWidget *context, std::optional<QString> current,
                                     ChatReactionPick onPick, ChatMenuPosition position);

// The grid as a popup ("chat-reaction-grid") at `position`; completes when it has closed.
QCoro::Task<> showChatReactionGrid(QWidget *context, std::optional<QString> current,
                                   ChatReactionPick onPick, ChatMenuPosition position);

} // namespace orvo
