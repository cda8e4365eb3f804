#pragma once

// Sizes of the attention launcher, panel and items, in logical pixels.
namespace orvo::design::metrics::attention {

inline constexpr int badgeGap = 8;
inline constexpr int panelMargin = 16; // the panel stays this far inside the window
inline constexpr int panelMaxWidth = 400;
inline constexpr int panelMaxHeight = 560;
inline constexpr int panelBelowAnchor = 8;
inline constexpr int fallbackAnchorRight = 20;
inline constexpr int fallbackAnchorTop = 60;
inline constexpr int panelRadius = 14;
inline constexpr int panelElevation = 12;
inline constexpr int panelPadding = 16;
inline constexpr int itemPadding = 14;
inline constexpr int itemGap = 6;
inline constexpr int answerMaxLines = 4;
inline constexpr int answerMaxLength = 4000;
inline constexpr int transitionMillis = 120;
inline constexpr int noticeMillis = 4000;
inline constexpr int noticeBottom = 24;

} // namespace orvo::design::metrics::attention
