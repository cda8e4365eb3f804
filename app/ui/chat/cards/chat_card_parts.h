#pragma once

#include "ui/design/palette.h"

#include <QStringView>

class QFrame;
class QVBoxLayout;

// What the research and owner-alert cards of a chat share: their width and their frame.
namespace orvo::chat_cards {

inline constexpr int maxWidth = 560;
inline constexpr int barWidth = 3;
inline constexpr int iconSize = 20;

// Styles `frame` as a card with a bar of `barRole` on its left edge and the named icon beside
// the returned column, which takes the card's content.
QVBoxLayout *frameColumn(QFrame *frame, design::Role barRole, QStringView icon);

} // namespace orvo::chat_cards
