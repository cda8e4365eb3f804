/*
 * Drives the workbook view: a test builds a workbook in memory, selects, searches, zooms or
 * copies, and reads the resulting state back. Tests that need real widgets put the view's body
 * into a shown window and look parts up by object name. Searching, copying and summing a large
 * selection finish in later turns of the event loop, so those tests poll with a bounded wait
 * before they check. Rows, columns and sheet indexes count from zero, whereas addresses such as D4
 * count rows from one.
 */
#include "ui/widgets/viewer/sheets/sheet_view.h"

#include "support/async.h"
#include "support/sheet_view_fixture.h"
#include "ui/design/theme.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/sheets/sheet_grid.h"
#include "ui/widgets/viewer/sheets/sheet_tabs.h"
#include "ui/widgets/viewer/viewer_states.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace orvo {
namespace {

using test::GridCell;
using test::namedSheet;
using test::SheetViewTestClipboard;
using test::SheetViewTestHost;
using test::SheetViewTestMessages;
using test::sheetWorkbook;

// A shown body of the view, so that its grid reports a viewport size.
struct SheetViewScreen {
    // Events are processed once at the end so that layout and showing have taken effect before a
    // test looks at sizes. The host is declared before the window and so destroyed after it, which
    // keeps it alive for as long as the body, a child of the window, exists.
    explicit SheetViewScreen(SheetView &view, QSize size = {800, 600})
    {
        window.resize(size);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        body = view.buildBody(&window, host);
        column->addWidget(body);
        window.show();
        QCoreApplication::processEvents();
    }
    // Searches by object name and type at every depth below the window, and gives null when there
    // is no such widget.
    template <typename T> T *find(const QString &key) const { return window.findChild<T *>(key); }

    SheetViewTestHost host;
    QWidget window;
    QWidget *body = nullptr;
};

// Runs the event loop until done returns true or the limit passes. The result tells which, so
// callers wrap it in ASSERT_TRUE and do not go on to check values that never arrived.
bool sheetViewWaitFor(const std::function<bool()> &done)
{
    return test::processEventsUntil(done, 5000);
}

Sheet sheetViewFindSheet()
{
    // Each text contains "ab" in some case, and the lone number is a cell that must not match.
    // What differs is where the texts sit: two in plain view, one in a hidden row, one in a hidden
    // column and one in a merged range.
    Sheet sheet =
        namedSheet(QStringLiteral("Find"),
                   {{0, 0, QStringLiteral("cab"), QStringLiteral("cab")},
                    {0, 1, 3.0, QStringLiteral("3")},
                    {1, 0, QStringLiteral("ABBA"), QStringLiteral("ABBA")},
                    {2, 0, QStringLiteral("hidden row ab"), QStringLiteral("hidden row ab")},
                    {3, 2, QStringLiteral("hidden column ab"), QStringLiteral("hidden column ab")},
                    {5, 4, QStringLiteral("merged ab"), QStringLiteral("merged ab")}});
    sheet.hiddenRows = {2};
    sheet.hiddenColumns = {2};
    // First row, first column, last row, last column, so D5 to F7. The text sits at row 5, column
    // 4 (E6) rather than in the top left corner, which lets the find test tell the match apart
    // from the range around it.
    sheet.merges = {{4, 3, 6, 5}};
    return sheet;
}

TEST(SheetViewSheets, NoSheetsShowsTheMessageAndOffersNothing)
{
    SheetView view(sheetWorkbook({}));
    SheetViewTestHost host;
    QWidget parent;
    QWidget *body = view.buildBody(&parent, host);
    ASSERT_NE(qobject_cast<ViewerMessage *>(body), nullptr);
    QStringList texts;
    for (QLabel *label : body->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("This workbook has no sheets to show.")));
    EXPECT_FALSE(view.supportsFind());
    view.setZoom(2);
    EXPECT_EQ(view.zoom(), 1.0);
    EXPECT_TRUE(view.sidebarTabs().isEmpty());
}

