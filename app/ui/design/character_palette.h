#pragma once

#include <QColor>

#include <array>
#include <cstdint>

// The colours of the drawn bot characters: the six body colours a design picks from by index,
// and the fixed colours of faces and badges, which are the same for every bot.
namespace orvo::design::character {

inline constexpr std::array<std::uint32_t, 6> bodyColors = {
    0xFFFF895E, 0xFF79D2B5, 0xFF8DBDF3, 0xFFC2A5EE, 0xFFF0C475, 0xFFE88683,
};

inline constexpr std::uint32_t badge = 0xFF222328;
inline constexpr std::uint32_t badgeRing = 0xFF2B2C31;
inline constexpr std::uint32_t highlightRing = 0xFFFF895E; // the accent
inline constexpr std::uint32_t feature = 0xFFFF895E;       // antenna knob, forehead dot, beak
inline constexpr std::uint32_t eye = 0xFF34282A;           // eyes, smile and talking mouth
inline constexpr std::uint32_t cheek = 0xFFFF9B8C;
inline constexpr std::uint32_t innerEar = 0xFFFFB2A0;
inline constexpr std::uint32_t catchlight = 0xFFFFFFFF;
inline constexpr std::uint32_t shimmer = 0xFFFFFFFF;

inline QColor color(std::uint32_t argb, double opacity = 1)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

} // namespace orvo::design::character
