#pragma once

#include "ui/widgets/viewer/word/word_spans.h"
#include "ui/widgets/viewer/word/word_table_layout.h"
#include "ui/widgets/viewer/word/word_text_layout.h"

#include <QPointF>
#include <QRectF>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

// One block of a Word document drawn at a width: a paragraph with its insets, spacing, list
// label, strut and shading, or a table whose cells hold blocks of their own. The frame
// functions are pure and shared with the measurer, so that measured heights are drawn heights.
// These are painters, not widgets: the page widget owns them and forwards clicks.
//
//   WordBlockPainter painter(block, contentWidth, options);
//   painter.paint(painter, origin);
//   for (const auto &[uri, area] : painter.linkAreas()) ...
namespace orvo {

struct WordParagraphFrame {
    double startInset = 0;
    double endInset = 0;
    double hanging = 0;
    double labelGap = 8;
    double textWidth = 0;
    double spaceBefore = 0;
    double spaceAfter = 0;
    std::optional<WordStrut> strut;
    WordAlignment align = WordAlignment::start;
    WordTextStyle baseStyle;
};

WordParagraphFrame wordParagraphFrame(const WordParagraph &paragraph, double width,
                                      const WordPaint &paint = {});

// The text a paragraph lays out: its span, after a first-line spacer box when it has a positive
// first-line indent and no label. Plain paragraphs come from the cache when one is given.
WordSpanHandle wordParagraphBodySpan(const WordParagraph &paragraph,
                                     const WordParagraphFrame &frame,
                                     WordSpanCache *cache = nullptr, const WordPaint &paint = {},
                                     const std::vector<WordHighlight> &highlights = {},
                                     const WordLinkFilter &links = {});

struct WordTableFrame {
    std::vector<double> columnWidths;
    double width = 0;
    WordCellPadding padding;
    std::vector<WordTableSlot> tableSlots;
    std::vector<const WordTableCell *> cells;
    std::vector<double> cellWidths;
    std::vector<WordRowHeight> rows;
    double indent = 0;
};

WordTableFrame wordTableFrame(const WordTable &table, double width);

// The label of a list paragraph laid out alone, on one line.
struct WordLabelLayout {
    WordSpan span;
    std::unique_ptr<WordTextLayout> layout;
    double width = 0; // the room it takes before the text
};
std::optional<WordLabelLayout> wordLabelLayout(const WordParagraph &paragraph,
                                               const WordParagraphFrame &frame,
                                               const WordPaint &paint = {});

// What the owner of the block painters gives them.
struct WordBlockOptions {
    WordPaint paint;
    WordSpanCache *cache = nullptr;
    // The find matches of a paragraph; none when there is no query.
    std::function<std::vector<WordHighlight>(const WordParagraph &)> highlightsFor;
    WordLinkFilter links;
    WordBoxPainter boxes;
    // Draws the boxes of a paragraph knowing the paragraph (its pictures); used over `boxes`.
    std::function<void(QPainter &, const QRectF &, const WordSpanBox &, const WordParagraph &)>
        paragraphBoxes;
};

// The part of a paragraph's text to mark, as offsets into its text; none to leave it unmarked.
using WordRangeOf = std::function<std::optional<std::pair<int, int>>(const WordParagraph &)>;

// The paragraph under a point of a block and the offset in its text nearest to the point.
struct WordBlockHit {
    const WordParagraph *paragraph = nullptr;
    int offset = 0;
};

class WordBlockPainter {
public:
    WordBlockPainter(WordBlockHandle block, double width, WordBlockOptions options);
    ~WordBlockPainter();
    WordBlockPainter(const WordBlockPainter &) = delete;
    WordBlockPainter &operator=(const WordBlockPainter &) = delete;

    const WordBlockHandle &block() const { return m_block; }
    double width() const { return m_width; }
    double height() const;
    void paint(QPainter &painter, QPointF origin) const;
    // Where a click opens a link, from the block's origin; only openable links have one.
    std::vector<std::pair<QUrl, QRectF>> linkAreas() const;
    // The link under a point of the block, if any.
    std::optional<QUrl> linkAt(QPointF point) const;
    // The boxes of the marked text of the block's paragraphs, one per line, in reading order,
    // from the block's origin; cut to the cells that hold them.
    std::vector<QRectF> rangeRects(const WordRangeOf &rangeOf) const;
    // The box of one of the block's paragraphs, from the block's origin.
    std::optional<QRectF> paragraphRect(const WordParagraph &paragraph) const;
    // The paragraph nearest to a point from the block's origin; in a table, that of the cell
    // under the point or else the nearest cell.
    std::optional<WordBlockHit> hit(QPointF point) const;

private:
    // Calls `visit` with each cell's child painters, their origins and the cell's rectangle.
    void forEachCellChild(
        const std::function<void(const WordBlockPainter &, QPointF, const QRectF &)> &visit) const;

    struct Paragraph;
    struct Table;

    WordBlockHandle m_block;
    double m_width = 0;
    WordBlockOptions m_options;
    std::unique_ptr<Paragraph> m_paragraph;
    std::unique_ptr<Table> m_table;
};

} // namespace orvo
