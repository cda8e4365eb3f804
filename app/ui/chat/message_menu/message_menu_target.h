#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QWidget;

// Opens the message menu of a timeline row from the mouse (secondary press, or primary press
// with Control) or the keyboard (the context-menu key, Shift+F10), and outlines the row in the
// accent while it has keyboard focus. Key "message-menu-target-" + the row's message id.
//   auto *target = new MessageMenuTarget(row, [=](QPoint at) { openMenu(row->message(), at); });
namespace orvo {

class MessageMenuTarget : public QObject {
    Q_OBJECT
public:
    MessageMenuTarget(QWidget *row, std::function<void(QPoint globalPoint)> onOpen);
    ~MessageMenuTarget() override;

    // The row now shows the message with this id.
    void setMessageId(const QString &id);
    bool hasPrimaryFocus() const { return m_focused; }
    // Opens the menu at the centre of the row, as the keyboard does.
    void openFromKeyboard();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setFocused(bool focused);

    QPointer<QWidget> m_row;
    std::function<void(QPoint)> m_onOpen;
    bool m_focused = false;
    QPointer<QWidget> m_outline;
};

} // namespace orvo
