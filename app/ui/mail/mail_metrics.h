#pragma once

// Sizes of the painted rows of the Email and Texts tabs.
namespace orvo::design::metrics::mailRows {
inline constexpr int minimumListHeight = 220;
inline constexpr int rowGap = 12;       // between thread rows and between message cards
inline constexpr int bubbleRowGap = 10; // between text bubbles
// A thread row.
inline constexpr int rowPaddingHorizontal = 12;
inline constexpr int rowPaddingVertical = 10;
inline constexpr int rowIconSize = 20;
inline constexpr int rowGapInside = 12;
inline constexpr int lineGap = 2;
inline constexpr int trailingGap = 4;
inline constexpr int badgeMinWidth = 20;
inline constexpr int badgePaddingHorizontal = 6;
inline constexpr int badgePaddingVertical = 1;
// A message card.
inline constexpr int cardPaddingHorizontal = 14;
inline constexpr int cardPaddingVertical = 12;
inline constexpr int cardLineGap = 6;
inline constexpr int stampGap = 12;
inline constexpr int chipHeight = 34;
inline constexpr int chipPaddingHorizontal = 12;
inline constexpr int chipIconSize = 16;
inline constexpr int chipIconGap = 6;
inline constexpr int chipGap = 8;
// A text bubble.
inline constexpr int bubbleMaxWidth = 520;
inline constexpr int bubblePaddingHorizontal = 12;
inline constexpr int bubblePaddingVertical = 8;
inline constexpr int bubbleMetaGap = 2;
} // namespace orvo::design::metrics::mailRows
