/*
 * Turns the colours of a document into the ones painted in dark mode and holds the two fixed
 * palettes. In paper mode text(), line(), fill() and highlight() hand the colour back before the
 * cache is touched. In dark mode they look in the calling thread's cache and compute only on a
 * miss: text and lines are moved in lightness for contrast with their background, fills are
 * pressed into a dark range, and highlights try a fixed table before the fill rule. Lightness is
 * handled in OKLab, contrast in linear sRGB.
 */
#include "ui/widgets/viewer/paper_palette.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <tuple>
#include <unordered_map>

namespace orvo {

namespace {

// Must stay equal to the dark palette's page colour: white fills become this colour and so merge
// with the page.
constexpr std::uint32_t kPaperSurface = 0xFF222328;

struct PaperLab {
    double L = 0;
    double a = 0;
    double b = 0;
};

double paperToLinear(int channel)
{
    const double x = channel / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double paperToSrgb(double x)
{
    return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

// The weights add up to 1, so black gives 0 and white gives 1. The alpha byte is ignored.
double paperLuminance(std::uint32_t argb)
{
    return 0.2126 * paperToLinear(int((argb >> 16) & 0xFF)) +
           0.7152 * paperToLinear(int((argb >> 8) & 0xFF)) +
           0.0722 * paperToLinear(int(argb & 0xFF));
}

double paperCubeRoot(double x)
{
    return x <= 0 ? 0 : std::cbrt(x);
}

PaperLab paperToLab(std::uint32_t argb)
{
    const double r = paperToLinear(int((argb >> 16) & 0xFF));
    const double g = paperToLinear(int((argb >> 8) & 0xFF));
    const double b = paperToLinear(int(argb & 0xFF));
    const double l = paperCubeRoot(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = paperCubeRoot(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = paperCubeRoot(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Undoes paperToLab() as far as linear RGB. After a change of lightness the channels can fall
// outside 0..1, which paperToRgb() deals with.
void paperLabToLinear(const PaperLab &lab, double &r, double &g, double &b)
{
    const double l = std::pow(lab.L + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
    const double m = std::pow(lab.L - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
    const double s = std::pow(lab.L - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
    r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

// The small tolerance absorbs rounding in the matrices, so a colour on the edge of the range, such
// as white, does not lose chroma for nothing.
bool paperInGamut(double x)
{
    return x >= -0.0001 && x <= 1.0001;
}

// The 24-bit RGB of an OKLab colour, its chroma reduced until it fits sRGB.
std::uint32_t paperToRgb(PaperLab lab)
{
    double r, g, b;
    paperLabToLinear(lab, r, g, b);
    if (!paperInGamut(r) || !paperInGamut(g) || !paperInGamut(b)) {
        double low = 0;
        double high = 1;
        double best = 0;
        // Each pass halves the range of the chroma factor, so 16 passes pin it down to 1/65536.
        // `best` keeps the last factor that fitted, since the final try may have failed; if none
        // fits it stays 0, a grey.
        for (int i = 0; i < 16; ++i) {
            const double k = (low + high) / 2;
            paperLabToLinear({lab.L, lab.a * k, lab.b * k}, r, g, b);
            if (paperInGamut(r) && paperInGamut(g) && paperInGamut(b)) {
                best = k;
                low = k;
            } else {
                high = k;
            }
        }
        lab.a *= best;
        lab.b *= best;
        paperLabToLinear(lab, r, g, b);
    }
    const auto encode = [](double x) {
        const double v = std::round(paperToSrgb(std::clamp(x, 0.0, 1.0)) * 255);
        return std::uint32_t(std::clamp(v, 0.0, 255.0));
    };
    return (encode(r) << 16) | (encode(g) << 8) | encode(b);
}

std::uint32_t paperWithAlpha(std::uint32_t alphaFrom, std::uint32_t rgb)
{
    return (alphaFrom & 0xFF000000u) | (rgb & 0x00FFFFFFu);
}

std::uint32_t paperAtLightness(const PaperLab &lab, double L)
{
    return paperToRgb({std::clamp(L, 0.0, 1.0), lab.a, lab.b});
}

double paperSurfaceLightness()
{
    static const double lightness = paperToLab(kPaperSurface).L;
    return lightness;
}

// Changes as little as it can: black takes the fallback ink, a colour with enough contrast is
// kept, then the mirrored lightness is tried, then a search towards white or black, and last a
// neutral ink. The middle steps move lightness only, with chroma cut where sRGB cannot hold it.
std::uint32_t paperReadable(std::uint32_t colour, std::uint32_t background, std::uint32_t fallback,
                            double target)
{
    if ((colour & 0x00FFFFFFu) == 0)
        return paperWithAlpha(colour, fallback);
    if (paperContrast(colour | 0xFF000000u, background) >= target)
        return colour;
    const PaperLab lab = paperToLab(colour);
    const bool darkBackground = paperToLab(background).L < 0.5;
    // On a dark background L 0.3 is tried at 0.7 while 0.8 stays at 0.8; on a light one 0.8 is
    // tried at 0.2.
    const double mirrored =
        darkBackground ? std::max(lab.L, 1 - lab.L) : std::min(lab.L, 1 - lab.L);
    // Measures the colour after gamut fitting and rounding to 8 bits, which is what gets painted,
    // not the ideal lightness.
    const auto reaches = [&](double L) {
        return paperContrast(paperAtLightness(lab, L) | 0xFF000000u, background) >= target;
    };
    if (reaches(mirrored))
        return paperWithAlpha(colour, paperAtLightness(lab, mirrored));
    const double extreme = darkBackground ? 1 : 0;
    if (reaches(extreme)) {
        // `passing` meets the target at every step, so the search ends on a lightness that reads,
        // close to the point where contrast starts to suffice, and keeps more of the colour than
        // the extreme would.
        double failing = mirrored;
        double passing = extreme;
        for (int i = 0; i < 20; ++i) {
            const double middle = (failing + passing) / 2;
            (reaches(middle) ? passing : failing) = middle;
        }
        return paperWithAlpha(colour, paperAtLightness(lab, passing));
    }
    // Reached on middling backgrounds. On grey 0xFF6C6C6C, for instance, black gets a contrast of
    // about 4.0 and the light ink about 4.6, so the light ink wins.
    return paperContrast(0xFFF2F0ECu, background) >= paperContrast(0xFF000000u, background)
               ? 0xFFF2F0ECu
               : 0xFF000000u;
}

// Light fills are turned over: L from 0.5 to 1 runs from 0.45 down to the surface's lightness
// (about 0.26), so 0.75 lands near 0.35. Darker fills are only capped at 0.45.
std::uint32_t paperDarkFill(std::uint32_t colour)
{
    // The formula below would give white the surface's lightness but a neutral grey, without the
    // surface's slight tint.
    if ((colour & 0x00FFFFFFu) == 0x00FFFFFFu)
        return paperWithAlpha(colour, kPaperSurface);
    const PaperLab lab = paperToLab(colour);
    const double surface = paperSurfaceLightness();
    const double L =
        lab.L >= 0.5 ? surface + (1 - lab.L) / 0.5 * (0.45 - surface) : std::min(lab.L, 0.45);
    // The exact comparison works because std::min hands back the same double when nothing was
    // capped. Such a fill skips the conversion there and back.
    if (L != lab.L)
        return paperWithAlpha(colour, paperAtLightness(lab, L));
    return colour;
}

std::uint32_t paperDarkHighlight(std::uint32_t colour)
{
    // Matched on RGB alone, since the alpha is filled in before the lookup. Yellow 0xFFFFFF00
    // becomes 0xFF5C5200, while colours that are dark already, such as 0xFF000080, map to
    // themselves.
    static const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {0xFFFFFF00, 0xFF5C5200}, {0xFF00FF00, 0xFF1E5A1E}, {0xFF00FFFF, 0xFF0E5157},
        {0xFFFF00FF, 0xFF5E1F5E}, {0xFF0000FF, 0xFF2A3F8F}, {0xFFFF0000, 0xFF7A1F1F},
        {0xFF000080, 0xFF000080}, {0xFF008080, 0xFF005A5A}, {0xFF008000, 0xFF005A00},
        {0xFF800080, 0xFF800080}, {0xFF800000, 0xFF800000}, {0xFF808000, 0xFF4D4D00},
        {0xFF808080, 0xFF4A4A4A}, {0xFFC0C0C0, 0xFF3A3A3A}, {0xFF000000, 0xFF000000}};
    const std::uint32_t opaque = colour | 0xFF000000u;
    for (const auto &[from, to] : table) {
        if (from == opaque)
            return to;
    }
    return paperDarkFill(colour);
}

// Part of the cache key, because one colour gives different results as text, line, fill or
// highlight.
enum class PaperRole { text, line, fill, highlight };

struct PaperKey {
    PaperRole role;
    std::uint32_t colour;
    std::uint32_t background;
    bool operator==(const PaperKey &) const = default;
};

// Colour and background fill separate halves of the 64-bit value, so neither can cancel the other;
// the multiplier spreads the small role number over the high bits too.
struct PaperKeyHash {
    std::size_t operator()(const PaperKey &key) const
    {
        return std::hash<std::uint64_t>()((std::uint64_t(key.colour) << 32) ^ key.background) ^
               (std::size_t(key.role) * 0x9E3779B97F4A7C15ull);
    }
};

// The dark palette's results, least recently used first; only the dark palette maps colours.
class PaperColourCache {
public:
    static constexpr std::size_t kCapacity = 4096;

    // On a hit the node is spliced to the end of the list, which leaves the iterators held in
    // m_index valid. On a miss `compute` runs once and its result is stored as the newest.
    template <typename Compute> std::uint32_t get(const PaperKey &key, Compute compute)
    {
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            m_order.splice(m_order.end(), m_order, found->second);
            return found->second->second;
        }
        m_order.emplace_back(key, compute());
        m_index.emplace(key, std::prev(m_order.end()));
        if (m_order.size() > kCapacity) {
            // The index entry has to go first, as its key is read from the list node that
            // pop_front() destroys. The node just added is at the back and survives.
            m_index.erase(m_order.front().first);
            m_order.pop_front();
        }
        return m_order.back().second;
    }

    std::size_t size() const { return m_order.size(); }

private:
    std::list<std::pair<PaperKey, std::uint32_t>> m_order;
    std::unordered_map<PaperKey, std::list<std::pair<PaperKey, std::uint32_t>>::iterator,
                       PaperKeyHash>
        m_index;
};

// One per thread: the slide thumbnails are drawn on a worker while the stage paints.
PaperColourCache &paperCache()
{
    static thread_local PaperColourCache cache;
    return cache;
}

} // namespace

// The order of the arguments does not matter. The result runs from 1 for equal luminance to 1.05 /
// 0.05 = 21 for black and white.
double paperContrast(std::uint32_t a, std::uint32_t b)
{
    const double la = paperLuminance(a);
    const double lb = paperLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Has to use the same ink and target as the dark branch of text(), or the two would give different
// colours.
std::uint32_t paperDarkTextUncached(std::uint32_t colour, std::uint32_t background)
{
    return paperReadable(colour, background, PaperPalette::dark().ink, 4.5);
}

// Counts the entries of the calling thread's cache only.
std::size_t paperColourCacheSize()
{
    return paperCache().size();
}

const PaperPalette &PaperPalette::paper()
{
    // The values are matched to the members by position, so a member added or moved in
    // PaperPalette needs the same change here and in dark().
    static const PaperPalette palette{
        PaperMode::paper, 0xFFFFFFFF, 0xFF000000, 0xFF8A8A8A, std::nullopt, 0xFFE1E1E1, 0xFFF3F3F3,
        0xFFD9D9D9,       0xFFC8C8C8, 0xFF444444, 0xFF9E9E9E, 0xFF217346,   0x1F217346, 0xFFF3F3F3,
        0xFFBDBDBD,       0xFF757575, 0xFF9E9E9E, 0xFFBFBFBF, std::nullopt};
    return palette;
}

const PaperPalette &PaperPalette::dark()
{
    static const PaperPalette palette{
        PaperMode::dark, 0xFF222328, 0xFFF2F0EC, 0xFFA5A5AF, 0xFF34353B, 0xFF34353B, 0xFF1B1C20,
        0xFF2B2C31,      0xFF3A3B41, 0xFFA5A5AF, 0xFF5A5B62, 0xFF3DAA6B, 0x333DAA6B, 0xFF1B1C20,
        0xFF3A3B41,      0xFFA5A5AF, 0xFF6E6F76, 0xFF4A4B52, 0xFF000000};
    return palette;
}

const PaperPalette &PaperPalette::forMode(PaperMode mode)
{
    return mode == PaperMode::dark ? dark() : paper();
}

// `on` is used as given and not darkened here, so pass the colour that is really painted behind
// the text, such as a result of fill().
std::uint32_t PaperPalette::text(std::uint32_t colour, std::optional<std::uint32_t> on) const
{
    if (mode == PaperMode::paper)
        return colour;
    const std::uint32_t background = on.value_or(page);
    return paperCache().get({PaperRole::text, colour, background},
                            [&] { return paperReadable(colour, background, ink, 4.5); });
}

// Lines need a contrast of 3 where text needs 4.5, and black lines become the muted ink.
std::uint32_t PaperPalette::line(std::uint32_t colour, std::optional<std::uint32_t> on) const
{
    if (mode == PaperMode::paper)
        return colour;
    const std::uint32_t background = on.value_or(page);
    return paperCache().get({PaperRole::line, colour, background},
                            [&] { return paperReadable(colour, background, mutedInk, 3); });
}

std::uint32_t PaperPalette::fill(std::uint32_t colour) const
{
    if (mode == PaperMode::paper)
        return colour;
    return paperCache().get({PaperRole::fill, colour, page}, [&] { return paperDarkFill(colour); });
}

std::uint32_t PaperPalette::highlight(std::uint32_t colour) const
{
    if (mode == PaperMode::paper)
        return colour;
    return paperCache().get({PaperRole::highlight, colour, page},
                            [&] { return paperDarkHighlight(colour); });
}

} // namespace orvo
