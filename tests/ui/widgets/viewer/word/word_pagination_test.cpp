/*
 * Checks how a document's blocks are cut into pages: sheet starts, headers, footnotes, keep and
 * widow rules, lines and rows taller than a page, and repeated table headers. Helpers build blocks
 * whose heights are known in advance, and a fake measurer returns those heights, so each expected
 * page can be worked out by hand. A stopwatch passed to the paginator decides how much one run()
 * does: with a frozen one a single call finishes, with a fast one each call does one step. Results
 * are compared as short strings per page, while slices, offsets and page lookups are checked
 * directly.
 */
#include "ui/widgets/viewer/word/word_pagination.h"

#include "support/word_model_paragraph.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace orvo {
namespace {

// Heights and break points per block, without any text engine: a paragraph has the metrics it
// was registered with, a table one break per row of `row.height` px (20 without one), and a block
// can be made to take several steps.
class FakeMeasurer : public WordMeasuring {
public:
    struct Entry {
        WordBlockMetrics metrics;
        int steps = 1;
    };
    // Entries are keyed by block address, so a registered block has to stay alive while its entry
    // is used; a new block at a reused address would otherwise pick up old metrics.
    std::unordered_map<const WordBlock *, Entry> entries;
    std::vector<double> widths; // every width asked for
    // Counts the steps of all jobs this measurer has started, which shows how much measuring a run
    // did.
    int stepsTaken = 0;

    class Job : public WordMeasureJob {
    public:
        Job(FakeMeasurer &owner, WordBlockMetrics metrics, int steps)
            : m_owner(owner), m_metrics(std::move(metrics)), m_left(steps)
        {}
        bool step() override
        {
            // The result appears only with the last step. A job made for 5 steps leaves it unset
            // four times and sets it on the fifth, so a caller that reads too early is found out.
            ++m_owner.stepsTaken;
            if (--m_left <= 0)
                m_result = m_metrics;
            return done();
        }

    private:
        FakeMeasurer &m_owner;
        WordBlockMetrics m_metrics;
        int m_left;
    };

