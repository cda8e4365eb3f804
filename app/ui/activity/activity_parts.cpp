/*
 * Builds the small widgets that activity views are put together from: status pills, eliding
 * labels, message cards, tool step rows and icon or retry buttons. Status and step colours come
 * from the shared look lookups, and fonts and other colours from the design helpers. The factory
 * functions connect no signals and hand ownership to the given parent, so callers wire up the
 * clicks themselves. Each composed row or card also gets one accessible name that joins its
 * visible texts.
 */
#include "ui/activity/activity_parts.h"

#include "ui/activity/activity_style.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo::activity {

StatusPill::StatusPill(QWidget *parent) : QLabel(parent)
{
    setFont(design::font(design::TextRole::labelSmall));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Gives the pill a look and label from the start, so it is never unstyled before the first
    // real status.
    setStatus(QString());
}

// Derives label, text colour and tinted background from a single lookup, so they cannot disagree.
// The fixed size policy lets the pill follow the new label's width.
void StatusPill::setStatus(const QString &status)
{
    m_status = status;
    const StatusLook look = statusPill(status);
    setText(look.label);
    setAccessibleName(look.label);
    setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; "
                       "padding: 2px 8px; }")
            .arg(design::cssColor(look.color), design::cssColor(style::tint(look.color))));
}

// Ignoring the horizontal size hint lets a layout shrink the label below its text width. Plain
// text format matches paintEvent, which draws the string as it is, markup included.
OneLineLabel::OneLineLabel(QWidget *parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

// Zero width keeps a long text from setting a minimum width for the whole window; the height still
// comes from QLabel.
QSize OneLineLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

// Replaces QLabel's own drawing and cuts the text to the current width at each paint. text() keeps
// the full string, so widening the label brings the rest back.
void OneLineLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    QLabel *label = design::textLabel(text, design::TextRole::labelMedium, parent, nullptr,
                                      design::Role::muted);
    // font() gives a read-only reference, so the weight is changed on a copy and set back.
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QWidget *messageCard(const RunResultMessage &message, QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("activity-result-message"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The id selector must match the object name above. It keeps the border and background on the
    // card; a rule without a selector would also reach the labels inside.
    card->setStyleSheet(QStringLiteral("#activity-result-message { background: %1; border: 1px "
                                       "solid %2; border-radius: 12px; }")
                            .arg(design::cssColor(design::Role::raisedSurface),
                                 design::cssColor(design::Role::outline)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    QLabel *title = design::textLabel(message.title, design::TextRole::titleSmall, card);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(design::textLabel(message.message, design::TextRole::bodyMedium, card,
                                        nullptr, design::Role::muted));
    card->setAccessibleName(message.title + QStringLiteral(": ") + message.message);
    return card;
}

QWidget *toolStepRow(const PublicToolStep &step, QWidget *parent)
{
    const StatusLook look = toolStepLook(step.state);
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    // The icon is a glyph from the icon font, so it is coloured as text and needs that font set to
    // show as a symbol.
    auto *icon = new QLabel(design::iconGlyph(look.icon), row);
    icon->setFont(design::iconFont(18));
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(look.color)));
    line->addWidget(icon);
    QLabel *name = design::textLabel(step.name, design::TextRole::bodyMedium, row);
    // The name takes all the spare width, which pushes the state word to the right edge.
    line->addWidget(name, 1);
    auto *word = new QLabel(look.label, row);
    word->setFont(design::font(design::TextRole::labelMedium));
    word->setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(look.color)));
    line->addWidget(word);
    row->setAccessibleName(step.name + QStringLiteral(", ") + look.label);
    return row;
}

QPushButton *iconButton(const QString &icon, const QString &tooltip, QWidget *parent,
                        const char *key)
{
    auto *button = new QPushButton(parent);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), 20));
    button->setToolTip(tooltip);
    // The button has no text of its own, so the tooltip also serves as its name for assistive
    // technology.
    button->setAccessibleName(tooltip);
    design::setVariant(button, design::Variant::iconButton);
    // The key becomes the object name, by which the button can be found or styled; null leaves it
    // unnamed.
    if (key)
        button->setObjectName(QString::fromUtf8(key));
    return button;
}

QPushButton *retryButton(QWidget *parent, const char *key)
{
    auto *button = new QPushButton(QStringLiteral("Retry"), parent);
    button->setIcon(design::icon(u"refresh", design::color(design::Role::accent), 18));
    design::setVariant(button, design::Variant::textButton);
    if (key)
        button->setObjectName(QString::fromUtf8(key));
    return button;
}

} // namespace orvo::activity
