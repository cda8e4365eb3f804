#pragma once

#include <QString>

#include <chrono>

class QWidget;

namespace orvo {

// A short sentence shown over the bottom of a view for a few seconds, for results that need no
// answer ("Copied", a failed background step). A window shows one notice at a time: a newer one
// replaces the one shown. Nothing is shown for an empty text or a view that is not visible.
// `bottomInset` is the distance from the anchor's bottom edge to the notice's.
void showTransientNotice(QWidget *anchor, const QString &text, std::chrono::milliseconds duration,
                         int bottomInset);

} // namespace orvo
