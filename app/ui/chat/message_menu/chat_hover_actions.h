#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QToolButton;

// The small floating bar beside a message bubble with "Add reaction" and "Reply", shown while
// the pointer is over the row or the bar, or the focus is inside the row. It floats in the
// window, so it never moves the timeline's rows, and stays inside the visible part of the list.
//   auto *hover = new ChatHoverActions(row);
//   hover->setInputsProvider([=] { return ChatHoverActionsInputs{...}; });
namespace orvo {

// The bar's size for `buttons` buttons: 28 for each, plus 6, wide and 34 high.
QSize chatHoverBarSize(int buttons);

// Where the bar goes, in the overlay's coordinates, beside `anchor` (the bubble), inside
// `visibleArea` (the list's rectangle, already cut to the overlay); none when the bubble's centre is
// outside the visible area or the bar does not fit.
std::optional<QRect> chatHoverBarRect(QRect anchor, QRect visibleArea, int buttons, bool alignEnd);

struct ChatHoverActionsInputs {
    bool alignEnd = false;                     // the user's own message: the bar goes left
    std::function<void(QPoint)> onAddReaction; // given a point on screen; absent: no button
    std::function<void()> onReply;             // absent: no button
    std::optional<QRect> anchor;               // the bubble, in the row's coordinates
};

class ChatHoverActions : public QObject {
    Q_OBJECT
public:
    // Follows the pointer and the focus of `row`; the bar is a child of the row's window.
    explicit ChatHoverActions(QWidget *row);
    ~ChatHoverActions() override;

    // Asked whenever the bar is about to show or be placed, so it always reflects the row's
    // present message.
    void setInputsProvider(std::function<ChatHoverActionsInputs()> provider);
    // The row now shows another message: the bar follows or hides.
    void refresh();

    QWidget *bar() const { return m_bar; }
    bool isBarShowing() const;
    QToolButton *addReactionButton() const { return m_react; }
    QToolButton *replyButton() const { return m_reply; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void set(std::optional<bool> row, std::optional<bool> bar, std::optional<bool> focused);
    void apply();
    void placeBar();
    QRect viewportIn(QWidget *overlay) const;
    void react();

    QPointer<QWidget> m_row;
    std::function<ChatHoverActionsInputs()> m_provider;
    ChatHoverActionsInputs m_inputs;
    bool m_overRow = false;
    bool m_overBar = false;
    bool m_focused = false;
    bool m_applyPending = false;
    QPointer<QWidget> m_bar;
    QToolButton *m_react = nullptr;
    QToolButton *m_reply = nullptr;
};

} // namespace orvo
