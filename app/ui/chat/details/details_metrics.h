/*
 * Fixed sizes, counts and limits that the details sheet, its rows and its panels read, so that a
 * change here reaches each place that uses the constant. They are compile-time values with no
 * state.
 */
#pragma once

// Sizes of the chat details sheet and its panels, in logical pixels and milliseconds.
namespace orvo::chat_details::metrics {

inline constexpr int sheetWidth = 480;
inline constexpr int slideMillis = 180;
inline constexpr int headerHeight = 64;
inline constexpr int headerAvatarGap = 11;
inline constexpr int scrollSide = 18;
inline constexpr int scrollEnds = 16;
inline constexpr int headingAbove = 7;
inline constexpr int headingBelow = 6;
inline constexpr int cardGap = 18;
inline constexpr int descriptionAbove = 12;
inline constexpr int descriptionLines = 3;
inline constexpr int memberAvatar = 31;
inline constexpr int memberNoteAbove = 2;
inline constexpr int instructionsButtonAbove = 16;
inline constexpr int actionsPadding = 12;
// Shared by text buttons, icon buttons and the row chevron.
inline constexpr int buttonIcon = 18;

// The model-profile area.
inline constexpr int statusAbove = 5;
inline constexpr int selectorAbove = 10;
inline constexpr int effectiveAbove = 4;

// Rows of the skills, reviews and connectors lists.
inline constexpr int rowIcon = 20;
// Added above and below a row's content; the sides get none.
inline constexpr int rowPadding = 8;
// Separates the icon, the text column and anything trailing. With a 20 pixel icon, the text starts
// 20 + 12 = 32 pixels from the row's left edge.
inline constexpr int rowGap = 12;
inline constexpr int spinner = 22;
inline constexpr int connectorsNoteBelow = 14;
inline constexpr int connectorsBarAround = 12;

// The saved skill's detail.
inline constexpr int skillInstructionsBelow = 16;
inline constexpr int skillStepBelow = 11;
// A left margin only.
inline constexpr int skillEventIndent = 8;
// Counts events per step: of 20 recorded events the first 8 are listed.
inline constexpr int skillEventsShown = 8;

// The teaching review.
inline constexpr int reviewWidth = 620;
inline constexpr int reviewMaxHeight = 650;
inline constexpr int reviewIntroBelow = 14;
inline constexpr int reviewWarningBelow = 12;
inline constexpr int reviewEventsShown = 12;
inline constexpr int reviewFieldGap = 8;
inline constexpr int reviewNoteAbove = 5;
inline constexpr int reviewExplanationLines = 3;
inline constexpr int explanationLimit = 4096;
inline constexpr int skillNameLimit = 128;
inline constexpr int skillInstructionsLimit = 8192;

} // namespace orvo::chat_details::metrics
