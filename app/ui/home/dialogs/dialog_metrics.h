#pragma once

// Sizes of the small workspace dialogs: the group creator, the delete confirmation and the
// forward chooser.
namespace orvo::dialogs::metrics {

inline constexpr int groupCreatorWidth = 370;
inline constexpr int confirmationWidth = 380;
inline constexpr int padding = 22;
inline constexpr int gap = 12;
inline constexpr int rowGap = 4;
inline constexpr int rowSpacing = 10;
inline constexpr int rowPadding = 6;
inline constexpr int groupAvatarSize = 32;
inline constexpr int forwardAvatarSize = 26;
inline constexpr int forwardWidth = 300;

} // namespace orvo::dialogs::metrics
