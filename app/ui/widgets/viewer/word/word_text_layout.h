#pragma once

#include "ui/widgets/viewer/word/word_spans.h"

#include <QPointF>
#include <QRectF>
#include <QTextLayout>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

// The one paragraph text engine of the Word view: measuring and drawing both lay a span out
// through it, so measured breaks are the drawn lines. QTextLayout breaks and shapes the text;
// the lines are placed here, by the run metrics, the line-height multiple and the strut, and
// boxes stand on the baseline.
namespace orvo {

// A forced (exact spacing) or minimum (at-least spacing) line height of `size` px.
struct WordStrut {
    double size = 0;
    bool forced = false;

    bool operator==(const WordStrut &) const = default;
};

// The ascent and descent of a strut in the family of `base`: its size split as the font's own.
std::pair<double, double> wordStrutMetrics(const WordStrut &strut, const WordTextStyle &base);

// Strut metrics by (strut, base style), started afresh when a 65th key arrives.
class WordStrutCache {
public:
    static constexpr std::size_t capacity = 64;

    std::pair<double, double> metrics(const WordStrut &strut, const WordTextStyle &base);
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        WordStrut strut;
        WordTextStyle base;
        std::pair<double, double> metrics;
    };
    std::vector<Entry> m_entries;
};

struct WordTextLine {
    int start = 0; // offset in the span's text
    int length = 0;
    double top = 0;
    double baseline = 0;
    double bottom = 0;
};

// What draws a box's content; the box is already placed.
using WordBoxPainter = std::function<void(QPainter &, const QRectF &, const WordSpanBox &)>;

class WordTextLayout {
public:
    // Lays out the span's text from `from` to `to` in lines of `width` px; a width below 0
    // gives one line without wrapping.
    WordTextLayout(const WordSpan &span, int from, int to, double width,
                   WordAlignment alignment = WordAlignment::start,
                   std::optional<WordStrut> strut = std::nullopt, WordStrutCache *struts = nullptr);

    const std::vector<WordTextLine> &lines() const { return m_lines; }
    // The bottom of the last line.
    double height() const;
    double firstBaseline() const;
    double naturalWidth() const;
    // The start of lines 1 to `count` in the span's text, line terminators taken into the line
    // before.
    std::vector<int> lineStarts(int count) const;
    // The placed boxes: index into the span's boxes and rectangle from the layout's origin.
    std::vector<std::pair<int, QRectF>> boxRects() const;
    // The areas of the runs with an openable link, one per run and line.
    std::vector<std::pair<QUrl, QRectF>> linkAreas() const;
    // The boxes of the span's text from `from` to `to`, one per line it covers, in line order.
    std::vector<QRectF> rangeRects(int from, int to) const;
    // The offset in the span's text nearest to a point from the layout's origin.
    int offsetAt(QPointF point) const;
    void draw(QPainter &painter, QPointF origin, const WordBoxPainter &boxes = {}) const;

private:
    // A box is never wider than the lines it stands in.
    double boxWidth(const WordSpanBox &box) const;

    const WordSpan &m_span;
    int m_from = 0;
    int m_to = 0;
    double m_width = -1;
    QTextLayout m_layout;
    std::vector<WordTextLine> m_lines;
};

} // namespace orvo
