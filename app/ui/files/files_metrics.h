#pragma once

#include <QColor>

#include <cstdint>

// Sizes and colours of the file lists: the action menu, the shared files page.
namespace orvo::files {

inline constexpr int overflowSize = 32;
inline constexpr int overflowFadeMillis = 120;
inline constexpr int menuItemHeight = 44;
inline constexpr int menuItemWidth = 218;
inline constexpr int menuIconSize = 17;
inline constexpr int menuIconGap = 11;
inline constexpr int menuLabelSize = 12;
inline constexpr int menuItemPaddingX = 14;
inline constexpr double menuDisabledIconOpacity = 0.55;

inline constexpr int topBarHeight = 66;
inline constexpr int stateMaxWidth = 420;
inline constexpr int rowBadgeSize = 36;
inline constexpr int rowHeight = 64;

namespace palette {

inline constexpr std::uint32_t menuDanger = 0xFFFF7777;
inline constexpr std::uint32_t deleteHover = 0xFFFF6B6B;
inline constexpr std::uint32_t dangerButtonFill = 0xFFFF6B6B;
inline constexpr std::uint32_t dangerButtonText = 0xFF241010;
inline constexpr std::uint32_t menuItemHover = 0x14D8C2BB;
inline constexpr std::uint32_t folderTile = 0xFF3A2F22; // the warm dark tile of a folder row

inline QColor color(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}

} // namespace palette
} // namespace orvo::files
