/*
 * Builds the popup of actions for one file row and the fading chevron button that opens it. A set
 * of flags becomes a list of items, the list becomes menu entries, and the coroutine showing the
 * menu ends with the chosen action once the menu has closed. The button's runMenu() awaits that
 * coroutine and hands the choice to the owner's onSelected, which decides what the action does.
 * Hover and focus events of the entries and the button drive their repainting.
 */
#include "ui/files/file_action_menu.h"

#include "ui/chat/reactions/chat_reaction_picker.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/files/files_metrics.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidgetAction>

#include <algorithm>
#include <memory>

namespace orvo {
namespace {

QFont fileMenuFont()
{
    design::TextStyle style;
    style.size = files::menuLabelSize;
    return design::font(style);
}

// One entry: a grey icon, a gap and the label on one line; a danger entry is red while enabled.
// The menu moves focus to it with the arrows; Enter or Space chooses it.
class FileActionMenuEntry : public QWidget {
    Q_OBJECT
public:
    FileActionMenuEntry(const FileActionMenuItem &item, QWidget *parent)
        : QWidget(parent), m_item(item)
    {
        // The item must have an action: a divider would dereference an empty optional here, so
        // showFileActionMenu() turns dividers into separators first. For deleteFile the name ends
        // in "delete", not "deleteFile".
        setObjectName(QStringLiteral("file-action-menu-") + fileActionName(*item.action));
        setAccessibleName(item.label);
        setFixedSize(files::menuItemWidth, files::menuItemHeight);
        setEnabled(item.enabled);
        setFocusPolicy(item.enabled ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(item.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAttribute(Qt::WA_Hover);
    }

signals:
    // Q_OBJECT in a .cpp file needs the generated file_action_menu.moc, which is included at the
    // very end; without it this signal would have no definition to link.
    void chosen();

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const bool enabled = isEnabled();
        if (enabled && (underMouse() || hasFocus()))
            painter.fillRect(rect(), files::palette::color(files::palette::menuItemHover));
        const bool danger = m_item.danger && enabled;
        const QColor iconColor = danger ? files::palette::color(files::palette::menuDanger)
                                        : design::color(design::Role::muted);
        const QRect icon(files::menuItemPaddingX, (height() - files::menuIconSize) / 2,
                         files::menuIconSize, files::menuIconSize);
        // The lowered opacity is for the icon alone, so the painter is restored before the label,
        // which shows the disabled state by the muted colour instead.
        painter.save();
        if (!enabled)
            painter.setOpacity(files::menuDisabledIconOpacity);
        design::icon(m_item.icon, iconColor, files::menuIconSize).paint(&painter, icon);
        painter.restore();
        painter.setFont(fileMenuFont());
        QColor text = danger ? files::palette::color(files::palette::menuDanger)
                             : design::color(design::Role::text);
        if (!enabled)
            text = design::color(design::Role::muted);
        painter.setPen(text);
        // QRect::right() is the last pixel inside, hence the + 1: a 20 pixel icon at x 12 has
        // right() 31, and the gap starts at 32.
        const int left = icon.right() + 1 + files::menuIconGap;
        const QRect label(left, 0, width() - left - files::menuItemPaddingX, height());
        painter.drawText(
            label, Qt::AlignLeft | Qt::AlignVCenter,
            painter.fontMetrics().elidedText(m_item.label, Qt::ElideRight, label.width()));
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the entry chooses nothing, so a press can be taken back by dragging
        // off it.
        if (isEnabled() && event->button() == Qt::LeftButton &&
            rect().contains(event->position().toPoint()))
            emit chosen();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if (isEnabled() &&
            (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            emit chosen();
            return;
        }
        // The base handler ignores the event, which passes keys such as the arrows on to the
        // parent menu.
        QWidget::keyPressEvent(event);
    }

private:
    FileActionMenuItem m_item;
};

FileActionMenuItem actionItem(FileAction action, const char *icon, const QString &label,
                              bool enabled, bool danger = false)
{
    return FileActionMenuItem{action, QString::fromLatin1(icon), label, enabled, danger};
}

} // namespace

QString fileActionName(FileAction action)
{
    // There is no default case, so a compiler that checks enum switches points here when an action
    // is added.
    switch (action) {
    case FileAction::open:
        return QStringLiteral("open");
    case FileAction::download:
        return QStringLiteral("download");
    case FileAction::addToKnowledge:
        return QStringLiteral("addToKnowledge");
    case FileAction::deleteFile:
        return QStringLiteral("delete");
    }
    return {};
}

QList<FileActionMenuItem> fileActionMenuItems(const FileActionFlags &flags)
{
    return {
        actionItem(FileAction::open, "open_in_new", QStringLiteral("Open"), flags.canOpen),
        actionItem(FileAction::download, "download", QStringLiteral("Download"), flags.canDownload),
        actionItem(FileAction::addToKnowledge, "local_library", flags.knowledgeLabel,
                   flags.canAddToKnowledge),
        FileActionMenuItem{},
        actionItem(FileAction::deleteFile, "delete", QStringLiteral("Delete"), flags.canDelete,
                   true),
    };
}

// In a window 800 by 600 at the origin, a 200 by 180 menu asked for at (700, 500) with anchorTop
// 470 would end at y 680, so it goes up to 470 - 180 = 290; its right edge would be 900, so x
// becomes 600. With a window only 200 high, at.y() 100 and anchorTop 70, neither side fits and y
// is 200 - 180 = 20.
QPoint fileActionMenuPoint(QPoint at, int anchorTop, QSize size, const QRect &window)
{
    // Computed by hand because QRect::bottom() and right() lie one pixel further in.
    const int bottom = window.y() + window.height();
    const int right = window.x() + window.width();
    int y = at.y();
    if (y + size.height() > bottom)
        y = anchorTop - size.height() >= window.y() ? anchorTop - size.height()
                                                    : std::max(window.y(), bottom - size.height());
    const int x =
        at.x() + size.width() > right ? std::max(window.x(), right - size.width()) : at.x();
    return {x, y};
}

QCoro::Task<std::optional<FileAction>> showFileActionMenu(FileActionFlags flags, QWidget *view,
                                                          QPoint globalPosition, int anchorHeight)
{
    if (!view || !view->window())
        co_return std::nullopt;
    QMenu *menu = makeChatPopupMenu(view, QStringLiteral("file-action-menu"));
    menu->setAccessibleName(QStringLiteral("File actions"));
    // Shared between this coroutine and the entries' handlers; it stays empty when the menu is
    // dismissed, and that is the result then.
    auto chosen = std::make_shared<std::optional<FileAction>>();
    for (const FileActionMenuItem &item : fileActionMenuItems(flags)) {
        if (item.isDivider()) {
            menu->addSeparator();
            continue;
        }
        auto *entry = new FileActionMenuEntry(item, menu);
        // The entry is what the user sees, while the action carries the same text and enabled
        // state for the menu's own handling.
        auto *action = new QWidgetAction(menu);
        action->setDefaultWidget(entry);
        action->setText(item.label);
        action->setEnabled(item.enabled);
        menu->addAction(action);
        QPointer<QMenu> owner(menu);
        const FileAction value = *item.action;
        // The choice is stored before the menu hides, because hiding it is what lets the waiting
        // coroutine go on and read the value.
        QObject::connect(entry, &FileActionMenuEntry::chosen, menu, [chosen, value, owner] {
            *chosen = value;
            if (owner)
                owner->hide();
        });
    }
    // Opened on a low row, the menu goes up rather than past the window's edge.
    QWidget *window = view->window();
    // The point is the lower edge of the button, so taking away anchorHeight gives the button's
    // top, above which the menu may open.
    const QPoint at =
        fileActionMenuPoint(globalPosition, globalPosition.y() - anchorHeight, menu->sizeHint(),
                            QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    popUpChatMenu(menu, view, chatMenuPosition(view, at));
    // `view` is not touched after this wait, so it may be destroyed while the menu is open.
    QCoro::Task<> closing = chatPopupClosed(menu);
    co_await std::move(closing);
    co_return *chosen;
}

FileActionOverflow::FileActionOverflow(QWidget *parent) : QWidget(parent)
{
    setFixedSize(files::overflowSize, files::overflowSize);
    setToolTip(QStringLiteral("More file actions"));
    setAccessibleName(QStringLiteral("More file actions"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(files::overflowFadeMillis);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
}

void FileActionOverflow::setInputs(FileActionOverflowInputs inputs)
{
    m_inputs = std::move(inputs);
    fadeToState();
}

bool FileActionOverflow::isRevealed() const
{
    return m_inputs.rowHovered || m_hovered || m_focused;
}

void FileActionOverflow::fadeToState()
{
    const double target = isRevealed() ? 1.0 : 0.0;
    // Nothing to do when a fade to this target is running or has arrived. Before the first fade
    // the animation has no end value, so the first call gets past this test.
    if (m_fade->endValue().isValid() && m_fade->endValue().toDouble() == target &&
        (m_fade->state() == QAbstractAnimation::Running || m_opacity == target))
        return;
    m_fade->stop();
    // Starting from the present opacity keeps a reversal smooth: leaving at 0.4 fades from 0.4 to
    // 0 instead of jumping to 1 first.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(target);
    m_fade->start();
    update();
}

void FileActionOverflow::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0.0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const int glyph = 20;
    const QRect area((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
    design::icon(u"expand_more", design::color(design::Role::muted), glyph).paint(&painter, area);
}

void FileActionOverflow::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    fadeToState();
}

void FileActionOverflow::leaveEvent(QEvent *)
{
    m_hovered = false;
    fadeToState();
}

void FileActionOverflow::focusInEvent(QFocusEvent *)
{
    m_focused = true;
    fadeToState();
}

void FileActionOverflow::focusOutEvent(QFocusEvent *)
{
    m_focused = false;
    fadeToState();
}

void FileActionOverflow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        openMenu();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FileActionOverflow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        openMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FileActionOverflow::openMenu()
{
    runMenu();
}

QCoro::Task<> FileActionOverflow::runMenu()
{
    // The row, and this button with it, may be destroyed while the menu is open, so `self` is
    // tested before a member is read again.
    QPointer<FileActionOverflow> self(this);
    const FileActionFlags flags = m_inputs.flags;
    QCoro::Task<std::optional<FileAction>> menu =
        showFileActionMenu(flags, this, mapToGlobal(QPoint(0, height())), height());
    const std::optional<FileAction> chosen = co_await std::move(menu);
    if (!self || !chosen || !self->m_inputs.onSelected)
        co_return;
    // Read from the inputs as they are now: if setInputs() ran while the menu was open, the newer
    // handler gets the choice.
    self->m_inputs.onSelected(*chosen);
}

} // namespace orvo

#include "file_action_menu.moc"
