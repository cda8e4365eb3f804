#pragma once

#include "services/viewer/viewer_prefs.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The colours with which the Word, sheet and slide views draw a page and their own chrome, and
// the rule that turns a colour written in a document into the colour to paint: unchanged on
// paper; in dark mode fills are darkened and text and lines are moved in lightness (OKLab) until
// they read against what lies behind them (WCAG 2 contrast). There are two instances:
//
//   const PaperPalette &palette = PaperPalette::forMode(PaperMode::dark);
//   const std::uint32_t ink = palette.text(0xFF000000, palette.page);
//
// Colours are 32-bit ARGB; none means no colour. Results are cached for the UI thread.
namespace orvo {

struct PaperPalette {
    PaperMode mode;
    std::uint32_t page;
    std::uint32_t ink;
    std::uint32_t mutedInk;
    std::optional<std::uint32_t> pageEdge;
    std::uint32_t gridLine;
    std::uint32_t headerFill;
    std::uint32_t headerSelectedFill;
    std::uint32_t headerLine;
    std::uint32_t headerText;
    std::uint32_t frozenLine;
    std::uint32_t accent;
    std::uint32_t selectionFill;
    std::uint32_t placeholderFill;
    std::uint32_t placeholderBorder;
    std::uint32_t placeholderText;
    std::uint32_t dashLine;
    std::uint32_t tableBorder;
    std::optional<std::uint32_t> matchText;

    static const PaperPalette &paper();
    static const PaperPalette &dark();
    static const PaperPalette &forMode(PaperMode mode);

    // Text of `colour` drawn over `on` (the page when none).
    std::uint32_t text(std::uint32_t colour, std::optional<std::uint32_t> on = std::nullopt) const;
    // A line or border of `colour` drawn over `on` (the page when none).
    std::uint32_t line(std::uint32_t colour, std::optional<std::uint32_t> on = std::nullopt) const;
    // A shape, cell or paragraph fill.
    std::uint32_t fill(std::uint32_t colour) const;
    // A text highlight.
    std::uint32_t highlight(std::uint32_t colour) const;
};

// The WCAG 2 contrast ratio of two colours; alpha plays no part.
double paperContrast(std::uint32_t a, std::uint32_t b);

// The dark palette's text rule without its cache, and the number of results the cache holds
// (for the benchmark and the tests).
std::uint32_t paperDarkTextUncached(std::uint32_t colour, std::uint32_t background);
std::size_t paperColourCacheSize();

} // namespace orvo