    std::unique_ptr<WordMeasureJob> start(const WordBlockHandle &block, double width) override
    {
        widths.push_back(width);
        // A registered entry wins over the rules below, whatever the block's kind.
        if (const auto found = entries.find(block.get()); found != entries.end())
            return std::make_unique<Job>(*this, found->second.metrics, found->second.steps);
        WordBlockMetrics metrics;
        if (block->kind() == WordBlockKind::table) {
            double y = 0;
            int i = 0;
            // Bottoms add up the row heights and ends count the rows: heights 40 and 360 give
            // bottoms 40 and 400 with ends 1 and 2. The row height is taken as pixels, without
            // converting from points.
            for (const WordTableRow &row : *static_cast<const WordTable &>(*block).rows) {
                y += row.height.value_or(20);
                metrics.bottoms.push_back(y);
                metrics.ends.push_back(++i);
            }
            // A table without rows still gets one break at 0, so neither list is ever empty.
            if (metrics.bottoms.empty()) {
                metrics.bottoms = {0};
                metrics.ends = {0};
            }
            metrics.height = y;
        } else {
            // Any other block that was not registered has no height and a single break at 0.
            metrics = {0, {0}, {0}};
        }
        return std::make_unique<Job>(*this, metrics, 1);
    }
};

// A page of 600 × 400 px without margins or header distances: the body is the whole page.
WordPage paginationPage(double heightPx = 400)
{
    WordPage page;
    // Page sizes are in points, at 0.75 pt per px: 450 pt is 600 px, and the default 400 px
    // becomes 300 pt.
    page.width = 450;
    page.height = heightPx * 0.75;
    page.marginTop = page.marginRight = page.marginBottom = page.marginLeft = 0;
    page.headerDistance = page.footerDistance = 0;
    return page;
}

struct Lines {
    int count = 1;
    double height = 20;
    WordParagraphStyle style = {};
};

std::shared_ptr<const WordParagraph> paragraphOf(FakeMeasurer &measurer, Lines lines, int steps = 1)
{
    WordTextRun run;
    // Each line holds ten units, so line i ends at offset 10 * i. A paragraph of {2} therefore
    // shows up as "0-20@40" in the expected pages, and offsets divided by ten are line numbers.
    run.text = QString(lines.count * 10, u'x');
    auto paragraph = test::wordModelParagraph({run}, lines.style);
    WordBlockMetrics metrics;
    for (int i = 1; i <= lines.count; ++i) {
        metrics.bottoms.push_back(i * lines.height);
        metrics.ends.push_back(i * 10);
    }
    metrics.height = lines.count * lines.height;
    // The metrics are stored under the paragraph's address, so it must be measured with the same
    // measurer that was passed in here.
    measurer.entries[paragraph.get()] = {metrics, steps};
    return paragraph;
}

WordTableRow rowOf(double height, bool header = false, std::vector<WordTableCell> cells = {})
{
    // A row asked for without cells gets one cell with an empty paragraph.
    if (cells.empty()) {
        WordTableCell cell;
        cell.blocks = freezeOfficeList(std::vector<WordBlockHandle>{WordParagraph::empty()});
        cells.push_back(cell);
    }
    WordTableRow row;
    row.cells = freezeOfficeList(std::move(cells));
    row.height = height;
    row.repeatHeader = header;
    return row;
}

std::shared_ptr<const WordTable> tableOf(std::vector<WordTableRow> rows, bool continued = false)
{
    return std::make_shared<const WordTable>(std::vector<double>{100}, std::move(rows),
                                             WordAlignment::start, 0, 5.4, 5.4, continued);
}

// Input for one document, filled in order: the blocks of each sheet, the header's blocks, the
// blocks of each footnote, and the page settings per sheet.
struct Doc {
    Doc(std::vector<std::vector<WordBlockHandle>> sheets, std::vector<WordBlockHandle> header = {},
        std::vector<std::vector<WordBlockHandle>> footnotes = {}, std::vector<WordPage> pages = {})
        : sheets(std::move(sheets)), header(std::move(header)), footnotes(std::move(footnotes)),
          pages(std::move(pages))
    {}
    std::vector<std::vector<WordBlockHandle>> sheets;
    std::vector<WordBlockHandle> header;
    std::vector<std::vector<WordBlockHandle>> footnotes;
    std::vector<WordPage> pages;
};

WordDocumentHandle documentOf(const Doc &doc)
{
    auto document = std::make_shared<WordDocument>();
    std::vector<WordSheet> sheets;
    // Page settings are matched to sheets by index. A sheet beyond the end of that list gets the
    // plain 600 × 400 px page.
    for (std::size_t i = 0; i < doc.sheets.size(); ++i)
        sheets.push_back({i < doc.pages.size() ? doc.pages[i] : paginationPage(),
                          freezeOfficeList(doc.sheets[i])});
    document->sheets = freezeOfficeList(std::move(sheets));
    document->header = freezeOfficeList(doc.header);
    // Footer and headings are given empty lists, so none of the handles set here stays null.
    document->footer = freezeOfficeList(std::vector<WordBlockHandle>());
    std::vector<WordFootnote> notes;
    for (const auto &blocks : doc.footnotes)
        notes.push_back({freezeOfficeList(blocks)});
    document->footnotes = freezeOfficeList(std::move(notes));
    document->headings = freezeOfficeList(std::vector<WordHeading>());
    return document;
}

// A stopwatch that never runs out, so one run() paginates everything.
WordStopwatch frozenClock()
{
    return [] { return std::int64_t(0); };
}

// A stopwatch past the budget at every reading: one placement step per run().
WordStopwatch oneStepClock()
{
    // The time lives behind a shared pointer, so copies of the stopwatch advance one common clock.
    // Each reading adds 7,000 and thus differs from the one before.
    auto now = std::make_shared<std::int64_t>(0);
    return [now] { return *now += 7000; };
}

struct Paginated {
    std::shared_ptr<FakeMeasurer> measurer;
    std::unique_ptr<WordPaginator> paginator;
};

Paginated paginate(const std::shared_ptr<FakeMeasurer> &measurer, const Doc &doc)
{
    Paginated out{measurer,
                  std::make_unique<WordPaginator>(documentOf(doc), measurer, frozenClock())};
    // One call has to be enough, because the frozen clock never uses up the time a run is allowed.
    out.paginator->run();
    EXPECT_TRUE(out.paginator->done());
    return out;
}

// Per page, the fragments as "source:start-end@height".
std::vector<std::vector<QString>> layoutOf(const WordPaginator &paginator)
{
    std::vector<std::vector<QString>> pages;
    // Start and end are text offsets for a paragraph and row numbers for a table. The footnote
    // rule is written without its height, so the expected pages do not depend on it.
    for (const WordPageLayout &page : paginator.pages()) {
        std::vector<QString> fragments;
        for (const WordFragment &f : page.fragments)
            fragments.push_back(f.kind == WordFragmentKind::footnoteRule
                                    ? QStringLiteral("rule")
                                    : QStringLiteral("%1:%2-%3@%4")
                                          .arg(f.source)
                                          .arg(f.start)
                                          .arg(f.end)
                                          .arg(f.height));
        pages.push_back(fragments);
    }
    return pages;
}

using Pages = std::vector<std::vector<QString>>;

TEST(WordPagination, EmptySheetsSheetStartsAndTheEnd)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    {
        // A sheet without blocks still produces one page. Once the paginator is done, another
        // run() closes no page and returns 0.
        const Paginated empty = paginate(measurer, {{{}}});
        ASSERT_EQ(empty.paginator->pages().size(), 1u);
        EXPECT_TRUE(empty.paginator->pages()[0].fragments.empty());
        EXPECT_EQ(empty.paginator->run(), 0);
    }
    const auto a = paragraphOf(*measurer, {2});
    const auto b = paragraphOf(*measurer, {1});
    // The empty sheet in the middle adds no page between a and b. Sources number the blocks across
    // sheets, so b is 1 although it is alone on its sheet.
    const Paginated sheets = paginate(measurer, {{{a}, {}, {b}}});
    EXPECT_EQ(layoutOf(*sheets.paginator), (Pages{{"0:0-20@40"}, {"1:0-10@20"}}));
}

