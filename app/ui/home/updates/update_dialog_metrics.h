/*
 * Compile-time pixel sizes for widths, heights, padding and icons, declared inline so that sources
 * including them share one definition of each.
 */
#pragma once

// Sizes of the client update dialog.
namespace orvo::updates::metrics {

inline constexpr int dialogWidth = 520;
inline constexpr int maxContentHeight = 480;
inline constexpr int padding = 22;
inline constexpr int gap = 12;
inline constexpr int panelPadding = 14;
inline constexpr int statusIconSize = 24;
inline constexpr int spinnerSize = 18;
inline constexpr int progressHeight = 6;
inline constexpr int badgePaddingHorizontal = 6;

} // namespace orvo::updates::metrics
