/*
 * Breaks a document into pages a little at a time. The constructor lines up the blocks of the
 * sheets, then those of the footnotes, in one list of sources; run() repeats advance() until the
 * work is done or the time slice is spent. One advance takes at most one measuring step, then
 * places a piece, closes a page, or returns to be called again with its state kept. The offset,
 * line, row and pending members describe what is left of the current source and are reset when the
 * cursor moves on. Closed pages are final, and pageOf() looks positions up in an index filled as
 * fragments are added.
 */
#include "ui/widgets/viewer/word/word_pagination.h"

#include <QElapsedTimer>

#include <algorithm>

namespace orvo {

namespace {

// Lets a piece that fits exactly pass the comparisons despite rounding in the summed heights.
constexpr double kPaginationSlack = 0.001;
constexpr double kPaginationRule = 13;
constexpr double kPaginationMinBody = 96;
// Bounds how many blocks ahead keepGroup() looks for the end of a chain.
constexpr std::int64_t kPaginationKeepChain = 256;

// One stopwatch for every paginator, started at its first reading.
std::int64_t paginationWallClock()
{
    static QElapsedTimer watch;
    if (!watch.isValid())
        watch.start();
    // Nanoseconds to microseconds, the unit in which this clock is compared with the slice budget.
    return watch.nsecsElapsed() / 1000;
}

// An index past the end gives the last bottom, so callers may pass the size to get the last one; a
// block without bottoms counts as one piece of its full height.
double paginationBottom(const WordBlockMetrics &metrics, std::size_t index)
{
    if (metrics.bottoms.empty())
        return metrics.height;
    return metrics.bottoms[std::min(index, metrics.bottoms.size() - 1)];
}

// Counts the run of repeating rows from row 0; one that comes after an ordinary row is not part of
// it.
int paginationLeadingHeaders(const WordTable &table)
{
    int k = 0;
    while (k < int(table.rows->size()) && (*table.rows)[std::size_t(k)].repeatHeader)
        ++k;
    return k;
}

// The row with no cell reaching below `rowsLeft` rows, plus `extraCells`; none when unchanged.
std::optional<WordTableRow> paginationClipRow(const WordTableRow &row, int rowsLeft,
                                              const std::vector<WordTableCell> &extraCells)
{
    bool replaced = false;
    std::vector<WordTableCell> cells;
    cells.reserve(row.cells->size() + extraCells.size());
    for (const WordTableCell &cell : *row.cells) {
        cells.push_back(cell);
        // A cell that spans 4 rows with 2 rows left is cut to 2, so it cannot reach beyond the
        // slice.
        if (cell.rowSpan > rowsLeft) {
            cells.back().rowSpan = rowsLeft;
            replaced = true;
        }
    }
    if (!replaced && extraCells.empty())
        return std::nullopt;
    cells.insert(cells.end(), extraCells.begin(), extraCells.end());
    // The extra cells were appended at the end, and a row's cells have to be in column order.
    std::stable_sort(
        cells.begin(), cells.end(),
        [](const WordTableCell &a, const WordTableCell &b) { return a.column < b.column; });
    WordTableRow out;
    out.cells = freezeOfficeList(std::move(cells));
    out.height = row.height;
    out.exactHeight = row.exactHeight;
    out.repeatHeader = row.repeatHeader;
    return out;
}

} // namespace

// The same formula as the chrome's content width, so blocks are painted at the width they were
// measured at.
double WordPageLayout::contentWidth() const
{
    return (page.width - page.marginLeft - page.marginRight) * kWordScale;
}

// Builds a table of the header rows followed by rows start to end, with end left out and both
// clamped to the table. When nothing would differ it returns the very same table, which saves a
// copy.
std::shared_ptr<const WordTable> wordTableSlice(const std::shared_ptr<const WordTable> &table,
                                                int start, int end,
                                                const std::vector<WordTableRow> &headerRows)
{
    const auto &rows = *table->rows;
    const int count = int(rows.size());
    const int s = std::clamp(start, 0, count);
    const int e = std::clamp(end, s, count);
    bool differs = !headerRows.empty() || s > 0 || e < count;
    std::vector<WordTableRow> out;
    out.reserve(headerRows.size() + std::size_t(e - s));
    const int headers = int(headerRows.size());
    for (int i = 0; i < headers; ++i) {
        const WordTableRow &row = headerRows[std::size_t(i)];
        // Header cells are cut at the last header row, as the row below them in the slice need not
        // be the one they spanned into.
        out.push_back(paginationClipRow(row, headers - i, {}).value_or(row));
    }
    std::vector<WordTableCell> carried;
    for (int i = 0; i < s; ++i)
        for (const WordTableCell &cell : *rows[std::size_t(i)].cells) {
            // Rows of a cell from above that fall inside the slice: a cell in row 1 spanning 4
            // rows, with a slice from 3 to 10, reaches min(5, 10) - 3 = 2 rows into it.
            const int reach = std::min(i + cell.rowSpan, e) - s;
            if (reach <= 0)
                continue;
            WordTableCell copy = cell;
            copy.rowSpan = reach;
            // The carried cell keeps its place in the grid but loses its blocks, so its text is
            // not shown a second time.
            copy.blocks = freezeOfficeList(std::vector<WordBlockHandle>());
            carried.push_back(std::move(copy));
        }
    for (int j = s; j < e; ++j) {
        const WordTableRow &row = rows[std::size_t(j)];
        // Carried cells join the first row alone; their spans cover the rows below.
        std::optional<WordTableRow> clipped =
            paginationClipRow(row, e - j, j == s ? carried : std::vector<WordTableCell>());
        differs = differs || clipped.has_value();
        out.push_back(clipped ? std::move(*clipped) : row);
    }
    if (!differs)
        return table;
    return std::make_shared<const WordTable>(
        std::vector<double>(*table->columnWidths), std::move(out), table->alignment, table->indent,
        table->cellMarginLeft, table->cellMarginRight, s > 0 ? true : table->continued);
}

std::size_t WordPaginator::MeasureKeyHash::operator()(const MeasureKey &key) const
{
    return qHashMulti(0, key.block, key.width);
}

WordPaginator::WordPaginator(WordDocumentHandle document, std::shared_ptr<WordMeasuring> measurer,
                             WordStopwatch stopwatch)
    : m_document(std::move(document)), m_measurer(std::move(measurer)),
      m_stopwatch(stopwatch ? std::move(stopwatch) : WordStopwatch(paginationWallClock))
{
    // A sheet without blocks gets the same start as the next one: sheets of 3, 0 and 2 blocks
    // start at 0, 3 and 3, and the notes at 5.
    for (const WordSheet &sheet : *m_document->sheets) {
        m_sheetStarts.push_back(std::int64_t(m_sources.size()));
        m_sources.insert(m_sources.end(), sheet.blocks->begin(), sheet.blocks->end());
    }
    m_noteStart = std::int64_t(m_sources.size());
    for (const WordFootnote &note : *m_document->footnotes)
        m_sources.insert(m_sources.end(), note.blocks->begin(), note.blocks->end());
    // -2 marks a source that has no fragment yet; add() replaces it with the first page.
    m_firstPage.assign(m_sources.size(), -2);
}

// Returns how many pages this call closed. The loop tests the clock after the work, so even a
// slice that is already spent makes one advance.
int WordPaginator::run()
{
    if (m_done)
        return 0;
    const std::size_t before = m_pages.size();
    const std::int64_t began = m_stopwatch();
    do {
        // Allows the coming advance one measuring step; need() sets the flag when it takes it.
        m_stepped = false;
        advance();
    } while (!m_done && m_stopwatch() - began < sliceBudget);
    return int(m_pages.size() - before);
}

// The page setup the next page will have: that of the open page, else of the sheet at the cursor,
// else of the last page. The final fallback reads the first sheet, so the document must have one.
WordPage WordPaginator::nextPage() const
{
    if (m_open)
        return m_open->page;
    if (m_cursor < std::int64_t(m_sources.size()))
        return (*m_document->sheets)[std::size_t(sheetOf(m_cursor))].page;
    if (!m_pages.empty())
        return m_pages.back().page;
    return m_document->sheets->front().page;
}

std::optional<std::int64_t> WordPaginator::sheetStart(int sheet) const
{
    if (sheet < 0 || sheet >= int(m_sheetStarts.size()))
        return std::nullopt;
    return m_sheetStarts[std::size_t(sheet)];
}

int WordPaginator::sheetOf(std::int64_t index) const
{
    // Footnotes belong to the last sheet, so they follow its text without a forced page break and
    // use its page setup.
    if (index >= m_noteStart)
        return int(m_sheetStarts.size()) - 1;
    // Finds the last sheet starting at or before the index, which passes over empty sheets: with
    // starts 0, 3 and 3, index 3 gives sheet 2.
    const auto after = std::upper_bound(m_sheetStarts.begin(), m_sheetStarts.end(), index);
    return std::max(0, int(after - m_sheetStarts.begin()) - 1);
}

// Gives the metrics once they are ready, or none when the job needs more steps; the caller then
// returns and asks again on the next advance. A finished job is not kept here, so the caller has
// to store the metrics if it needs them for longer.
std::optional<WordBlockMetrics> WordPaginator::need(const WordBlockHandle &block, double width)
{
    const MeasureKey key{block.get(), width};
    std::unique_ptr<WordMeasureJob> job;
    if (auto found = m_measuring.find(key); found != m_measuring.end()) {
        job = std::move(found->second.job);
        m_measuring.erase(found);
    } else {
        job = m_measurer->start(block, width);
    }
    if (job->done())
        return job->metrics();
    // One step per advance keeps the time between two looks at the clock short, however many
    // blocks are asked for.
    if (!m_stepped) {
        m_stepped = true;
        if (job->step())
            return job->metrics();
    }
    // The handle is stored beside the job because the key holds a bare address, which must not
    // pass to another block meanwhile.
    m_measuring.emplace(key, Pending{block, std::move(job)});
    return std::nullopt;
}

// Works out the fixed areas of a page once per page setup. While a header or footer block is still
// being measured it answers none, and the next call adds the heights up afresh.
std::optional<WordPaginator::Chrome> WordPaginator::chromeFor(const WordPage &page)
{
    if (const auto found = m_chromes.constFind(page); found != m_chromes.constEnd())
        return *found;
    Chrome chrome;
    chrome.contentWidth = (page.width - page.marginLeft - page.marginRight) * kWordScale;
    for (const WordBlockHandle &block : *m_document->header) {
        const std::optional<WordBlockMetrics> metrics = need(block, chrome.contentWidth);
        if (!metrics)
            return std::nullopt;
        chrome.headerHeight += metrics->height;
    }
    for (const WordBlockHandle &block : *m_document->footer) {
        const std::optional<WordBlockMetrics> metrics = need(block, chrome.contentWidth);
        if (!metrics)
            return std::nullopt;
        chrome.footerHeight += metrics->height;
    }
    chrome.pageWidth = page.width * kWordScale;
    chrome.pageHeight = page.height * kWordScale;
    const double top = page.marginTop * kWordScale;
    chrome.headerTop = page.headerDistance * kWordScale;
    chrome.footerBottom = chrome.pageHeight - page.footerDistance * kWordScale;
    const double marginFoot = chrome.pageHeight - page.marginBottom * kWordScale;
    // The body gives way to a tall header: with a top margin of 96, a header at 48 and 80 px high
    // moves the body down to 128. The footer does the same from below.
    double bodyTop = std::max(top, chrome.headerTop + chrome.headerHeight);
    double bodyBottom = std::min(marginFoot, chrome.footerBottom - chrome.footerHeight);
    // With less than 96 px left between them, header and footer no longer push the body, which
    // returns to the margins and gets at least 96 px. Without this a huge header could leave no
    // room for any text.
    if (bodyBottom - bodyTop < kPaginationMinBody) {
        bodyTop = top;
        bodyBottom = std::max(marginFoot, top + kPaginationMinBody);
    }
    chrome.bodyTop = bodyTop;
    chrome.bodyHeight = bodyBottom - bodyTop;
    m_chromes.insert(page, chrome);
    return chrome;
}

// Makes one move. The order matters: the page has to be open before the block is measured, since
// the width comes from its chrome, and the metrics are kept until the source is finished, so a
// block over several pages is not measured again.
void WordPaginator::advance()
{
    if (m_cursor >= std::int64_t(m_sources.size())) {
        finish();
        return;
    }
    const int sheet = sheetOf(m_cursor);
    // A new sheet starts a new page, even when its page setup equals the one before.
    if (m_open && m_open->sheet != sheet)
        close();
    if (!m_open) {
        const WordPage &page = (*m_document->sheets)[std::size_t(sheet)].page;
        const std::optional<Chrome> chrome = chromeFor(page);
        if (!chrome)
            return;
        m_open = OpenPage{sheet, page, *chrome, {}, 0};
    }
    const WordBlockHandle &block = m_sources[std::size_t(m_cursor)];
    if (!m_metrics) {
        m_metrics = need(block, m_open->chrome.contentWidth);
        if (!m_metrics)
            return;
    }
    // True for everything but the first footnote block while its rule is still to be placed; that
    // one goes on to the code below.
    if (m_cursor != m_noteStart || m_rulePlaced) {
        if (block->kind() == WordBlockKind::paragraph)
            placeParagraph(static_cast<const WordParagraph &>(*block), *m_metrics);
        else
            placeTable(std::static_pointer_cast<const WordTable>(block), *m_metrics);
        return;
    }
    const double body = m_open->chrome.bodyHeight;
    // Keeps the rule together with the start of the first note. With 24 px left, a first piece of
    // 20 plus the rule's 13 needs 33, so the page is closed and the rule opens the next one. An
    // empty page takes it in any case.
    if (m_open->used > 0 && firstPiece(*block, *m_metrics, body) + kPaginationRule >
                                body - m_open->used + kPaginationSlack) {
        close();
        return;
    }
    m_rulePlaced = true;
    WordFragment rule;
    rule.kind = WordFragmentKind::footnoteRule;
    rule.block = WordParagraph::empty();
    rule.height = kPaginationRule;
    rule.blockHeight = kPaginationRule;
    add(std::move(rule));
}

// Places as much of the paragraph's rest as the page takes. The bottoms are measured from the
// paragraph's top and m_offset is the height already placed, so their difference is what a line
// needs on this page. If something is left, the page closes and the next advance goes on from the
// stored offset, character and line.
void WordPaginator::placeParagraph(const WordParagraph &paragraph, const WordBlockMetrics &metrics)
{
    const double body = m_open->chrome.bodyHeight;
    const double used = m_open->used;
    const double room = body - used + kPaginationSlack;
    const double full = body + kPaginationSlack;
    const auto &bottoms = metrics.bottoms;
    const auto &ends = metrics.ends;
    const int lines = int(bottoms.size());
    const double last = paginationBottom(metrics, bottoms.size());
    const WordParagraphStyle &style = paragraph.style;
    const WordBlockHandle &block = m_sources[std::size_t(m_cursor)];

    // Considered before the first line is placed and on a page with content; on an empty page,
    // moving on would gain nothing and would repeat for ever.
    if (style.keepWithNext && m_offset == 0 && used > 0) {
        const std::optional<double> group = keepGroup(metrics, body);
        if (!group)
            return;
        // The group moves when it fits a whole page but not the rest of this one. A longer group
        // has to break anyway, so it starts here.
        if (*group <= full && *group > room) {
            close();
            return;
        }
    }
    // Tests the last line's bottom rather than the full height, so space below it may be cut at
    // the page's foot: with a last bottom of 50, a height of 60 and 55 px left, the fragment is 55
    // px high.
    if (last - m_offset <= room) {
        place(block, m_charOffset, paragraph.text.size(), m_offset,
              std::min(metrics.height - m_offset, body - used), metrics.height);
        nextSource();
        return;
    }
    // Moves the unbroken paragraph on if a fresh page can hold it; a taller one is split like any
    // other.
    if (style.keepLines && m_offset == 0 && used > 0 && last <= full) {
        close();
        return;
    }
    int m = m_lineIndex;
    // A cut through a tall line moves the offset but not the line index, so lines the offset has
    // already reached are passed over here.
    while (m < lines - 1 && bottoms[std::size_t(m)] <= m_offset + kPaginationSlack)
        ++m;
    int o = 0;
    while (m + o < lines && bottoms[std::size_t(m + o)] - m_offset <= room)
        ++o;
    // Avoids a single line on either side of the break. Of five lines with room for four, three
    // stay and two go on. Of three with room for two, one would stay, which counts as none, so all
    // three go on. On an empty page the lines that fit are kept regardless, or the paragraph would
    // never advance.
    if (style.widowControl) {
        int r = (lines - m - o == 1 && o >= 2) ? o - 1 : o;
        if (r == 1 && lines - m > 1)
            r = 0;
        if (r >= 1)
            o = r;
        else if (used > 0)
            o = 0;
    }
    if (o > 0) {
        const auto at = std::size_t(m + o - 1);
        place(block, m_charOffset, ends[at], m_offset, bottoms[at] - m_offset, metrics.height);
        m_offset = bottoms[at];
        m_charOffset = ends[at];
        m_lineIndex = m + o;
    } else if (used == 0 && lines > 0) {
        // The next line is taller than the whole body: a body height of it per page.
        place(block, m_charOffset, ends[std::size_t(m)], m_offset, body, metrics.height);
        // The character offset stays, as the line is not finished. A single line of 2000 px on a
        // body of 900 is shown from 0, 900 and 1800, the last 200 px going through the branch for
        // a rest that fits.
        m_offset += body;
    }
    // Also reached with nothing placed, when no line fits below other content; the paragraph is
    // then tried again on a fresh page.
    close();
}

// Adds up the height of the chain of keep-with-next paragraphs from the cursor, plus the first
// piece of the block that ends it: paragraphs of 30 and 40 before a first piece of 36 give 106.
// None means a block of the chain is still being measured.
std::optional<double> WordPaginator::keepGroup(const WordBlockMetrics &metrics, double body)
{
    // The chain ends with its sheet, because the next one starts a new page anyway, and the last
    // sheet's chain does not reach into the notes.
    std::int64_t end = std::int64_t(m_sources.size());
    if (m_cursor < m_noteStart) {
        const int sheet = sheetOf(m_cursor);
        end = sheet + 1 < int(m_sheetStarts.size()) ? m_sheetStarts[std::size_t(sheet + 1)]
                                                    : m_noteStart;
    }
    double sum = 0;
    for (std::int64_t i = m_cursor; i < end; ++i) {
        // Infinity is above any page height, so the caller gives up on keeping so long a chain
        // together.
        if (i - m_cursor > kPaginationKeepChain)
            return std::numeric_limits<double>::infinity();
        const WordBlockHandle &block = m_sources[std::size_t(i)];
        std::optional<WordBlockMetrics> own;
        if (i != m_cursor) {
            own = need(block, m_open->chrome.contentWidth);
            if (!own)
                return std::nullopt;
        }
        const WordBlockMetrics &blockMetrics = i == m_cursor ? metrics : *own;
        const bool keeps = block->kind() == WordBlockKind::paragraph &&
                           static_cast<const WordParagraph &>(*block).style.keepWithNext;
        if (!keeps) {
            sum += firstPiece(*block, blockMetrics, body);
            break;
        }
        sum += blockMetrics.height;
        // Past a full page the exact sum no longer matters, so further blocks need not be
        // measured.
        if (sum > body + kPaginationSlack)
            break;
    }
    return sum;
}

// The least of a block that may stand before a page break, used to decide whether something can be
// kept with it.
double WordPaginator::firstPiece(const WordBlock &block, const WordBlockMetrics &metrics,
                                 double body) const
{
    const std::size_t n = metrics.bottoms.size();
    const double last = paginationBottom(metrics, n);
    if (block.kind() == WordBlockKind::table) {
        const int headers = paginationLeadingHeaders(static_cast<const WordTable &>(block));
        // The index equals the number of header rows, so this is the bottom of the first row after
        // them; a table of headers alone gives its last bottom.
        return paginationBottom(metrics, std::size_t(headers));
    }
    const WordParagraphStyle &style = static_cast<const WordParagraph &>(block).style;
    if (n <= 1)
        return last;
    if (style.keepLines && last <= body + kPaginationSlack)
        return last;
    if (!style.widowControl)
        return metrics.bottoms[0];
    // From four lines on, two can stay and two go on. Two or three lines cannot be split without
    // leaving a single one, so they count whole.
    if (n > 3)
        return metrics.bottoms[1];
    return last;
}

// Places the next rows as a slice. The row bottoms of the whole table give a first guess, then the
// slice itself is measured and shortened row by row until it fits. A row that fits no page is
// shown in windows over several. Waiting for a measurement returns with m_pending kept, and the
// next advance resumes there.
void WordPaginator::placeTable(const std::shared_ptr<const WordTable> &table,
                               const WordBlockMetrics &metrics)
{
    const double body = m_open->chrome.bodyHeight;
    const double used = m_open->used;
    const double width = m_open->chrome.contentWidth;
    const int rows = int(table->rows->size());

    if (m_clipped) {
        const double whole = m_clippedMetrics->height;
        // Continues a row that is too tall: 2000 px on a body of 900 were shown to 900 first, then
        // come windows of 900 and 200. After the last one the page stays open for the next row.
        const double window = std::min(whole - m_offset, body - used);
        place(m_clipped, m_nextRow, m_nextRow + 1, m_offset, window, whole);
        m_offset += window;
        if (m_offset >= whole - kPaginationSlack) {
            m_clipped.reset();
            m_clippedMetrics.reset();
            m_headerDropped = false;
            m_offset = 0;
            ++m_nextRow;
            if (m_nextRow >= rows)
                nextSource();
        } else {
            close();
        }
        return;
    }
    // Remembers the header rows at the table's start. A table marked as continued skips this and
    // repeats the ones remembered from the table before it.
    if (m_nextRow == 0 && !m_pending && !table->continued) {
        const int k = paginationLeadingHeaders(*table);
        m_headerRows.assign(table->rows->begin(), table->rows->begin() + k);
        m_headerHeight = k > 0 ? paginationBottom(metrics, std::size_t(k - 1)) : 0;
    }
    // Headers repeat at the top of a page, and not while the headers themselves are still being
    // placed, where they would appear twice.
    const bool repeat = used == 0 && !m_headerDropped && !m_headerRows.empty() &&
                        (table->continued || m_nextRow >= int(m_headerRows.size()));
    if (m_nextRow == 0 && !repeat && metrics.height <= body - used + kPaginationSlack) {
        place(table, 0, rows, 0, metrics.height, metrics.height);
        nextSource();
        return;
    }
    const double room = body - used + kPaginationSlack;
    if (!m_pending) {
        const double carried = repeat ? m_headerHeight : 0;
        // Bottom of the last placed row, so the differences below count from the first row still
        // to place. With rows and header of 40, five rows placed and 200 px of room, rows 5 to 8
        // are taken: 400 - 200 = 200 less the header's 40 leaves 160.
        const double base =
            m_nextRow > 0 ? paginationBottom(metrics, std::size_t(m_nextRow - 1)) : 0;
        int end = m_nextRow + 1;
        while (end < rows && paginationBottom(metrics, std::size_t(end)) + carried - base <= room)
            ++end;
        if (headerAlone(*table, m_nextRow, end)) {
            close();
            return;
        }
        m_pending =
            PendingSlice{wordTableSlice(table, m_nextRow, end,
                                        repeat ? m_headerRows : std::vector<WordTableRow>()),
                         end, repeat};
    }
    // The slice is measured on its own, since cut spans and added headers can change its row
    // heights from those in the whole table.
    const std::optional<WordBlockMetrics> slice = need(m_pending->slice, width);
    if (!slice)
        return;
    if (slice->height <= room) {
        const int end = m_pending->end;
        place(m_pending->slice, m_nextRow, end, 0, slice->height, slice->height);
        m_pending.reset();
        m_headerDropped = false;
        if (end >= rows) {
            nextSource();
        } else {
            m_nextRow = end;
            close();
        }
        return;
    }
    // One row less would leave headers without a row below them, so the slice is given up and the
    // table starts on the next page.
    if (headerAlone(*table, m_nextRow, m_pending->end - 1)) {
        m_pending.reset();
        close();
        return;
    }
    if (m_pending->end - m_nextRow > 1) {
        // Drops the last row and returns; the shorter slice is measured on the next advance.
        --m_pending->end;
        m_pending->slice =
            wordTableSlice(table, m_nextRow, m_pending->end,
                           m_pending->headerRows ? m_headerRows : std::vector<WordTableRow>());
        return;
    }
    const PendingSlice single = *m_pending;
    m_pending.reset();
    // A single row does not fit below the repeated headers, so the next advance tries it without
    // them before the row is cut.
    if (single.headerRows) {
        m_headerDropped = true;
        return;
    }
    // The row is cut when it has an empty page to itself; below other content the page closes and
    // the row is tried again on a fresh one.
    if (used == 0) {
        m_clipped = single.slice;
        m_clippedMetrics = slice;
        place(single.slice, m_nextRow, m_nextRow + 1, 0, body, slice->height);
        m_offset = body;
    }
    close();
}

// Tells whether rows start to end would be nothing but headers with more rows to come. With 2
// headers in 10 rows, 0 to 2 is such a slice and 0 to 3 is not. An empty page never counts, so the
// table cannot be put off for ever.
bool WordPaginator::headerAlone(const WordTable &table, int start, int end) const
{
    const int headers = int(m_headerRows.size());
    return m_open->used > 0 && !table.continued && start < headers && end <= headers &&
           end < int(table.rows->size());
}

// Start and end are character positions for a paragraph and row numbers for a table, end left out;
// top is where the fragment begins within the block, and pageOf() relies on both.
void WordPaginator::place(WordBlockHandle block, std::int64_t start, std::int64_t end, double top,
                          double height, double blockHeight)
{
    WordFragment fragment;
    fragment.kind = m_cursor < m_noteStart ? WordFragmentKind::body : WordFragmentKind::footnote;
    fragment.block = std::move(block);
    fragment.source = m_cursor;
    fragment.top = top;
    fragment.height = height;
    fragment.blockHeight = blockHeight;
    fragment.start = start;
    fragment.end = end;
    add(std::move(fragment));
}

void WordPaginator::add(WordFragment fragment)
{
    // Read before the fragment is moved into the page.
    const std::int64_t source = fragment.source;
    const std::int64_t start = fragment.start;
    m_open->used += fragment.height;
    m_open->fragments.push_back(std::move(fragment));
    if (source < 0)
        return;
    // The open page will get this index when it closes, as pages are appended in order.
    const int pageIndex = int(m_pages.size());
    std::int32_t &first = m_firstPage[std::size_t(source)];
    if (first == -2) {
        first = pageIndex;
        return;
    }
    // Sources with one fragment need no list. The second fragment creates it, starting with the
    // first page at position 0, so the list is complete from then on.
    auto &pairs = m_continuations[source];
    if (pairs.empty())
        pairs.emplace_back(first, 0);
    pairs.emplace_back(pageIndex, start);
}

// Clears what belongs to the finished source. The header rows stay, because a continued table that
// follows repeats them.
void WordPaginator::nextSource()
{
    ++m_cursor;
    m_metrics.reset();
    m_offset = 0;
    m_lineIndex = 0;
    m_charOffset = 0;
    m_nextRow = 0;
    m_pending.reset();
    m_clipped.reset();
    m_clippedMetrics.reset();
    m_headerDropped = false;
    if (m_cursor >= std::int64_t(m_sources.size()))
        finish();
}

// Turns the open page into a finished layout; without an open page it does nothing, so finish()
// can call it either way.
void WordPaginator::close()
{
    if (!m_open)
        return;
    WordPageLayout layout;
    layout.index = std::int64_t(m_pages.size());
    layout.page = m_open->page;
    const Chrome &chrome = m_open->chrome;
    layout.width = chrome.pageWidth;
    layout.height = chrome.pageHeight;
    layout.headerTop = chrome.headerTop;
    layout.headerHeight = chrome.headerHeight;
    layout.bodyTop = chrome.bodyTop;
    layout.bodyHeight = chrome.bodyHeight;
    layout.footerBottom = chrome.footerBottom;
    layout.footerHeight = chrome.footerHeight;
    layout.fragments = std::move(m_open->fragments);
    m_pages.push_back(std::move(layout));
    m_open.reset();
}

void WordPaginator::finish()
{
    if (m_done)
        return;
    // A document without any blocks still gets one blank page. If its header or footer is not
    // measured yet, this returns undone and a later advance comes back here.
    if (!m_open && m_pages.empty()) {
        const WordPage &page = m_document->sheets->front().page;
        const std::optional<Chrome> chrome = chromeFor(page);
        if (!chrome)
            return;
        m_open = OpenPage{0, page, *chrome, {}, 0};
    }
    close();
    // Drops jobs left over from looking ahead.
    m_measuring.clear();
    m_done = true;
}

// Gives the page that shows a position of a source, or none while that is not settled: the source
// is not placed, its page is still open, or the layout has not reached the position.
std::optional<int> WordPaginator::pageOf(std::int64_t index, std::int64_t offset,
                                         std::int64_t row) const
{
    if (index < 0 || index >= std::int64_t(m_sources.size()))
        return std::nullopt;
    const std::int32_t first = m_firstPage[std::size_t(index)];
    if (first < 0)
        return std::nullopt;
    const bool table = m_sources[std::size_t(index)]->kind() == WordBlockKind::table;
    const std::int64_t position = table ? row : offset;
    int page = first;
    std::int64_t taken = 0;
    if (const auto found = m_continuations.find(index); found != m_continuations.end()) {
        // Starts below 0 so that the pair at position 0 counts. From the pairs (3, 0), (4, 120)
        // and (5, 260), position 200 gives page 4; among equal starts, as in a line cut over
        // pages, the first page wins.
        taken = -1;
        for (const auto &[pageIndex, start] : found->second)
            if (start <= position && start > taken) {
                page = pageIndex;
                taken = start;
            }
    }
    if (page >= int(m_pages.size()))
        return std::nullopt;
    // The source is placed to its end, so no later fragment can change the answer.
    if (m_done || index < m_cursor)
        return page;
    // The source is partly placed, so the position counts as found when a fragment on that closed
    // page really covers it; otherwise it may still land on a later page.
    for (const WordFragment &fragment : m_pages[std::size_t(page)].fragments)
        if (fragment.source == index && fragment.start == taken && fragment.end > position)
            return page;
    return std::nullopt;
}

} // namespace orvo
