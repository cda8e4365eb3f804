#include "ui/chat/message_menu/message_menu_target.h"

#include "ui/chat/reactions/reaction_metrics.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/palette.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace orvo {

namespace rx = chat::reactions;

namespace {

// The accent outline over a focused row; it lets the pointer through.
class MessageMenuTargetOutline : public QWidget {
public:
    explicit MessageMenuTargetOutline(QWidget *row) : QWidget(row)
    {
        setObjectName(QStringLiteral("message-menu-target-focus"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(design::color(design::Role::accent), rx::focusBorder));
        painter.setBrush(Qt::NoBrush);
        const double inset = rx::focusBorder / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                rx::rowFocusRadius, rx::rowFocusRadius);
    }
};

const QString kMessageActionsName = QStringLiteral("Message actions");

MessageMenuTarget *messageMenuTargetOf(QObject *row)
{
    return row->findChild<MessageMenuTarget *>(QString(), Qt::FindDirectChildrenOnly);
}

// A row with a menu target is one accessible group with the custom action "Message actions",
// which opens the menu as the keyboard does.
class MessageMenuTargetAccessible : public QAccessibleWidget {
public:
    explicit MessageMenuTargetAccessible(QWidget *row)
        : QAccessibleWidget(row, QAccessible::Grouping)
    {}

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << kMessageActionsName;
    }

    void doAction(const QString &name) override
    {
        if (name != kMessageActionsName) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (MessageMenuTarget *target = messageMenuTargetOf(widget()))
            target->openFromKeyboard();
    }
};

QAccessibleInterface *messageMenuTargetAccessibleFactory(const QString &, QObject *object)
{
    // A timeline row has an interface of its own, which carries the action (see the constructor).
    if (!object || !object->isWidgetType() || !messageMenuTargetOf(object) ||
        qobject_cast<TimelineRowWidget *>(object))
        return nullptr;
    return new MessageMenuTargetAccessible(static_cast<QWidget *>(object));
}

} // namespace

MessageMenuTarget::MessageMenuTarget(QWidget *row, std::function<void(QPoint)> onOpen)
    : QObject(row), m_row(row), m_onOpen(std::move(onOpen))
{
    static const bool accessible =
        (QAccessible::installFactory(&messageMenuTargetAccessibleFactory), true);
    Q_UNUSED(accessible);
    if (auto *timelineRow = qobject_cast<TimelineRowWidget *>(row))
        timelineRow->setAccessibleAction(kMessageActionsName, [this] { openFromKeyboard(); });
    // The row may already have a plain interface (setting its name makes one); the next query
    // builds the one with the custom action.
    if (QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(row);
        plain && plain->actionInterface() &&
        !plain->actionInterface()->actionNames().contains(kMessageActionsName))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(plain));
    row->installEventFilter(this);
}

MessageMenuTarget::~MessageMenuTarget()
{
    if (auto *timelineRow = qobject_cast<TimelineRowWidget *>(m_row.data()))
        timelineRow->setAccessibleAction(QString(), {});
}

void MessageMenuTarget::setMessageId(const QString &id)
{
    setObjectName(QStringLiteral("message-menu-target-") + id);
}

void MessageMenuTarget::openFromKeyboard()
{
    if (!m_row || m_row->width() <= 0 || m_row->height() <= 0 || !m_onOpen)
        return;
    m_onOpen(m_row->mapToGlobal(m_row->rect().center()));
}

void MessageMenuTarget::setFocused(bool focused)
{
    m_focused = focused;
    if (!m_row)
        return;
    if (focused && !m_outline)
        m_outline = new MessageMenuTargetOutline(m_row);
    if (!m_outline)
        return;
    m_outline->setGeometry(m_row->rect());
    m_outline->setVisible(focused);
    if (focused)
        m_outline->raise();
}

bool MessageMenuTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_row)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        // Touch and pen presses arrive as synthesized mouse presses; only a mouse opens the menu.
        if (press->source() != Qt::MouseEventNotSynthesized ||
            press->pointingDevice()->type() != QInputDevice::DeviceType::Mouse)
            break;
        const bool secondary = press->button() == Qt::RightButton;
        const bool controlPrimary =
            press->button() == Qt::LeftButton && (press->modifiers() & Qt::ControlModifier);
        if (!secondary && !controlPrimary)
            break;
        if (m_onOpen)
            m_onOpen(press->globalPosition().toPoint());
        return true;
    }
    case QEvent::ContextMenu:
        // Already handled as the press or the key that caused it.
        return true;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the row itself opens it too, as on a list item of the desktop.
        const bool enter =
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_row->hasFocus();
        const bool menuKey = enter || key->key() == Qt::Key_Menu ||
                             (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier));
        if (!menuKey)
            break;
        openFromKeyboard();
        return true;
    }
    case QEvent::FocusIn:
        setFocused(true);
        break;
    case QEvent::FocusOut:
        setFocused(false);
        break;
    case QEvent::Resize:
        if (m_outline)
            m_outline->setGeometry(m_row->rect());
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvo
