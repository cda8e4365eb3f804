/*
 * Lies over a chip that its row paints, so it handles input and draws nothing but a focus outline.
 * Focus events set the flag that decides whether the outline shows and ask for a repaint, which
 * reads it. Activate keys go through the same click as the mouse, so a receiver has one signal to
 * handle.
 */
#include "ui/chat/reactions/own_reaction_button.h"

#include "ui/chat/reactions/reaction_metrics.h"

#include <QKeyEvent>
#include <QPainter>

namespace orvo {

namespace rx = chat::reactions;

OwnReactionButton::OwnReactionButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("reaction-owner"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);
    setToolTip(QStringLiteral("Remove your reaction"));
}

void OwnReactionButton::setEmoji(const QString &emoji)
{
    // The emoji is not stored; it goes into the accessible name alone.
    setAccessibleName(QStringLiteral("Remove your reaction ") + emoji);
}

void OwnReactionButton::paintEvent(QPaintEvent *)
{
    // The chip itself is painted with its row; only the focus outline is drawn here.
    if (!m_highlight)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(rx::palette::color(rx::palette::focusHighlight), rx::focusBorder));
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the 1.5 wide outline moves in by 0.75 on each side;
    // otherwise the widget's edge would clip its outer half.
    const double inset = rx::focusBorder / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), rx::chipRadius,
                            rx::chipRadius);
}

void OwnReactionButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        event->accept();
        click();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void OwnReactionButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // A click gives focus without the keyboard's outline.
    m_highlight = event->reason() != Qt::MouseFocusReason;
    update();
}

void OwnReactionButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_highlight = false;
    update();
}

} // namespace orvo
