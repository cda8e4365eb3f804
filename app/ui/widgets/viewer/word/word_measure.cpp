/*
 * Measures paragraphs and tables step by step and caches the results by block and width. start()
 * wraps a cached result in a finished job, or else makes a job for the block's kind. A table job
 * calls start() again for the blocks in its cells, so they go through the same cache. Paragraph
 * and table jobs store their metrics in the measurer when they finish, and hold a reference to it,
 * so the measurer must outlive them.
 */
#include "ui/widgets/viewer/word/word_measure.h"

#include <QHashFunctions>

#include <algorithm>

namespace orvo {

const WordBlockMetrics &WordMeasureJob::metrics() const
{
    if (!m_result)
        throw WordMeasureNotDone();
    return *m_result;
}

namespace {

// Lets a cache hit be used like a running job: done() is true from construction and metrics() can
// be read without a step.
class WordDoneJob final : public WordMeasureJob {
public:
    explicit WordDoneJob(WordBlockMetrics metrics) { m_result = std::move(metrics); }
    bool step() override { return true; }
};

// Lays the text out chunk by chunk. m_next is where the next chunk starts in the span, m_measured
// the height of the lines kept so far; m_bottoms and m_ends collect the break points that finish()
// turns into metrics.
class WordParagraphJob final : public WordMeasureJob {
public:
    WordParagraphJob(WordMeasurer &measurer, std::shared_ptr<const WordParagraph> paragraph,
                     double width)
        : m_measurer(measurer), m_paragraph(std::move(paragraph)), m_width(width)
    {
        m_frame = wordParagraphFrame(*m_paragraph, width);
        m_span = wordParagraphBodySpan(*m_paragraph, m_frame);
        double labelWidth = 0;
        if (const std::optional<WordLabelLayout> label = wordLabelLayout(*m_paragraph, m_frame)) {
            labelWidth = label->width;
            m_labelHeight = label->layout->height();
            m_labelBaseline = label->layout->firstBaseline();
            m_hasLabel = true;
        }
        // Insets and a label wider than the block leave a width of 0, not a negative one.
        m_textWidth = std::max(0.0, width - m_frame.startInset - m_frame.endInset - labelWidth);
        // With a first-line indent and no label, span offsets run one ahead of the paragraph's
        // text, so a line starting at 81 in the span is recorded as offset 80.
        m_spacer = !m_paragraph->listLabel && m_paragraph->style.firstLineIndent > 0 ? 1 : 0;
    }

    bool step() override
    {
        if (m_result)
            return true;
        const int n = int(m_span->text.size());
        // Also reached after doubling: a paragraph of 3,000 characters whose first 2,000 gave too
        // few lines is measured whole on the next step.
        if (m_next == 0 && n <= m_chunk) {
            measureWhole();
            return true;
        }
        int end = std::min(n, m_next + m_chunk);
        // A chunk must not end between the two halves of a surrogate pair. The length test keeps
        // at least one character in it.
        if (end < n && end - m_next > 1 && m_span->text[end - 1].isHighSurrogate())
            --end;
        const bool final = end == n;
        const WordTextLayout layout(*m_span, m_next, end, m_textWidth, m_frame.align, m_frame.strut,
                                    &m_measurer.struts());
        const std::vector<WordTextLine> &lines = layout.lines();
        const int count = int(lines.size());
        // Two lines are held back below, so fewer than three would leave at most none to keep. The
        // next step retries from the same place with twice the text.
        if (!final && count < 3) {
            m_chunk *= 2;
            return false;
        }
        // The last two lines of a chunk may wrap otherwise once the text after them is there:
        // they are laid out again at the head of the next chunk.
        const int keep = final ? count : count - 2;
        const std::vector<int> starts = layout.lineStarts(final ? keep - 1 : keep);
        // The next chunk must start beyond this one, or the job would measure the same text
        // forever.
        if (!final && (starts.empty() || starts.back() <= m_next)) {
            m_chunk *= 2;
            return false;
        }
        if (m_next == 0)
            m_firstBaseline = layout.firstBaseline();
        // A chunk without lines still adds its layout height, so an empty paragraph is not lost.
        if (keep == 0)
            m_bottoms.push_back(m_measured + layout.height());
        for (int i = 0; i < keep; ++i)
            m_bottoms.push_back(m_measured + lines[std::size_t(i)].bottom);
        for (const int start : starts)
            m_ends.push_back(start - m_spacer);
        if (final) {
            finish();
            return true;
        }
        // Line bottoms are relative to their own chunk, so the next chunk's are raised by the
        // height kept here.
        m_measured += lines[std::size_t(keep - 1)].bottom;
        m_next = starts.back();
        m_chunk = std::max(1, WordMeasurer::chunk);
        return false;
    }

private:
    void measureWhole()
    {
        const WordTextLayout layout(*m_span, 0, int(m_span->text.size()), m_textWidth,
                                    m_frame.align, m_frame.strut, &m_measurer.struts());
        for (const WordTextLine &line : layout.lines())
            m_bottoms.push_back(line.bottom);
        if (m_bottoms.empty())
            m_bottoms.push_back(layout.height());
        for (const int start : layout.lineStarts(int(layout.lines().size()) - 1))
            m_ends.push_back(start - m_spacer);
        m_firstBaseline = layout.firstBaseline();
        finish();
    }

