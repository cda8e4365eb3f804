#pragma once

#include "ui/chat/chat_metrics.h"

#include <cstdint>

// Sizes and state colours of the reaction picker, the reaction chips, the message menu and the
// hover bar. Their views name them here and never hold a literal pixel size or colour.
namespace orvo::chat::reactions {

// Picker.
inline constexpr int emojiButtonSize = 32;
inline constexpr int emojiButtonRadius = 8;
inline constexpr double emojiButtonGlyph = 18;
inline constexpr int gridColumns = 8;
inline constexpr int entryInsetX = 8;
inline constexpr int entryInsetY = 2;
inline constexpr int popupInsetY = 7;
inline constexpr int popupRadius = 14;
inline constexpr double errorTextSize = 11;
inline constexpr int moreIconSize = 18;

// Chips under a bubble.
inline constexpr int chipSpacing = 4;
inline constexpr int chipRadius = 10;
inline constexpr int chipPaddingX = 7;
inline constexpr int chipPaddingY = 2;
inline constexpr double chipGlyph = 13;
inline constexpr int chipAvatar = 14;
inline constexpr int chipAvatarGap = 4;
inline constexpr double focusBorder = 1.5; // the owner chip's focus highlight

// Message menu.
inline constexpr int menuMinWidth = 220;
inline constexpr int menuMaxWidth = 300;
inline constexpr int menuItemHeight = 38;
inline constexpr int menuItemPaddingX = 14;
inline constexpr int menuIconSize = 16;
inline constexpr int menuIconGap = 10;
inline constexpr double menuLabelSize = 13;
inline constexpr int forwardMinWidth = 200;
inline constexpr int forwardMaxWidth = 260;
inline constexpr int forwardItemHeight = 40;
inline constexpr int forwardAvatar = 22;
inline constexpr int rowFocusRadius = 12;
inline constexpr int errorNoticeMillis = 4000;

// Hover bar.
inline constexpr int hoverButton = 28;
inline constexpr int hoverInset = 2;
inline constexpr int hoverHeight = 34;
inline constexpr int hoverGap = 6;
inline constexpr int hoverRadius = 16;
inline constexpr int hoverIconSize = 16;

} // namespace orvo::chat::reactions

namespace orvo::chat::reactions::palette {

inline constexpr std::uint32_t popupFill = 0xFF1B1C20;
inline constexpr std::uint32_t popupBorder = 0xFF2B2C31;
inline constexpr std::uint32_t chipFill = 0xFF2A2B30;
inline constexpr std::uint32_t ownChipBorder = 0xFFFF895E;
inline constexpr std::uint32_t selectedBorder = 0xFFFF895E;
inline constexpr std::uint32_t errorText = 0xFFFF9C88;
inline constexpr std::uint32_t focusHighlight = 0xFFFFFFFF;
inline constexpr std::uint32_t hoverIcon = 0xFF98989E;
inline constexpr std::uint32_t itemHover = 0x14D8C2BB;

using chat::palette::color;

} // namespace orvo::chat::reactions::palette