TEST(SheetViewSheets, OneSheetHasOneSelectedTabAndNoSheetList)
{
    SheetView one(sheetWorkbook({namedSheet(QStringLiteral("Only"), {})}));
    EXPECT_TRUE(one.sidebarTabs().isEmpty());
    SheetViewScreen screen(one);
    SheetTab *tab = screen.find<SheetTab>(QStringLiteral("sheet-tab-0"));
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->isChecked());
    EXPECT_EQ(screen.find<SheetTab>(QStringLiteral("sheet-tab-1")), nullptr);

    SheetView two(
        sheetWorkbook({namedSheet(QStringLiteral("A"), {}), namedSheet(QStringLiteral("B"), {})}));
    const QList<ViewerSidebarTab> tabs = two.sidebarTabs();
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_EQ(tabs[0].label, QStringLiteral("Sheets"));
    // The list is built here without the view's body or a shown window. A click on its second
    // entry has to reach the view, and the checked mark has to move along with the active sheet.
    QWidget holder;
    QWidget *list = tabs[0].builder(&holder);
    SheetTab *second = list->findChild<SheetTab *>(QStringLiteral("sheet-list-1"));
    ASSERT_NE(second, nullptr);
    second->click();
    EXPECT_EQ(two.activeSheet(), 1);
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(list->findChild<SheetTab *>(QStringLiteral("sheet-list-0"))->isChecked());
}

TEST(SheetViewZoom, ClampsIgnoresTinyStepsAndFitsTheUsedWidth)
{
    SheetView view(sheetWorkbook({namedSheet(QStringLiteral("Empty"), {})}));
    view.setZoom(3);
    EXPECT_EQ(view.zoom(), 2.0);
    view.setZoom(1);
    // A step of 0.0005 is too small to count, so the zoom stays exactly 1.
    view.setZoom(1.0005);
    EXPECT_EQ(view.zoom(), 1.0);
    view.setZoom(0.1);
    EXPECT_EQ(view.zoom(), 0.5);

    // Without used columns the first column is fitted: 33 px of row header and 64 of column A.
    view.setZoom(1);
    view.fitWidth();
    EXPECT_EQ(view.zoom(), 1.0) << "no viewport size yet";
    // Header and column take 33 + 64 = 97 px at zoom 1, and 145.5 / 97 = 1.5.
    view.setViewportSize(QSizeF(145.5, 400));
    view.fitWidth();
    EXPECT_DOUBLE_EQ(view.zoom(), 1.5);
}

