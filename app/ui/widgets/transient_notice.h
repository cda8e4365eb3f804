#pragma once

#include <QString>

#include <cstdint>
#include <functional>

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

// A notice with a key (its objectName while shown) and, optionally, one action button. While it
// offers the action it stays until the action is used or its "Dismiss" button is pressed;
// without one it leaves after `durationMillis` like any other notice.
struct TransientNoticeAction {
    QString key;
    QString label;                  // none: no action
    std::function<void()> onChosen; // runs after the notice hid itself
};
void showTransientNotice(QWidget *anchor, const QString &text, std::int64_t durationMillis,
                         int bottomInset, const TransientNoticeAction &action,
                         Clock *clock = nullptr);

} // namespace orvo
