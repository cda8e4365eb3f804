/*
 * Holds small drawing helpers shared by the frame's widgets.
 */
#include "ui/home/frame/frame_paint.h"

#include "ui/design/metrics.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QWidget>

namespace orvo::frame_paint {

void paintBottomDivider(QPainter &painter, const QRect &area, const QColor &color)
{
    const int thickness = design::metrics::dividerThickness;
    // QRect::bottom() is top + height - 1, hence the + 1: from top 0, height 44 and thickness 1
    // fill row 43.
    painter.fillRect(QRect(area.left(), area.bottom() + 1 - thickness, area.width(), thickness),
                     color);
}

void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QString initialOf(const QString &label)
{
    if (label.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, label);
    // A grapheme, not a single QChar, so an emoji or a letter with combining marks stays whole.
    const qsizetype end = finder.toNextBoundary();
    return label.left(end > 0 ? end : label.size()).toUpper();
}

} // namespace orvo::frame_paint