    void finish()
    {
        WordBlockMetrics out;
        double textBottom = m_bottoms.empty() ? 0 : m_bottoms.back();
        double shift = 0;
        double floor = 0;
        // Text and label are aligned on the lower of their first baselines. With a text baseline
        // of 12 and bottom of 40, and a label baseline of 15 and height of 20, base is 15, the
        // text moves down 3, textBottom becomes 43 and the label ends at 20 plus the space before.
        if (m_hasLabel) {
            const double base = std::max(m_firstBaseline, m_labelBaseline);
            textBottom =
                std::max(textBottom - m_firstBaseline, m_labelHeight - m_labelBaseline) + base;
            shift = base - m_firstBaseline;
            floor = m_frame.spaceBefore + base + m_labelHeight - m_labelBaseline;
        }
        // No page may cut a list paragraph above the bottom of its label.
        for (std::size_t i = 0; i + 1 < m_bottoms.size() && i < m_ends.size(); ++i) {
            const double y = shift + m_frame.spaceBefore + m_bottoms[i];
            if (y >= floor) {
                out.bottoms.push_back(y);
                out.ends.push_back(m_ends[i]);
            }
        }
        // The last break is the end of the text and leaves out the space after, which counts only
        // in the height.
        out.bottoms.push_back(m_frame.spaceBefore + textBottom);
        out.ends.push_back(std::int32_t(m_paragraph->text.size()));
        out.height = m_frame.spaceBefore + textBottom + m_frame.spaceAfter;
        // The cache takes a copy, so this has to come before the result is moved out.
        m_measurer.store(m_paragraph, m_width, out);
        m_result = std::move(out);
    }

    WordMeasurer &m_measurer;
    std::shared_ptr<const WordParagraph> m_paragraph;
    double m_width = 0;
    WordParagraphFrame m_frame;
    WordSpanHandle m_span;
    double m_textWidth = 0;
    int m_spacer = 0;
    bool m_hasLabel = false;
    double m_labelHeight = 0;
    double m_labelBaseline = 0;
    int m_chunk = WordMeasurer::chunk;
    int m_next = 0;
    double m_measured = 0;
    double m_firstBaseline = 0;
    std::vector<double> m_bottoms;
    std::vector<std::int32_t> m_ends;
};

// Measures the cell blocks one at a time. The constructor queues them with their content widths,
// step() adds each height to its cell's slot, and finish() computes the real geometry from those
// sums.
class WordTableJob final : public WordMeasureJob {
public:
    WordTableJob(WordMeasurer &measurer, std::shared_ptr<const WordTable> table, double width)
        : m_measurer(measurer), m_table(std::move(table)), m_width(width),
          m_frame(wordTableFrame(*m_table, width)), m_heights(m_frame.tableSlots.size(), 0.0)
    {
        // Only the content widths matter here; the geometry is made again once all is measured.
        wordTableGeometry(
            m_frame.columnWidths,
            [this](int slot, double contentWidth) {
                for (const WordBlockHandle &block : *m_frame.cells[std::size_t(slot)]->blocks)
                    m_queue.push_back({slot, block, contentWidth});
                return 0.0;
            },
            m_frame.padding, m_frame.rows, m_frame.tableSlots);
    }

