#pragma once

#include <QString>

#include <cstdint>

class QWidget;

namespace orvo {

class Clock;

// A short sentence shown over the bottom of a view for a few seconds, for results that need no
// answer ("Copied", a failed background step). A window shows one notice at a time: a newer one
// replaces the one shown. Nothing is shown for an empty text or a view that is not visible.
// `bottomInset` is the distance from the anchor's bottom edge to the notice's; `clock` times the
// notice's end (the system clock when none is given).
void showTransientNotice(QWidget *anchor, const QString &text, std::int64_t durationMillis,
                         int bottomInset, Clock *clock = nullptr);

} // namespace orvo
