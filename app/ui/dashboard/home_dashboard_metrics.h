#pragma once

// Sizes of the home dashboard, in logical pixels.
namespace orvo::design::metrics::dashboard {

inline constexpr int contentMaxWidth = 1180;
inline constexpr int columnGap = 24;
inline constexpr int sectionGap = 20;
inline constexpr int leftColumnParts = 7;
inline constexpr int rightColumnParts = 4;
inline constexpr int pagePadding = 28;
inline constexpr int itemsInNeedsYou = 3;

} // namespace orvo::design::metrics::dashboard