TEST(WordPagination, ChromeOfLetterPagesAndTallHeaders)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    const auto body = paragraphOf(*measurer, {1});
    WordPage letter; // 612 × 792 pt, 1-inch margins, 0.5-inch header distance
    {
        const Paginated plain = paginate(measurer, {{{body}}, {}, {}, {letter}});
        const WordPageLayout &page = plain.paginator->pages()[0];
        // At 4/3 px per point the page is 816 × 1,056 px with margins of 96 px, which leaves 816 -
        // 192 = 624 across and 1,056 - 192 = 864 down.
        EXPECT_DOUBLE_EQ(page.contentWidth(), 624);
        EXPECT_DOUBLE_EQ(page.width, 816);
        EXPECT_DOUBLE_EQ(page.height, 1056);
        EXPECT_DOUBLE_EQ(page.bodyTop, 96);
        EXPECT_DOUBLE_EQ(page.bodyHeight, 864);
        EXPECT_DOUBLE_EQ(measurer->widths.front(), 624);
    }
    // A header of 950 px leaves less than 96 px: the body keeps to the margins.
    const auto header = paragraphOf(*measurer, {1, 950});
    const Paginated tall = paginate(measurer, {{{body}}, {header}, {}, {letter}});
    const WordPageLayout &page = tall.paginator->pages()[0];
    EXPECT_DOUBLE_EQ(page.headerHeight, 950);
    EXPECT_DOUBLE_EQ(page.bodyTop, 96);
    EXPECT_DOUBLE_EQ(page.bodyHeight, 864);
}

TEST(WordPagination, ASliceSpentMeasuringClosesNoPage)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    // The header takes five steps to measure, so the first four runs spend their single step on
    // it, place nothing and return 0.
    const auto header = paragraphOf(*measurer, {1}, 5);
    const auto body = paragraphOf(*measurer, {1});
    WordPaginator paginator(documentOf({{{body}}, {header}}), measurer, oneStepClock());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(paginator.run(), 0);
    EXPECT_EQ(measurer->stepsTaken, 4);
    int slices = 0;
    // The limit of 20 slices turns a paginator that never finishes into a failed test instead of
    // an endless loop.
    while (!paginator.done() && slices < 20) {
        paginator.run();
        ++slices;
    }
    EXPECT_TRUE(paginator.done());
    EXPECT_EQ(paginator.pages().size(), 1u);
}

