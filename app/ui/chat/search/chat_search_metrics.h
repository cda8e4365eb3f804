#pragma once

#include <QColor>

#include <cstdint>

// Sizes, times and state colours of the chat's two searches: the find bar over the timeline and
// the server history search with its hit dialog. The bar's margins beside the timeline are the
// panel's (chat_metrics.h).
namespace orvo::chat::search::metrics {

// The find bar.
inline constexpr int findBarRadius = 12;
inline constexpr int findBarSideRoom = 36; // taken from the area's width besides the card reserve
inline constexpr int findBarPaddingX = 8;
inline constexpr int findBarPaddingY = 4;
inline constexpr int findBarGap = 4;
inline constexpr int findFieldIconSize = 16;
inline constexpr int findActionIconSize = 17;
inline constexpr int findActionWidth = 28;
inline constexpr int findActionHeight = 30;

// The history search dialog.
inline constexpr int historyDialogWidth = 760;
inline constexpr int historyDialogHeight = 640;
inline constexpr int historyPadding = 20;
inline constexpr int historyGap = 12;
inline constexpr int historyQueryMaxLength = 200;
inline constexpr int historyDebounceMillis = 300;
inline constexpr int hitPaddingX = 12;
inline constexpr int hitPaddingY = 10;
inline constexpr int hitLineGap = 4;
inline constexpr int hitSubtitleMaxLines = 4;
inline constexpr int hitChevronSize = 20;

// The hit dialog.
inline constexpr int messageContentWidth = 620;
inline constexpr int messageContentHeight = 420;

} // namespace orvo::chat::search::metrics
