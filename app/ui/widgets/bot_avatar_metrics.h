#pragma once

#include "ui/design/typography.h"

// Sizes of the bot avatar and the presence views, in logical pixels.
namespace orvo::design::metrics::botPresence {

inline constexpr int labelDot = 7;   // the filled circle before a presence label's text
inline constexpr int labelGap = 7;   // between that circle and the text
inline constexpr int statusDot = 11; // the ringed dot in a presence avatar's corner
inline constexpr int statusDotRing = 2;
inline constexpr int defaultAvatarSize = 40;

// The presence label's text: one line, its colour the presence's.
inline TextStyle labelText()
{
    TextStyle style;
    style.size = 11;
    style.weight = 500;
    return style;
}

} // namespace orvo::design::metrics::botPresence
