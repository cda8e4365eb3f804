#pragma once

// The HSL model that Office colour transforms (tints of spreadsheet colours, luminance changes of
// presentation colours) work in. Channels are fractions 0..1.
namespace orvo {

struct OfficeRgb {
    double red = 0;
    double green = 0;
    double blue = 0;
};

struct OfficeHsl {
    double hue = 0; // a fraction of the full turn
    double saturation = 0;
    double luminance = 0;
};

OfficeHsl officeRgbToHsl(const OfficeRgb &rgb);
OfficeRgb officeHslToRgb(const OfficeHsl &hsl);

} // namespace orvo
