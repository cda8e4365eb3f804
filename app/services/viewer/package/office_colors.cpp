/*
 * Converts colours between RGB and hue, saturation and luminance. officeRgbToHsl works from the
 * largest and smallest channel; officeHslToRgb rebuilds the three channels with officeHueChannel,
 * each a third of a turn apart.
 */
#include "services/viewer/package/office_colors.h"

#include <algorithm>

namespace orvo {

namespace {

double officeHueChannel(double p, double q, double t)
{
    // A hue shifted by a third lies between -1/3 and 4/3, so one turn is enough to bring it back.
    if (t < 0)
        t += 1;
    else if (t > 1)
        t -= 1;
    if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
    if (t < 0.5)
        return q;
    if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

} // namespace

OfficeHsl officeRgbToHsl(const OfficeRgb &rgb)
{
    const double high = std::max({rgb.red, rgb.green, rgb.blue});
    const double low = std::min({rgb.red, rgb.green, rgb.blue});
    OfficeHsl hsl;
    hsl.luminance = (high + low) / 2;
    // A grey keeps hue and saturation 0; going on would divide by d = 0.
    if (high == low)
        return hsl;
    const double d = high - low;
    hsl.saturation = hsl.luminance > 0.5 ? d / (2 - high - low) : d / (high + low);
    double h = 0;
    // Pure blue (0, 0, 1) gives h = 4 and hue 4/6.
    if (rgb.red == high)
        h = (rgb.green - rgb.blue) / d + (rgb.blue > rgb.green ? 6 : 0);
    else if (rgb.green == high)
        h = (rgb.blue - rgb.red) / d + 2;
    else
        h = (rgb.red - rgb.green) / d + 4;
    hsl.hue = h / 6;
    return hsl;
}

OfficeRgb officeHslToRgb(const OfficeHsl &hsl)
{
    const double l = hsl.luminance;
    const double s = hsl.saturation;
    if (s == 0)
        return {l, l, l};
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    return {officeHueChannel(p, q, hsl.hue + 1.0 / 3), officeHueChannel(p, q, hsl.hue),
            officeHueChannel(p, q, hsl.hue - 1.0 / 3)};
}

} // namespace orvo
