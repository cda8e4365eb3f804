/*
 * Compile-time constants shared by the memory view's widgets, dialogs and tile painting, so that
 * changing one changes each place that uses it.
 */
#pragma once

// Sizes of the memory view and its dialogs, in logical pixels and milliseconds.
namespace orvo::memory_view::metrics {

inline constexpr int margin = 18;
inline constexpr int sectionGap = 10;
inline constexpr int chipGap = 8;
inline constexpr int chipIcon = 18;
inline constexpr int panelPadding = 12;
inline constexpr int statusIcon = 20;
inline constexpr int listWidth = 300;
inline constexpr int dividerSpace = 14;
inline constexpr int stackedGap = 10;
inline constexpr int listGap = 8;
inline constexpr int tileGap = 5;
// Fixed for every row whatever the font, so it has to hold a title line, a 2 pixel gap and a
// subtitle line.
inline constexpr int tileHeight = 48;
inline constexpr int tileIcon = 18;
inline constexpr int tilePadding = 10;
inline constexpr int hitGap = 8;
inline constexpr int tagGap = 6;
inline constexpr int spinner = 24;
inline constexpr int emptyIcon = 32;
inline constexpr int noticeMillis = 3000;
inline constexpr int noticeInset = 24;

// The form and the history.
inline constexpr int formWidth = 440;
inline constexpr int formFieldGap = 10;
// The two limits count characters and the two values after them count text lines; none of the four
// is in pixels.
inline constexpr int titleLimit = 160;
inline constexpr int contentLimit = 12000;
inline constexpr int contentMinLines = 4;
inline constexpr int contentMaxLines = 8;
inline constexpr int historyWidth = 500;
inline constexpr int historyHeight = 430;

} // namespace orvo::memory_view::metrics
