/*
 * Paints a fixed-size square with a faint accent tint and rounded corners, then centres a flame
 * glyph from the icon font over it in the accent colour. Corner radius and glyph size are
 * fractions of m_size, so the proportions hold at different sizes.
 */
#include "ui/widgets/orvo_mark.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"

#include <QPainter>
#include <QPainterPath>

namespace orvo {
namespace {

constexpr double kCornerRatio = 0.34;
constexpr double kTintOpacity = 0.13;
constexpr double kFallbackIconRatio = 0.68;

} // namespace

OrvoMark::OrvoMark(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Orvo"));
}

void OrvoMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    const double radius = kCornerRatio * m_size;
    square.addRoundedRect(QRectF(0, 0, m_size, m_size), radius, radius);
    painter.fillPath(square, design::color(design::Role::accent, kTintOpacity));

    // At size 40 the corner radius is 13.6 and the glyph 27 pixels (27.2 rounded).
    const int iconSize = qRound(kFallbackIconRatio * m_size);
    painter.setFont(design::iconFont(iconSize));
    painter.setPen(design::color(design::Role::accent));
    painter.drawText(QRect(0, 0, m_size, m_size), Qt::AlignCenter,
                     design::iconGlyph(u"local_fire_department"));
}

} // namespace orvo
