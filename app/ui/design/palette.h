#pragma once

#include <QColor>

#include <cstdint>

// Colours by role. Views never hold literal colours; they ask for a role here.
namespace orvo::design {

enum class Role {
    background,
};

constexpr std::uint32_t argb(Role role)
{
    switch (role) {
    case Role::background:
        return 0xFF101114;
    }
    return 0xFF000000;
}

inline QColor color(Role role) { return QColor::fromRgba(argb(role)); }

} // namespace orvo::design
