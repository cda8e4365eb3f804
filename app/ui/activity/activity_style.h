#pragma once

#include <QColor>

#include <cstdint>

// The colours that carry an activity's status in the activity views (card, history, result).
namespace orvo::activity::style {

inline constexpr std::uint32_t kAmber = 0xFFFFC56E;
inline constexpr std::uint32_t kAccent = 0xFFFF895E;
inline constexpr std::uint32_t kGreen = 0xFF80C89B;
inline constexpr std::uint32_t kRed = 0xFFE58A83;
inline constexpr std::uint32_t kGrey = 0xFFA5A5AF;
inline constexpr std::uint32_t kRowGrey = 0xFF202125;
inline constexpr std::uint32_t kDialogSurface = 0xFF1B1C20;
inline constexpr double kTint = 0.12;

inline QColor color(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}
inline QColor tint(const QColor &base)
{
    QColor c = base;
    c.setAlphaF(kTint);
    return c;
}

} // namespace orvo::activity::style
