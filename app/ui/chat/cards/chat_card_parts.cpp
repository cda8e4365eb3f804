#include "ui/chat/cards/chat_card_parts.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo::chat_cards {

namespace {

// A label whose text changed invalidates only its parent widget's own layout; the nested
// column keeps the heights it cached for the old text until the layout is next activated, and a
// measure taken before that would be short.
void invalidateTree(QLayout *layout)
{
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout *child = layout->itemAt(i)->layout())
            invalidateTree(child);
}

} // namespace

QSize frameSizeIn(QFrame *frame, int width)
{
    QLayout *layout = frame->layout();
    if (!layout)
        return {};
    invalidateTree(layout);
    const int natural = layout->totalSizeHint().width();
    const int frameWidth = std::max(0, std::min({width, maxWidth, natural}));
    return {frameWidth, layout->totalHeightForWidth(frameWidth)};
}

void placeFrame(QFrame *frame, const QWidget *card)
{
    frame->setGeometry(QRect(QPoint(0, 0), frameSizeIn(frame, card->width())));
}

QVBoxLayout *frameColumn(QFrame *frame, design::Role barRole, QStringView icon)
{
    design::setVariant(frame, design::Variant::card);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 12, 10);
    row->setSpacing(10);
    auto *bar = new QFrame(frame);
    bar->setFixedWidth(barWidth);
    bar->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 1px;")
                           .arg(design::cssColor(barRole)));
    row->addWidget(bar);
    auto *symbol = new QLabel(frame);
    symbol->setObjectName(QStringLiteral("chat-card-icon"));
    symbol->setPixmap(design::icon(icon, design::color(barRole), iconSize).pixmap(iconSize));
    symbol->setFixedSize(iconSize, iconSize);
    // The icon says nothing the card's name does not.
    symbol->setAccessibleName(QString());
    auto *iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, 12, 0, 0);
    iconColumn->addWidget(symbol);
    iconColumn->addStretch(1);
    row->addLayout(iconColumn);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(2);
    row->addLayout(column, 1);
    return column;
}

} // namespace orvo::chat_cards
