#pragma once

// Sizes of the bot editor dialog, in logical pixels.
namespace orvo::design::metrics::botEditor {

inline constexpr int contentWidth = 470;
inline constexpr int padding = 24;
inline constexpr int gap = 12;
inline constexpr int sectionGap = 20;
inline constexpr int previewAvatarSize = 46;
inline constexpr int colorChoiceSize = 25;
inline constexpr int colorRingWidth = 2;
inline constexpr int colorChoiceGap = 8;
inline constexpr int instructionsMinLines = 4;
inline constexpr int instructionsMaxLines = 7;
inline constexpr int confirmWidth = 400;

// The space under the heading of the model chooser.
inline constexpr int effortHeadingGap = 6;

} // namespace orvo::design::metrics::botEditor
