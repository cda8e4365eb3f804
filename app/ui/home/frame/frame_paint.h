#pragma once

#include <QColor>
#include <QString>

class QPainter;
class QWidget;

// Small drawing and text rules that the frame's views share.
namespace orvo::frame_paint {

// The 1-pixel divider along the bottom edge of `area`.
void paintBottomDivider(QPainter &painter, const QRect &area, const QColor &color);

// Gives `widget`'s text (and icon-font glyphs) the colour.
void setForeground(QWidget *widget, const QColor &color);

// The first user-perceived character of `label` in upper case, "?" when it is empty.
QString initialOf(const QString &label);

} // namespace orvo::frame_paint
