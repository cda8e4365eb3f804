/*
 * Paints one entry of a popup menu by hand and ties it to a menu action. addTo wraps the widget in
 * a QWidgetAction; a left-button release inside the entry emits pressed, which triggers that
 * action. The enter and leave events keep m_hovered, which paintEvent reads for the background,
 * while icon, label and colours follow from the inputs given at construction.
 */
#include "ui/home/sidebar/sidebar_popup_item.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/home/sidebar/sidebar_metrics.h"

#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

namespace orvo {
namespace {

namespace sbm = design::metrics::sidebar;

} // namespace

SidebarPopupItem::SidebarPopupItem(SidebarPopupItemInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setFixedHeight(sbm::popupItemHeight);
    setMinimumWidth(sbm::popupMinWidth);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_inputs.label);
    setAttribute(Qt::WA_Hover);
}

QSize SidebarPopupItem::sizeHint() const
{
    // The fixed parts take 2 * 12 + 17 + 10 = 51 pixels: a label 120 wide gives 171, raised to the
    // minimum of 200, and one 180 wide gives 231.
    const QFontMetrics metrics(design::font(sbm::popupLabel));
    const int width = 2 * sbm::popupPadding + sbm::popupIcon + sbm::popupGap +
                      metrics.horizontalAdvance(m_inputs.label);
    return QSize(std::max(width, sbm::popupMinWidth), sbm::popupItemHeight);
}

// The action belongs to `menu` and takes over the item as its default widget, so both go with the
// menu and the caller must not delete the result.
QAction *SidebarPopupItem::addTo(QMenu *menu, SidebarPopupItemInputs inputs, const QString &value)
{
    auto *action = new QWidgetAction(menu);
    auto *item = new SidebarPopupItem(std::move(inputs), menu);
    item->setObjectName(QStringLiteral("sidebar-popup-") + value);
    action->setDefaultWidget(item);
    // `inputs` has been moved from by now, so the label is read back from the item.
    action->setText(item->inputs().label);
    action->setData(value);
    connect(item, &SidebarPopupItem::pressed, action, &QAction::trigger);
    menu->addAction(action);
    return action;
}

void SidebarPopupItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered)
        painter.fillRect(rect(), design::color(design::Role::iconButtonHover));
    const QColor iconColor = m_inputs.destructive ? design::color(design::Role::destructive)
                                                  : design::color(design::Role::muted);
    const QColor labelColor = m_inputs.destructive ? design::color(design::Role::destructive)
                                                   : design::color(design::Role::text);
    const QRect iconRect(sbm::popupPadding, (height() - sbm::popupIcon) / 2, sbm::popupIcon,
                         sbm::popupIcon);
    painter.setFont(design::iconFont(sbm::popupIcon));
    painter.setPen(iconColor);
    painter.drawText(iconRect, Qt::AlignCenter, design::iconGlyph(m_inputs.icon));
    const QFont font = design::font(sbm::popupLabel);
    painter.setFont(font);
    painter.setPen(labelColor);
    // QRect::right() is the last column inside the rectangle, hence the + 1: 28 + 1 + 10 starts
    // the label at x = 39.
    const int left = iconRect.right() + 1 + sbm::popupGap;
    const QRect labelRect(left, 0, std::max(0, width() - left - sbm::popupPadding), height());
    painter.drawText(
        labelRect, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(font).elidedText(m_inputs.label, Qt::ElideRight, labelRect.width()));
}

void SidebarPopupItem::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the entry chooses nothing, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit pressed();
}

void SidebarPopupItem::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void SidebarPopupItem::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

} // namespace orvo
