#pragma once

#include <QColor>

#include <cstdint>

// The live desktop's colours by what they mean; kept apart from the shared palette so that the
// desktop's views alone depend on them.
namespace orvo::design {

enum class DesktopRole {
    live,      // live, and in control
    accent,    // the desktop's accent: connecting, paused teaching
    recording, // teaching records
    offline,   // offline, read-only and secondary text
    message,   // the control and teaching messages
    backdrop,  // behind the screen
    pillFill,  // the notices over the screen
    pillBorder,
};

constexpr std::uint32_t argb(DesktopRole role)
{
    switch (role) {
    case DesktopRole::live:
        return 0xFF83D9B7;
    case DesktopRole::accent:
        return 0xFFFF895E;
    case DesktopRole::recording:
        return 0xFFFF765F;
    case DesktopRole::offline:
        return 0xFFA5A5AF;
    case DesktopRole::message:
        return 0xFFFFA18A;
    case DesktopRole::backdrop:
        return 0xFF0B0B0D;
    case DesktopRole::pillFill:
        return 0xE6141417;
    case DesktopRole::pillBorder:
        return 0x33FFFFFF;
    }
    return 0xFF000000;
}

inline QColor color(DesktopRole role)
{
    return QColor::fromRgba(argb(role));
}

inline QColor color(DesktopRole role, double opacity)
{
    QColor c = color(role);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace orvo::design
