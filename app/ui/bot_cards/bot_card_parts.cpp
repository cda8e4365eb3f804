/*
 * Builds the pieces shared by the bot cards: a captioned body that can be swapped out whole, and
 * wrapping text lines coloured by tone. A card calls replaceBody() each time it draws, then fills
 * the returned column with line() and warning() labels parented to the new body, so they go away
 * with it at the next swap.
 */
#include "ui/bot_cards/bot_card_parts.h"

#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include "ui/chat/details/details_parts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QWidget>

namespace orvo::bot_cards {

QLabel *line(const QString &text, QWidget *parent, const char *key, Tone tone)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(key));
    // Bot names and failure messages pass through here, so markup in them is shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, tone == Tone::plain ? design::TextRole::bodyMedium
                                                      : design::TextRole::calmRowSubtitle);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     design::color(tone == Tone::plain   ? design::Role::text
                                   : tone == Tone::muted ? design::Role::muted
                                                         : design::Role::waitingForUser));
    label->setPalette(palette);
    return label;
}

QVBoxLayout *replaceBody(QVBoxLayout *slot, QPointer<QWidget> &body, const char *key,
                         const QString &caption)
{
    if (body) {
        // deleteLater() keeps the old body alive until the event loop runs, so a redraw reached
        // from a click inside it does not destroy the sender; hiding it takes it off screen at
        // once.
        body->hide();
        body->deleteLater();
    }
    body = new QWidget(slot->parentWidget());
    body->setObjectName(QString::fromLatin1(key));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(lineGap);
    column->addWidget(chat_details::heading(caption, body));
    slot->addWidget(body);
    // A child made under a parent already on screen starts hidden.
    body->show();
    return column;
}

QLabel *warning(const QString &text, QWidget *parent, const char *key)
{
    return line(text, parent, key, Tone::warning);
}

} // namespace orvo::bot_cards
