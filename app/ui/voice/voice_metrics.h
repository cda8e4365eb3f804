#pragma once

// Sizes of the call card and the Calls tab.
namespace orvo::design::metrics::voiceCard {
inline constexpr int maxWidth = 370;
inline constexpr int avatarSize = 28;
inline constexpr int padding = 10;
inline constexpr int gap = 10;
inline constexpr int iconSize = 20;
inline constexpr int buttonSize = 36;
} // namespace orvo::design::metrics::voiceCard

namespace orvo::design::metrics::callsPage {
inline constexpr int maxContentWidth = 760;
inline constexpr int wideBreakpoint = 560;
inline constexpr int wideSideMargin = 30;
inline constexpr int narrowSideMargin = 18;
inline constexpr int topMargin = 22;
inline constexpr int bottomMargin = 30;
inline constexpr int emptyAvatarSize = 54;
inline constexpr int metadataLabelWidth = 74;
inline constexpr int fadeMillis = 220;
inline constexpr int rowGap = 8;
inline constexpr int noticeMillis = 4000;
// While the call card floats over the tab.
inline constexpr int cardInset = 56;
} // namespace orvo::design::metrics::callsPage

// One transcript row: the speaker and time over the wrapped text, and a note when interrupted.
namespace orvo::design::metrics::transcriptRow {
inline constexpr int verticalPadding = 6;
inline constexpr int sidePadding = 8;
inline constexpr int lineGap = 2;
inline constexpr int rowGap = 4;
inline constexpr int noteIconSize = 16;
inline constexpr int noteIconGap = 6;
inline constexpr int minimumListHeight = 160;
} // namespace orvo::design::metrics::transcriptRow
