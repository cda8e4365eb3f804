/*
 * Draws a label's text cut to the width it has, leaving text() unshortened.
 */
#include "ui/home/frame/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace orvo {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// QLabel's own hint would hold the layout to the text's width; zero lets it shrink, with one
// line's height kept.
QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace orvo
