#pragma once

#include "ui/design/palette.h"

#include <QSize>
#include <QStringView>

class QFrame;
class QVBoxLayout;
class QWidget;

// What the research and owner-alert cards of a chat share: their width and their frame.
namespace orvo::chat_cards {

inline constexpr int maxWidth = 560;
inline constexpr int barWidth = 3;
inline constexpr int iconSize = 20;

// Styles `frame` as a card with a bar of `barRole` on its left edge and the named icon beside
// the returned column, which takes the card's content.
QVBoxLayout *frameColumn(QFrame *frame, design::Role barRole, QStringView icon);

// The size a card's frame is drawn at inside a card `width` wide: its natural width, at most the
// card's width and maxWidth, and the height its content needs at exactly that width. The card
// measures and places its frame with this one answer, so the row sized by the measure holds
// everything the frame paints.
QSize frameSizeIn(QFrame *frame, int width);
// Puts the frame at the card's top left with frameSizeIn of the card's width.
void placeFrame(QFrame *frame, const QWidget *card);

} // namespace orvo::chat_cards
