/*
 * Paints a calendar's colour as an antialiased circle in a fixed-size, see-through widget;
 * setColor repaints when the value differs, and the colour is read as ARGB, so its alpha counts.
 */
#include "ui/widgets/calendar/calendar_dot.h"

#include <QPainter>

namespace orvo {

CalendarDot::CalendarDot(std::uint32_t color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedSize(kDiameter, kDiameter);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CalendarDot::setColor(std::uint32_t color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void CalendarDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(m_color));
    painter.drawEllipse(QRectF(0, 0, kDiameter, kDiameter));
}

} // namespace orvo