TEST(WordPagination, FootnotesFollowUnderTheRule)
{
    struct Case {
        const char *name;
        int bodyLines; // of 20 px on a 400 px page
        Pages expected;
    };
    // Ten lines use 200 px and leave room for the rule and the 40 px note. Nineteen use 380, and
    // the 20 px left cannot take them, so the rule moves along with its note. Without body text
    // the note itself is source 0.
    const Case cases[] = {
        {"room for the rule and the note", 10, {{"0:0-100@200", "rule", "1:0-20@40"}}},
        {"no room: the rule starts a page", 19, {{"0:0-190@380"}, {"rule", "1:0-20@40"}}},
        {"without body text", 0, {{"rule", "0:0-20@40"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto measurer = std::make_shared<FakeMeasurer>();
        std::vector<WordBlockHandle> body;
        if (c.bodyLines > 0)
            body.push_back(paragraphOf(*measurer, {c.bodyLines}));
        const auto note = paragraphOf(*measurer, {2});
        const Paginated result = paginate(measurer, {{body}, {}, {{note}}});
        EXPECT_EQ(layoutOf(*result.paginator), c.expected);
    }
}

TEST(WordPagination, KeepAndWidowRules)
{
    WordParagraphStyle keepNext;
    keepNext.keepWithNext = true;
    // Five lines are 100 px and do not fit the 60 left after 17 lines, but they fit an empty page,
    // so they move together. Twenty-five lines are 500 px, more than any page here, so moving
    // would not help and they split after the ten that fit.
    WordParagraphStyle keepLines;
    keepLines.keepLines = true;
    // Three lines of which two fit cannot be split under widow control: after two, one line is
    // left alone below, and after one, it is alone above. With the control off, two are placed and
    // the third follows.
    WordParagraphStyle noWidow;
    noWidow.widowControl = false;
    struct Case {
        const char *name;
        std::vector<Lines> blocks; // after a first paragraph of `used` lines
        int used;
        Pages expected;
    };
    // In the chain case 100 px are used and the kept blocks need 300 + 200 px plus the next
    // paragraph's 40. That is more than 400, so the chain starts where it is and block 1 fills the
    // page exactly. In the case of five lines four would fit, but one would be left over, so only
    // three are placed.
    const Case cases[] = {
        {"a heading whose next paragraph's first piece does not fit moves",
         {{1, 20, keepNext}, {5}},
         18,
         {{"0:0-180@360"}, {"1:0-10@20", "2:0-50@100"}}},
        {"a heading with room for two lines below stays",
         {{1, 20, keepNext}, {5}},
         17,
         {{"0:0-170@340", "1:0-10@20", "2:0-20@40"}, {"2:20-50@60"}}},
        {"a keep chain taller than a page does not move",
         {{15, 20, keepNext}, {10, 20, keepNext}, {2}},
         5,
         {{"0:0-50@100", "1:0-150@300"}, {"2:0-100@200", "3:0-20@40"}}},
        {"keep lines that fits an empty page moves whole",
         {{5, 20, keepLines}},
         17,
         {{"0:0-170@340"}, {"1:0-50@100"}}},
        {"keep lines taller than a page splits",
         {{25, 20, keepLines}},
         10,
         {{"0:0-100@200", "1:0-100@200"}, {"1:100-250@300"}}},
        {"three lines of which two fit move whole", {{3}}, 18, {{"0:0-180@360"}, {"1:0-30@60"}}},
        {"five lines of which four fit: three placed",
         {{5}},
         16,
         {{"0:0-160@320", "1:0-30@60"}, {"1:30-50@40"}}},
        {"without widow control two of three placed",
         {{3, 20, noWidow}},
         18,
         {{"0:0-180@360", "1:0-20@40"}, {"1:20-30@20"}}},
        {"a one-line paragraph that does not fit moves",
         {{1, 30}},
         19,
         {{"0:0-190@380"}, {"1:0-10@30"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto measurer = std::make_shared<FakeMeasurer>();
        // The first paragraph only uses up space; it is source 0, so the blocks under test start
        // at source 1.
        std::vector<WordBlockHandle> blocks{paragraphOf(*measurer, {c.used})};
        for (const Lines &lines : c.blocks)
            blocks.push_back(paragraphOf(*measurer, lines));
        const Paginated result = paginate(measurer, {{blocks}});
        EXPECT_EQ(layoutOf(*result.paginator), c.expected);
    }
}

TEST(WordPagination, ALineTallerThanTheBodyIsShownInWindows)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    WordTextRun run;
    run.text = QString(30, u'x');
    auto paragraph = test::wordModelParagraph({run});
    // Line 1 of 20 px, line 2 of 900 px, line 3 of 20 px.
    measurer->entries[paragraph.get()] = {{940, {20, 920, 940}, {10, 20, 30}}, 1};
    const Paginated result = paginate(measurer, {{{paragraph}}});
    EXPECT_EQ(layoutOf(*result.paginator),
              (Pages{{"0:0-10@20"}, {"0:10-20@400"}, {"0:10-20@400"}, {"0:10-30@120"}}));
    const auto &pages = result.paginator->pages();
    // The top is measured within the block, so each window starts where the one before it ended.
    EXPECT_DOUBLE_EQ(pages[1].fragments[0].top, 20);
    EXPECT_DOUBLE_EQ(pages[2].fragments[0].top, 420);
    EXPECT_DOUBLE_EQ(pages[3].fragments[0].top, 820);
    EXPECT_EQ(result.paginator->pageOf(0, 0, 0), 0);
    EXPECT_EQ(result.paginator->pageOf(0, 15, 0), 1);
    // Of equal starts the earliest page answers: where the clipped line begins.
    EXPECT_EQ(result.paginator->pageOf(0, 25, 0), 1);
}

TEST(WordPagination, PageOfIsNoneOnTheOpenPage)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    const auto a = paragraphOf(*measurer, {30});
    const auto b = paragraphOf(*measurer, {1});
    WordPaginator paginator(documentOf({{{a, b}}}), measurer, oneStepClock());
    // This stops as soon as page 0 has closed, with the rest of a still being placed.
    while (paginator.pages().empty())
        paginator.run();
    // Page 0 holds lines 1 to 20 of a; the rest of a is on the open page.
    EXPECT_EQ(paginator.pageOf(0, 5, 0), 0);
    EXPECT_EQ(paginator.pageOf(0, 250, 0), std::nullopt);
    EXPECT_EQ(paginator.pageOf(1, 0, 0), std::nullopt);
    EXPECT_EQ(paginator.pageOf(7, 0, 0), std::nullopt);
    while (!paginator.done())
        paginator.run();
    EXPECT_EQ(paginator.pageOf(0, 250, 0), 1);
    EXPECT_EQ(paginator.pageOf(1, 0, 0), 1);
}

TEST(WordPagination, DocumentsAtTheReaderCapsPaginateToTheEnd)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    std::vector<WordBlockHandle> blocks;
    // Paragraphs of one, two and three lines alternate, so page ends fall at different places.
    for (int i = 0; i < 20'000; ++i)
        blocks.push_back(paragraphOf(*measurer, {1 + i % 3}));
    std::vector<WordTableRow> rows;
    for (int i = 0; i < 1'000; ++i) {
        std::vector<WordTableCell> cells;
        for (int c = 0; c < 10; ++c) {
            WordTableCell cell;
            cell.column = c;
            cell.blocks = freezeOfficeList(std::vector<WordBlockHandle>{WordParagraph::empty()});
            cells.push_back(cell);
        }
        // Only the first row is a header, so each later page of the table repeats it.
        rows.push_back(rowOf(30, i == 0, cells));
    }
    blocks.push_back(tableOf(rows));
    WordPaginator paginator(documentOf({{blocks}}), measurer, oneStepClock());
    int runs = 0;
    while (!paginator.done()) {
        paginator.run(); // one placement step each: a slice never holds more than one
        // The bound makes a paginator that stops advancing fail instead of hanging.
        ASSERT_LT(++runs, 100'000);
    }
    std::int64_t fragments = 0;
    std::int64_t tableRows = 0;
    for (const WordPageLayout &page : paginator.pages()) {
        double used = 0;
        for (const WordFragment &fragment : page.fragments) {
            // Fragment heights include repeated header rows, so this sum checks that those copies
            // fit on the page as well.
            used += fragment.height;
            ++fragments;
            // The table is block 20,000, after paragraphs 0 to 19,999. Ends and starts count its
            // own rows and leave out the header copies, so the pieces add up to exactly 1,000.
            if (fragment.source == 20'000)
                tableRows += fragment.end - fragment.start;
        }
        ASSERT_LE(used, page.bodyHeight + 0.01);
    }
    EXPECT_EQ(tableRows, 1'000);
    // 1,000 rows of 30 px need at least 30,000 / 400 = 75 pages, and so at least 75 fragments,
    // besides one or more for each paragraph.
    EXPECT_GE(fragments, 20'000 + 1'000 * 30 / 400);
}

TEST(WordTableSlicing, TablesAcrossPages)
{
    struct Case {
        const char *name;
        int used; // lines of 20 px before the table
        std::vector<WordTableRow> rows;
        Pages expected;
    };
    // The first `headers` rows are marked as repeating, and all rows share one height.
    const auto rows = [](int headers, int count, double height) {
        std::vector<WordTableRow> out;
        for (int i = 0; i < count; ++i)
            out.push_back(rowOf(height, i < headers));
        return out;
    };
    // With two header rows, page 0 takes eight rows of 50 px; page 1 takes the two copies and the
    // last four, 300 px. After 17 lines the 60 px left would hold just the two header rows, so the
    // table moves. After 14 lines three rows of 40 px fit, and the next page shows the header
    // again above the other three, 160 px.
    const Case cases[] = {
        {"a table that fits", 5, rows(0, 5, 40), {{"0:0-50@100", "1:0-5@200"}}},
        {"two header rows repeated", 0, rows(2, 12, 50), {{"0:0-8@400"}, {"0:8-12@300"}}},
        {"header rows alone at the foot move the table",
         17,
         rows(2, 6, 30),
         {{"0:0-170@340"}, {"1:0-6@180"}}},
        {"rows after the header on a used page",
         14,
         rows(1, 6, 40),
         {{"0:0-140@280", "1:0-3@120"}, {"1:3-6@160"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto measurer = std::make_shared<FakeMeasurer>();
        std::vector<WordBlockHandle> blocks;
        if (c.used > 0)
            blocks.push_back(paragraphOf(*measurer, {c.used}));
        const auto table = tableOf(c.rows);
        blocks.push_back(table);
        const Paginated result = paginate(measurer, {{blocks}});
        EXPECT_EQ(layoutOf(*result.paginator), c.expected);
    }
}

TEST(WordTableSlicing, FragmentsShowTheTableOrItsSlicesWithHeaders)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    std::vector<WordTableRow> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back(rowOf(50, i < 2));
    const auto table = tableOf(rows);
    const auto small = tableOf({rowOf(20), rowOf(20)});
    // The second piece takes 300 px of page 1, so the 40 px table fits below it as that page's
    // second fragment.
    const Paginated result = paginate(measurer, {{{table, small}}});
    const auto &pages = result.paginator->pages();
    ASSERT_EQ(pages.size(), 2u);
    // Rows 0 to 7 fill the page at 50 px each. This piece begins the table, so it is not marked as
    // continued.
    const auto &first = static_cast<const WordTable &>(*pages[0].fragments[0].block);
    EXPECT_EQ(first.rows->size(), 8u);
    EXPECT_FALSE(first.continued);
    const auto &second = static_cast<const WordTable &>(*pages[1].fragments[0].block);
    ASSERT_EQ(second.rows->size(), 6u); // two header copies and rows 8 to 11
    EXPECT_TRUE((*second.rows)[0].repeatHeader);
    EXPECT_TRUE((*second.rows)[1].repeatHeader);
    EXPECT_TRUE(second.continued);
    EXPECT_EQ(pages[1].fragments[1].block.get(), small.get()); // a table that fits is itself
}

TEST(WordTableSlicing, AContinuedPieceRepeatsTheHeaderOfThePieceBefore)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    std::vector<WordTableRow> rows{rowOf(40, true)};
    for (int i = 0; i < 9; ++i)
        rows.push_back(rowOf(40));
    const auto first = tableOf(rows);
    std::vector<WordTableRow> later;
    for (int i = 0; i < 3; ++i)
        later.push_back(rowOf(40));
    // This table has no header row of its own; the flag marks it as carrying on the table before
    // it, and the header comes from there.
    const auto continued = tableOf(later, true);
    // The first piece fills page 0 exactly; the continued piece starts page 1 under the header.
    const Paginated result = paginate(measurer, {{{first, continued}}});
    // Three rows of 40 px plus the 40 px header copy make 160. The range 0-3 counts only the
    // piece's own rows.
    EXPECT_EQ(layoutOf(*result.paginator), (Pages{{"0:0-10@400"}, {"1:0-3@160"}}));
    const auto &slice =
        static_cast<const WordTable &>(*result.paginator->pages()[1].fragments[0].block);
    ASSERT_EQ(slice.rows->size(), 4u);
    EXPECT_TRUE((*slice.rows)[0].repeatHeader);
}

TEST(WordTableSlicing, ARowTallerThanThePageIsTriedWithoutHeadersThenClipped)
{
    auto measurer = std::make_shared<FakeMeasurer>();
    // The header and row 1 fill page 0. Row 2 needs 900 px and does not fit under a 40 px header
    // copy or on an empty page, so it is cut into windows of 400, 400 and 100 px. Row 3 then
    // follows on the last of these pages, without a header.
    const auto table = tableOf({rowOf(40, true), rowOf(360), rowOf(900), rowOf(30)});
    const Paginated result = paginate(measurer, {{{table}}});
    EXPECT_EQ(layoutOf(*result.paginator),
              (Pages{{"0:0-2@400"}, {"0:2-3@400"}, {"0:2-3@400"}, {"0:2-3@100", "0:3-4@30"}}));
    const auto &pages = result.paginator->pages();
    EXPECT_DOUBLE_EQ(pages[2].fragments[0].top, 400);
    EXPECT_DOUBLE_EQ(pages[3].fragments[0].top, 800);
    // The block height stays that of the whole row, although the fragment shows just 100 px of it.
    EXPECT_DOUBLE_EQ(pages[3].fragments[0].blockHeight, 900);
    const auto &clipped = static_cast<const WordTable &>(*pages[1].fragments[0].block);
    EXPECT_EQ(clipped.rows->size(), 1u); // without the header row
    // For a table the last argument is the row. Row 2 appears on three pages, and the first of
    // them answers.
    EXPECT_EQ(result.paginator->pageOf(0, 0, 2), 1);
}

TEST(WordTableSlicing, SlicesCarryMergedCellsAndKeepTheTableWhenWhole)
{
    const auto cellAt = [](int column, int rowSpan, std::optional<std::uint32_t> shading = {}) {
        WordTableCell cell;
        cell.column = column;
        cell.rowSpan = rowSpan;
        cell.shading = shading;
        cell.borders.top = WordBorder{1, 0xFF000000};
        cell.blocks = freezeOfficeList(std::vector<WordBlockHandle>{WordParagraph::empty()});
        return cell;
    };
    std::vector<WordTableRow> rows;
    for (int i = 0; i < 8; ++i) {
        std::vector<WordTableCell> cells{cellAt(1, 1)};
        // The merged cell starts in row 3 and spans four rows, so rows 4 to 6 have no cell in
        // column 0. It is inserted at the front to keep the cells in column order.
        if (i == 3)
            cells.insert(cells.begin(), cellAt(0, 4, 0xFFDDEEFF)); // rows 3 to 6
        rows.push_back(rowOf(20, false, cells));
    }
    const auto table = std::make_shared<const WordTable>(std::vector<double>{60, 60}, rows,
                                                         WordAlignment::start, 0, 5.4, 5.4, false);
    // A slice that covers all rows returns the same table object and makes no copy. Bounds outside
    // the table are cut back to it, so -3 to 20 means 0 to 8.
    EXPECT_EQ(wordTableSlice(table, 0, 8, {}).get(), table.get());
    EXPECT_EQ(wordTableSlice(table, -3, 20, {}).get(), table.get());

    // Rows 5 to 7 begin inside the merge, so row 5 is given a cell that stands in for it. It spans
    // the two rows that remain and keeps shading and borders, but has no blocks, so the text is
    // not shown twice.
    const auto slice = wordTableSlice(table, 5, 8, {});
    ASSERT_NE(slice.get(), table.get());
    EXPECT_TRUE(slice->continued);
    ASSERT_EQ(slice->rows->size(), 3u);
    const auto &firstCells = *(*slice->rows)[0].cells;
    ASSERT_EQ(firstCells.size(), 2u);
    EXPECT_EQ(firstCells[0].column, 0);
    EXPECT_EQ(firstCells[0].rowSpan, 2); // rows 5 and 6
    EXPECT_TRUE(firstCells[0].blocks->empty());
    EXPECT_EQ(firstCells[0].shading, 0xFFDDEEFF);
    EXPECT_TRUE(firstCells[0].borders.top.has_value());

    // A merge that would reach past the slice ends with it.
    const auto upper = wordTableSlice(table, 2, 5, {});
    // The slice holds rows 2 to 4, so index 1 is row 3, where the merge starts. Its span of four
    // is cut to rows 3 and 4, and it keeps its text because this is the original cell's place.
    const auto &merged = *(*upper->rows)[1].cells;
    EXPECT_EQ(merged[0].rowSpan, 2);
    EXPECT_EQ(merged[0].blocks->size(), 1u);
}

} // namespace
} // namespace orvo