TEST(SheetViewZoom, HiddenSheetsKeepTheirRememberedOffsetsScaled)
{
    SheetView view(sheetWorkbook({namedSheet(QStringLiteral("A"), {{400, 60, 1.0, "1"}}),
                                  namedSheet(QStringLiteral("B"), {{400, 60, 1.0, "1"}})}));
    SheetViewScreen screen(view);
    // Written while B's grid is not shown: remembered, and B's grid starts there.
    view.state(1).vertical->setCurrent(120);
    view.state(1).horizontal->setCurrent(-5);
    // Remembered offsets are in pixels of the current zoom, so doubling the zoom turns 120 into
    // 240. The -5 ends up as 0, since the grid does not start before its first column.
    view.setZoom(2);
    view.selectSheet(1);
    QCoreApplication::processEvents();
    SheetGrid *grid = screen.find<SheetGrid>(QStringLiteral("sheet-grid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->sheetIndex(), 1);
    EXPECT_EQ(grid->verticalPosition().pixels(), 240);
    EXPECT_EQ(grid->horizontalPosition().pixels(), 0);

    // The user's own scrolling does not change what the sheet starts from next time.
    grid->verticalPosition().setPixels(500);
    view.selectSheet(0);
    view.selectSheet(1);
    QCoreApplication::processEvents();
    // Looked up again because the pointer taken before the switches need not be the grid that is
    // shown now.
    grid = screen.find<SheetGrid>(QStringLiteral("sheet-grid"));
    EXPECT_EQ(grid->verticalPosition().pixels(), 240);
}

TEST(SheetViewSheets, SwitchingBackRestoresTheSelectionAndNotesFollowTheActiveSheet)
{
    Sheet crowded = namedSheet(QStringLiteral("Merged"), {{0, 0, 1.0, "1"}});
    // The loop includes 20,000, which makes 20,001 merges of columns A and B, one for each row.
    // That is enough for the view to leave some unmerged and to say so in its note.
    for (std::int64_t row = 0; row <= 20'000; ++row)
        crowded.merges.push_back({row, 0, row, 1});
    auto workbook = std::make_shared<Workbook>();
    workbook->sheets = {namedSheet(QStringLiteral("Plain"), {{3, 3, 1.0, "1"}}), crowded};
    workbook->partialNote = QStringLiteral("Showing the first 10 rows");
    SheetView view(workbook);
    EXPECT_EQ(view.partialNote(), QStringLiteral("Showing the first 10 rows"));
    view.selectCell(3, 3);
    view.selectSheet(1);
    EXPECT_EQ(view.partialNote(),
              QStringLiteral("Showing the first 10 rows; Some merged cells are shown unmerged"));
    // Nothing has been selected in sheet 1 before, so it starts at A1, while sheet 0 gets back its
    // own D4 (row 3, column 3).
    EXPECT_EQ(view.address(), QStringLiteral("A1"));
    view.selectSheet(0);
    EXPECT_EQ(view.address(), QStringLiteral("D4"));
    // An index outside the list of sheets, above or below, leaves the active sheet as it is.
    view.selectSheet(7);
    view.selectSheet(-1);
    EXPECT_EQ(view.activeSheet(), 0);
}

TEST(SheetViewFind, MatchesShownTextsOnlyAndSkipsHiddenLines)
{
    SheetView view(sheetWorkbook({sheetViewFindSheet()}));
    view.setViewportSize(QSizeF(800, 600));
    // Case does not matter: the query is found in "cab" as well as in "ABBA".
    view.find(QStringLiteral("AB"));
    EXPECT_EQ(view.matchCount(), 0) << "the search waits for the find delay";
    ASSERT_TRUE(sheetViewWaitFor([&] { return view.matchCount() > 0; }));
    // "cab" (A1), "ABBA" (A2) and the merged range's "merged ab"; not the formula cell showing
    // 3, not the hidden row or column.
    EXPECT_EQ(view.matches(), (std::vector<SheetMatch>{{0, 0}, {1, 0}, {5, 4}}));
    // The first match becomes current and is selected as soon as the search is done, without a
    // call to nextMatch.
    EXPECT_EQ(view.currentMatch(), 0);
    EXPECT_FALSE(view.matchCountCapped());
    EXPECT_EQ(view.selection().range, (CellRange{0, 0, 0, 0}));
    // Stepping wraps at both ends: back from match 0 goes to 2, the last of three, and forward
    // from there returns to 0.
    view.previousMatch();
    EXPECT_EQ(view.currentMatch(), 2);
    // A match inside a merged range selects the whole range with the match as its focus.
    EXPECT_EQ(view.selection().range, (CellRange{4, 3, 6, 5}));
    EXPECT_EQ(view.selection().focusRow, 5);
    EXPECT_EQ(view.selection().focusColumn, 4);
    view.nextMatch();
    EXPECT_EQ(view.currentMatch(), 0);

    // A blank query clears at once.
    view.find(QStringLiteral("   "));
    EXPECT_EQ(view.matchCount(), 0);
    EXPECT_EQ(view.currentMatch(), -1);
}

TEST(SheetViewFind, KeepsTenThousandMatchesAndFollowsTheActiveSheet)
{
    std::vector<GridCell> cells;
    // One match more than the view keeps: 10,001 rows match, 10,000 are counted, and the capped
    // flag tells that the count is not the full one.
    for (std::int64_t row = 0; row < 10'001; ++row)
        cells.push_back({row, 0, QStringLiteral("item"), QStringLiteral("item")});
    SheetView view(
        sheetWorkbook({namedSheet(QStringLiteral("Many"), cells),
                       namedSheet(QStringLiteral("Few"),
                                  {{2, 1, QStringLiteral("Item"), QStringLiteral("Item")},
                                   {4, 1, QStringLiteral("items"), QStringLiteral("items")}})}));
    view.find(QStringLiteral("item"));
    ASSERT_TRUE(sheetViewWaitFor([&] { return view.matchCount() > 0; }));
    EXPECT_EQ(view.matchCount(), 10'000);
    EXPECT_TRUE(view.matchCountCapped());
    // The query stays in force across the switch, and the new sheet's two matches are there
    // without another wait. No match is current yet, so the selection does not move and the next
    // step starts at match 0, in B3.
    view.selectSheet(1);
    EXPECT_EQ(view.matchCount(), 2);
    EXPECT_FALSE(view.matchCountCapped());
    EXPECT_EQ(view.currentMatch(), -1);
    EXPECT_EQ(view.address(), QStringLiteral("A1")) << "nothing is selected by the switch";
    view.nextMatch();
    EXPECT_EQ(view.currentMatch(), 0);
    EXPECT_EQ(view.address(), QStringLiteral("B3"));
}

TEST(SheetViewStatus, SingleCellsAndMergedRangesShowNoStatus)
{
    Sheet sheet = namedSheet(QStringLiteral("S"), {{0, 0, 1.0, "1"},
                                                   {1, 1, 2.0, "2"},
                                                   {2, 2, QStringLiteral("x"), "x"},
                                                   {4, 0, QStringLiteral("hello"), "hello"}});
    // Covers A7 to B8. Selecting B8 below selects the whole range, which is then reported by its
    // top left cell, A7.
    sheet.merges = {{6, 0, 7, 1}};
    SheetView view(sheetWorkbook({sheet}));
    view.selectCell(4, 0);
    EXPECT_EQ(view.status(), QString());
    EXPECT_EQ(view.semanticsLabel(), QStringLiteral("A5, hello"));
    view.selectCell(9, 9);
    EXPECT_EQ(view.semanticsLabel(), QStringLiteral("J10"));
    view.selectCell(7, 1);
    EXPECT_EQ(view.status(), QString());
    EXPECT_EQ(view.semanticsLabel(), QStringLiteral("A7"));
    view.selectCell(0, 0);
    // A1 to C3 holds the numbers 1 and 2 and the text x. The text is left out of the count, which
    // gives a count of 2, a sum of 3 and an average of 1.5.
    view.extendTo(2, 2);
    EXPECT_EQ(view.status(), QStringLiteral("Average: 1.5    Count: 2    Sum: 3"));
    EXPECT_EQ(view.semanticsLabel(),
              QStringLiteral("A1 to C3 selected, Average: 1.5    Count: 2    Sum: 3"));
    view.selectCell(10, 10);
    view.extendTo(11, 11);
    EXPECT_EQ(view.semanticsLabel(), QStringLiteral("K11 to L12 selected"));
}

TEST(SheetViewStatus, LargeSelectionsAreSummedOneTurnLater)
{
    std::vector<GridCell> cells;
    // 400 rows by 300 columns of ones make 120,000 cells, large enough for the sum to be put off.
    for (std::int64_t row = 0; row < 400; ++row)
        for (std::int64_t column = 0; column < 300; ++column)
            cells.push_back({row, column, 1.0, QStringLiteral("1")});
    SheetView view(sheetWorkbook({namedSheet(QStringLiteral("Big"), cells)}));
    QSignalSpy changed(&view, &ViewerView::changed);
    view.selectUsedRange();
    EXPECT_EQ(view.status(), QString());
    ASSERT_TRUE(sheetViewWaitFor([&] { return !view.status().isEmpty(); }));
    EXPECT_EQ(view.status(), QStringLiteral("Average: 1    Count: 120000    Sum: 120000"));
}

TEST(SheetViewCopy, CopiesValuesAndSaysWhenTheClipboardRefuses)
{
    SheetView view(sheetWorkbook({namedSheet(
        QStringLiteral("C"), {{0, 0, 1.0, "1"}, {0, 1, QStringLiteral("a\tb"), "a\tb"}})}));
    auto clipboard = std::make_shared<SheetViewTestClipboard>();
    auto messages = std::make_shared<SheetViewTestMessages>();
    view.setClipboard(clipboard);
    view.setMessageArea(messages);
    view.selectUsedRange();
    view.copy(false);
    ASSERT_TRUE(sheetViewWaitFor([&] { return !clipboard->texts.empty(); }));
    // Cells are separated by tabs, so a value that has a tab in it is quoted to stay one cell when
    // pasted.
    EXPECT_EQ(clipboard->texts.back(), QStringLiteral("1\t\"a\tb\""));
    EXPECT_TRUE(messages->shown.empty());
    // From here the clipboard refuses. The wait below is on the message rather than on the texts,
    // since texts already holds the first copy and would end the wait at once.
    clipboard->accepts = false;
    view.copy(false);
    ASSERT_TRUE(sheetViewWaitFor([&] { return !messages->shown.empty(); }));
    EXPECT_EQ(messages->shown.back(), QStringLiteral("Could not copy."));
}

TEST(SheetViewScreen, FormulaBarTabsAndDarkModeOfTheGridOnly)
{
    CellExtras shared;
    // Stored without the equals sign, which the formula bar adds: A1*2 is shown as =A1*2.
    shared.formula = QStringLiteral("A1*2");
    shared.sharedFormula = true;
    SheetView view(sheetWorkbook(
        {namedSheet(QStringLiteral("First"), {{0, 0, 2.0, "2"}, {1, 0, 4.0, "4", {}, shared}}),
         namedSheet(QStringLiteral("A very long sheet name that cannot fit in one tab at all"),
                    {})}));
    SheetViewScreen screen(view);
    auto *address = screen.find<QLabel>(QStringLiteral("sheet-formula-address"));
    auto *text = screen.find<QLineEdit>(QStringLiteral("sheet-formula-text"));
    auto *note = screen.find<QLabel>(QStringLiteral("sheet-formula-note"));
    ASSERT_TRUE(address && text && note);
    EXPECT_EQ(text->accessibleName(), QStringLiteral("Formula bar"));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->text(), QStringLiteral("2"));
    EXPECT_FALSE(note->isVisible());
    view.selectCell(1, 0);
    EXPECT_EQ(address->accessibleName(), QStringLiteral("A2"));
    EXPECT_EQ(text->text(), QStringLiteral("=A1*2"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Shared formula"));

    SheetTab *longTab = screen.find<SheetTab>(QStringLiteral("sheet-tab-1"));
    ASSERT_NE(longTab, nullptr);
    EXPECT_LE(longTab->width(), 200);
    auto *status = screen.find<QLabel>(QStringLiteral("sheet-status"));
    EXPECT_FALSE(status->isVisible()) << "an empty status takes no room";
    view.selectCell(0, 0);
    view.extendTo(1, 0);
    EXPECT_TRUE(status->isVisible());
    EXPECT_LE(status->width(), screen.find<QWidget>(QStringLiteral("sheet-tabs-bar"))->width() / 2);

    // Taken before the switch to dark, so that the comparison at the end can show that dark paper
    // recolours the grid and not the formula bar.
    const QColor chromeBefore = screen.find<QWidget>(QStringLiteral("sheet-formula-bar"))
                                    ->palette()
                                    .color(QPalette::Window);
    view.setPaperMode(PaperMode::dark);
    EXPECT_EQ(view.palette(), &PaperPalette::dark());
    SheetGrid *grid = screen.find<SheetGrid>(QStringLiteral("sheet-grid"));
    const QImage picture = grid->sheetViewport()->grab().toImage();
    const std::shared_ptr<const SheetLayout> layout = view.layout();
    // A point 10 px into D6, clear of the lines at its top and left. The cell is empty and outside
    // the selected A1 to A2, so the pixel shows the bare page colour. The header sizes are added
    // because the picture includes the headers.
    const QPoint inside(int(layout->rowHeaderWidth() + layout->columns().offset(3) + 10),
                        int(layout->headerHeight() + layout->rows().offset(5) + 10));
    EXPECT_EQ(picture.pixelColor(inside).rgba(), PaperPalette::dark().page);
    EXPECT_EQ(screen.find<QWidget>(QStringLiteral("sheet-formula-bar"))
                  ->palette()
                  .color(QPalette::Window),
              chromeBefore);
}

// The demo's interview scorecards, as the picture in the README shows them.
WorkbookHandle sheetViewPictureWorkbook()
{
    CellStyle title;
    title.bold = true;
    title.fontSize = 14;
    title.fontArgb = 0xFFFFFFFF;
    title.fillArgb = 0xFF1F4E78;
    title.horizontal = HorizontalAlignment::center;
    CellStyle head;
    head.bold = true;
    head.fillArgb = 0xFFDDEBF7;
    head.bottom = {BorderLineStyle::thin, 0xFF9BC2E6};
    CellStyle good;
    good.fillArgb = 0xFFE2EFDA;
    CellStyle note;
    note.fontArgb = 0xFFC00000;
    CellStyle italic;
    italic.italic = true;
    italic.fontArgb = 0xFF595959;
    // A cell is given as row, column, value, shown text and style. Value and text are separate, so
    // the scores added below stay numbers that the status can sum, whatever their text looks like.
    std::vector<GridCell> cells{
        {0, 0, QStringLiteral("Interview scorecards: senior platform engineer"),
         QStringLiteral("Interview scorecards: senior platform engineer"), title},
        {1, 0, QStringLiteral("Panel of 12 May; scores out of 5"),
         QStringLiteral("Panel of 12 May; scores out of 5"), italic}};
    const QStringList heads{QStringLiteral("Candidate"), QStringLiteral("Interviews"),
                            QStringLiteral("Technical"), QStringLiteral("Communication"),
                            QStringLiteral("Overall"),   QStringLiteral("Recommendation")};
    for (int column = 0; column < heads.size(); ++column)
        cells.push_back({2, column, heads[column], heads[column], head});
    const struct {
        const char *name;
        int interviews;
        double technical, talk;
        const char *verdict;
    } people[] = {{"Jordan Reyes", 4, 4.6, 4.4, "Hire"},
                  {"Casey Morgan", 4, 3.9, 4.5, "Hire for the mid role"},
                  {"Priya Natarajan", 3, 4.1, 3.6, "Second round"},
                  {"Lee Jensen", 3, 3.4, 3.1, "No hire"}};
    std::int64_t row = 3;
    for (const auto &person : people) {
        // The comparison is exact, so only a plain "Hire" row is filled; a verdict that merely
        // begins with the word keeps the default style.
        const CellStyle style = QString::fromLatin1(person.verdict) == u"Hire" ? good : CellStyle();
        const double overall = (person.technical + person.talk) / 2;
        cells.push_back(
            {row, 0, QString::fromLatin1(person.name), QString::fromLatin1(person.name), style});
        cells.push_back(
            {row, 1, double(person.interviews), QString::number(person.interviews), style});
        cells.push_back(
            {row, 2, person.technical, QString::number(person.technical, 'f', 1), style});
        cells.push_back({row, 3, person.talk, QString::number(person.talk, 'f', 1), style});
        cells.push_back({row, 4, overall, QString::number(overall, 'f', 2), style});
        cells.push_back({row, 5, QString::fromLatin1(person.verdict),
                         QString::fromLatin1(person.verdict), style});
        ++row;
    }
    const QString remark = QStringLiteral(
        "Note: Overall is the mean of the technical and communication scores; Jordan's "
        "reference check comes back on Friday, Casey's on Monday.");
    // The four people fill rows 3 to 6, so row 7 stays empty between the table and the remark.
    cells.push_back({8, 0, remark, remark, note});
    Sheet summary = namedSheet(QStringLiteral("Summary"), cells);
    summary.merges = {{0, 0, 0, 5}};
    // Title, subtitle and column heads are rows 0 to 2, and column 0 holds the candidates, so both
    // stay in place while the scores scroll.
    summary.frozenRows = 3;
    summary.frozenColumns = 1;
    summary.columnWidths = {{0, 173}, {1, 82}, {2, 82}, {3, 110}, {4, 75}, {5, 173}};
    return sheetWorkbook({summary, namedSheet(QStringLiteral("Jordan"), {}),
                          namedSheet(QStringLiteral("Casey"), {}),
                          namedSheet(QStringLiteral("Rubric"), {})});
}

// ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to the checkout writes
// docs/sheet-view.png.
TEST(SheetViewPicture, GrabOfTheScorecardsInTheViewer)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    const WorkbookHandle workbook = sheetViewPictureWorkbook();
    DocumentViewerRequest request;
    request.filename = QStringLiteral("scorecards.xlsx");
    // These bytes are not a workbook. The factory below ignores the document it is given and
    // returns a view of the workbook built above, so the picture does not depend on them.
    request.bytes = QByteArray("scorecards");
    DocumentViewerDialog viewer(request, nullptr, [workbook](ViewerShellInputs &inputs) {
        inputs.createView = [workbook](const ViewerDocument &) {
            return std::make_unique<SheetView>(workbook);
        };
    });
    viewer.resize(1100, 700);
    viewer.show();
    // The cast holds because the factory above creates nothing but a SheetView.
    auto *view = static_cast<SheetView *>(viewer.shell()->view());
    QApplication::processEvents();
    // C4 to E7 are the three score columns of the four candidates. The columns add up to 16.0,
    // 15.6 and 15.8, together 47.4, and 47.4 / 12 = 3.95, which is what the grid's accessible name
    // has to say below.
    view->selectCell(3, 2);
    view->extendTo(6, 4);
    QApplication::processEvents();
    const QImage image = viewer.grab().toImage();
    auto *grid = viewer.findChild<SheetGrid *>(QStringLiteral("sheet-grid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->accessibleName(),
              QStringLiteral("C4 to E7 selected, Average: 3.95    Count: 12    Sum: 47.4"));
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed before anything is written; without them the test ends with the
    // check above and leaves the source folder alone.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/sheet-view.png")));
    }
}

} // namespace
} // namespace orvo