    bool step() override
    {
        if (m_result)
            return true;
        if (!m_current && !m_queue.empty()) {
            const Queued next = m_queue.front();
            m_queue.pop_front();
            m_current = Current{next.slot, m_measurer.start(next.block, next.width)};
        }
        // A cached block is done at once; another advances by one step, so a call never works on
        // more than one block.
        if (m_current && (m_current->job->done() || m_current->job->step())) {
            m_heights[std::size_t(m_current->slot)] += m_current->job->metrics().height;
            m_current.reset();
        }
        if (m_current || !m_queue.empty())
            return false;
        finish();
        return true;
    }

private:
    struct Queued {
        int slot = 0;
        WordBlockHandle block;
        double width = 0;
    };
    struct Current {
        int slot = 0;
        std::unique_ptr<WordMeasureJob> job;
    };

    void finish()
    {
        const WordTableGeometry geometry = wordTableGeometry(
            m_frame.columnWidths, [this](int slot, double) { return m_heights[std::size_t(slot)]; },
            m_frame.padding, m_frame.rows, m_frame.tableSlots);
        WordBlockMetrics out;
        const int rows = int(geometry.rowHeights.size());
        if (rows >= 2) {
            const std::vector<double> overhangs = wordTableRowOverhangs(m_frame.tableSlots, rows);
            double sum = 0;
            double bottom = 0;
            for (int i = 0; i < rows; ++i) {
                sum += geometry.rowHeights[std::size_t(i)];
                // A cell spanning rows can reach below its row, and the maximum keeps breaks
                // ascending. Rows of 20, 30 and 40 with overhangs of 35, 0 and 0 give 55, 55 and
                // 90.
                bottom = std::max(bottom, sum + overhangs[std::size_t(i)]);
                out.bottoms.push_back(bottom);
                out.ends.push_back(i + 1);
            }
            // Makes the last break equal the table's height exactly, whatever the running sum came
            // to.
            out.bottoms.back() = geometry.size.height();
        } else {
            // With fewer than two rows there is no inner break: the only one is the full height,
            // with an end of 0.
            out.bottoms = {geometry.size.height()};
            out.ends = {0};
        }
        out.height = geometry.size.height();
        m_measurer.store(m_table, m_width, out);
        m_result = std::move(out);
    }

    WordMeasurer &m_measurer;
    std::shared_ptr<const WordTable> m_table;
    double m_width = 0;
    WordTableFrame m_frame;
    std::vector<double> m_heights;
    std::deque<Queued> m_queue;
    std::optional<Current> m_current;
};

} // namespace

WordMeasurer::WordMeasurer(QLocale locale) : m_locale(std::move(locale)) {}

std::size_t WordMeasurer::KeyHash::operator()(const Key &key) const
{
    return qHashMulti(0, key.block, key.width);
}

std::unique_ptr<WordMeasureJob> WordMeasurer::start(const WordBlockHandle &block, double width)
{
    if (std::optional<WordBlockMetrics> cached = lookup(block.get(), width))
        return std::make_unique<WordDoneJob>(std::move(*cached));
    // Every kind but paragraph is cast to a table, so a new block kind needs its own branch here.
    if (block->kind() == WordBlockKind::paragraph)
        return std::make_unique<WordParagraphJob>(
            *this, std::static_pointer_cast<const WordParagraph>(block), width);
    return std::make_unique<WordTableJob>(*this, std::static_pointer_cast<const WordTable>(block),
                                          width);
}

std::optional<WordBlockMetrics> WordMeasurer::lookup(const WordBlock *block, double width)
{
    const auto found = m_index.find(Key{block, width});
    if (found == m_index.end())
        return std::nullopt;
    // Moves the entry to the most recently used end. Splicing relinks the node, so the iterators
    // in m_index stay valid.
    m_entries.splice(m_entries.end(), m_entries, found->second);
    return found->second->metrics;
}

void WordMeasurer::store(const WordBlockHandle &block, double width, WordBlockMetrics metrics)
{
    const Key key{block.get(), width};
    if (const auto found = m_index.find(key); found != m_index.end()) {
        found->second->metrics = std::move(metrics);
        return;
    }
    m_entries.push_back({key, block, std::move(metrics)});
    m_index.emplace(key, std::prev(m_entries.end()));
    // Evicts from the least recently used end. The index entry goes first, because its key is read
    // from the node about to be removed.
    while (m_entries.size() > capacity) {
        m_index.erase(m_entries.front().key);
        m_entries.pop_front();
    }
}

} // namespace orvo
