#pragma once

#include <cstdint>

// Sizes and colours of the slide views' own chrome (the document colours go through the
// PaperPalette).
namespace orvo::slide_metrics {

inline constexpr double kPxPerPoint = 4.0 / 3.0;
inline constexpr double kMinZoom = 0.1;
inline constexpr double kMaxZoom = 4.0;
inline constexpr int kStagePadding = 24;
inline constexpr std::uint32_t kStageBackground = 0xFF101216;
inline constexpr std::uint32_t kStageShadow = 0x66000000;
inline constexpr int kStageShadowOffsetY = 2;
inline constexpr int kStageShadowBlur = 12;
inline constexpr double kWheelStep = 40; // px of wheel before a slide step
inline constexpr double kSwipeStep = 60; // px of a touchpad gesture before a slide step
// A mouse wheel's notch (120 angle units) is 50 px, so one notch steps a slide.
inline constexpr double kWheelPxPerAngleUnit = 5.0 / 12.0;
inline constexpr int kToolIconSize = 18;

inline constexpr int kThumbWidth = 160;
inline constexpr int kThumbMinHeight = 20;
inline constexpr int kThumbMaxHeight = 320;
inline constexpr int kThumbRowExtra = 34; // 8 above, 2 × 2 frame box, 4 gap, 14 label, 4 below
inline constexpr int kThumbTopGap = 8;
inline constexpr int kThumbLabelHeight = 14;
inline constexpr int kThumbLabelGap = 4;
inline constexpr std::uint32_t kThumbCurrentFrame = 0xFFFF895E;
inline constexpr std::uint32_t kThumbFrame = 0xFF2B2C31;
inline constexpr int kThumbRevealMillis = 150;

inline constexpr int kNotesMaxHeight = 160;
inline constexpr std::uint32_t kNotesBackground = 0xFF16181C;
inline constexpr std::uint32_t kNotesText = 0xFFD7D8DD;
inline constexpr std::uint32_t kNotesHeaderText = 0xFFA5A5AF;
inline constexpr std::uint32_t kNotesDivider = 0xFF2B2C31;
inline constexpr std::uint32_t kMatchText = 0xFF000000;

} // namespace orvo::slide_metrics
