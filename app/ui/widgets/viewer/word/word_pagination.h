#pragma once

#include "ui/widgets/viewer/word/word_measure.h"

#include <QHash>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// Pages of a Word document, laid out a slice at a time on the UI thread while the first pages are
// already shown. Every block is measured at the page's content width, one measuring step per
// placement step, and each slice stops after 6,000 µs; paragraphs split between lines under the
// keep and widow rules, tables between rows with their header rows repeated, and a line or row
// taller than the body is shown a body height at a time. Lengths are px (points × 4/3).
//
//   WordPaginator paginator(document, std::make_shared<WordMeasurer>());
//   while (!paginator.done()) paginator.run();   // one call per scheduled slice
namespace orvo {

enum class WordFragmentKind { body, footnote, footnoteRule };

// One placed piece of a block: a window of `height` px onto the drawing of `block` from `top`.
struct WordFragment {
    WordFragmentKind kind = WordFragmentKind::body;
    WordBlockHandle block;
    std::int64_t source = -1; // index in the paginator's sources; -1 for the footnote rule
    double top = 0;
    double height = 0;
    double blockHeight = 0;
    std::int64_t start = 0; // characters of a paragraph, source rows of a table
    std::int64_t end = 0;
};

struct WordPageLayout {
    std::int64_t index = 0;
    WordPage page;
    double width = 0;
    double height = 0;
    double headerTop = 0;
    double headerHeight = 0;
    double bodyTop = 0;
    double bodyHeight = 0;
    double footerBottom = 0;
    double footerHeight = 0;
    std::vector<WordFragment> fragments;

    double contentWidth() const;
};

// Microseconds from any fixed start.
using WordStopwatch = std::function<std::int64_t()>;

// Rows [start, end) of `table` under copies of `headerRows`, with the vertical merges from above
// carried in as empty cells; the table itself when nothing would change.
std::shared_ptr<const WordTable> wordTableSlice(const std::shared_ptr<const WordTable> &table,
                                                int start, int end,
                                                const std::vector<WordTableRow> &headerRows);

class WordPaginator {
public:
    static constexpr std::int64_t sliceBudget = 6000; // µs

    WordPaginator(WordDocumentHandle document, std::shared_ptr<WordMeasuring> measurer,
                  WordStopwatch stopwatch = {});

    // One slice; the number of pages it closed.
    int run();
    bool done() const { return m_done; }
    const std::vector<WordPageLayout> &pages() const { return m_pages; }
    const std::vector<WordBlockHandle> &sources() const { return m_sources; }
    const WordDocument &document() const { return *m_document; }
    WordMeasuring &measurer() const { return *m_measurer; }
    // The index in `sources` of the first block of a sheet; none for a sheet outside the document.
    std::optional<std::int64_t> sheetStart(int sheet) const;
    // The page being laid out, or laid out next.
    WordPage nextPage() const;
    // The page that shows character `offset` of paragraph `index` or row `row` of table `index`.
    std::optional<int> pageOf(std::int64_t index, std::int64_t offset, std::int64_t row) const;

private:
    struct Chrome {
        double pageWidth = 0;
        double pageHeight = 0;
        double contentWidth = 0;
        double headerTop = 0;
        double headerHeight = 0;
        double bodyTop = 0;
        double bodyHeight = 0;
        double footerBottom = 0;
        double footerHeight = 0;
    };
    struct OpenPage {
        int sheet = 0;
        WordPage page;
        Chrome chrome;
        std::vector<WordFragment> fragments;
        double used = 0;
    };
    struct PendingSlice {
        std::shared_ptr<const WordTable> slice;
        int end = 0;
        bool headerRows = false;
    };
    struct MeasureKey {
        const WordBlock *block = nullptr;
        double width = 0;
        bool operator==(const MeasureKey &) const = default;
    };
    struct MeasureKeyHash {
        std::size_t operator()(const MeasureKey &key) const;
    };
    struct Pending {
        WordBlockHandle block;
        std::unique_ptr<WordMeasureJob> job;
    };

    int sheetOf(std::int64_t index) const;
    void advance();
    std::optional<Chrome> chromeFor(const WordPage &page);
    std::optional<WordBlockMetrics> need(const WordBlockHandle &block, double width);
    void placeParagraph(const WordParagraph &paragraph, const WordBlockMetrics &metrics);
    void placeTable(const std::shared_ptr<const WordTable> &table, const WordBlockMetrics &metrics);
    bool headerAlone(const WordTable &table, int start, int end) const;
    std::optional<double> keepGroup(const WordBlockMetrics &metrics, double body);
    double firstPiece(const WordBlock &block, const WordBlockMetrics &metrics, double body) const;
    void place(WordBlockHandle block, std::int64_t start, std::int64_t end, double top,
               double height, double blockHeight);
    void add(WordFragment fragment);
    void nextSource();
    void close();
    void finish();

    WordDocumentHandle m_document;
    std::shared_ptr<WordMeasuring> m_measurer;
    WordStopwatch m_stopwatch;
    std::vector<WordBlockHandle> m_sources;
    std::vector<std::int64_t> m_sheetStarts;
    std::int64_t m_noteStart = 0;
    std::vector<WordPageLayout> m_pages;
    bool m_done = false;

    // The block at the cursor and its progress.
    std::int64_t m_cursor = 0;
    std::optional<WordBlockMetrics> m_metrics;
    double m_offset = 0;
    int m_lineIndex = 0;
    std::int64_t m_charOffset = 0;
    int m_nextRow = 0;
    std::optional<PendingSlice> m_pending;
    std::shared_ptr<const WordTable> m_clipped;
    std::optional<WordBlockMetrics> m_clippedMetrics;
    bool m_headerDropped = false;
    // Kept across blocks, so that a continued table repeats the header of the piece before it.
    std::vector<WordTableRow> m_headerRows;
    double m_headerHeight = 0;

    bool m_rulePlaced = false;
    std::optional<OpenPage> m_open;
    std::vector<std::int32_t> m_firstPage;
    std::unordered_map<std::int64_t, std::vector<std::pair<int, std::int64_t>>> m_continuations;
    QHash<WordPage, Chrome> m_chromes;
    std::unordered_map<MeasureKey, Pending, MeasureKeyHash> m_measuring;
    bool m_stepped = false;
};

} // namespace orvo
