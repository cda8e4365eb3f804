#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <exception>

// The fixed reaction palette and the small rules around picking from it, apart from any widget:
// where a popup opens, which failures pass silently and what a failed pick says.
//   if (isReactionNotAllowed(failure)) close(); else showError(reactionPickErrorText(failure));
namespace orvo {

// The 48 emoji of the grid, row by row, 8 to a row. The heart and the warning sign carry the
// emoji presentation selector; an emoji is compared with a stored reaction as an exact string.
const QStringList &chatReactionPalette();

// The first six of the palette: the quick row.
const QStringList &quickChatReactions();

// Where a popup opens: the point and its distances to the overlay's right and bottom edges, so
// that the popup opens at the point and the menu system shifts it to stay inside.
struct ChatMenuPosition {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    QPoint topLeft() const { return {left, top}; }
    bool operator==(const ChatMenuPosition &other) const = default;
};

// `point` already in the overlay's coordinates; the overlay is `overlay` large.
ChatMenuPosition chatMenuPosition(QPoint point, QSize overlay);

class ControlPlaneException;

// True exactly for a ControlPlaneException whose server code is "reaction_not_allowed".
bool isReactionNotAllowed(const std::exception_ptr &error);
bool isReactionNotAllowed(const ControlPlaneException &error);

// What a failed pick or clear says: a user-facing error's own sentence, else the fixed sentence.
QString reactionPickErrorText(const std::exception_ptr &error);

} // namespace orvo
