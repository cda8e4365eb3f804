#include "ui/widgets/viewer/sheets/workbook_view.h"

#include "support/workbook_view_screen.h"
#include "support/xlsx_test_package.h"
#include "support/xml_mutations.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

using test::WorkbookViewScreen;

// The readers' damaged workbooks in the real view: each one shows its sentence with the detail,
// or it loads and every sheet survives the whole road (the suite runs under the sanitizers).
TEST(WorkbookBadInput, MutatedWorkbooksShowTheirSentenceOrSurviveTheRoad)
{
    std::mt19937_64 rng(59);
    int refused = 0;
    int opened = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        WorkbookViewScreen screen(QStringLiteral("damaged.xlsx"),
                                  test::xlsxMutatedPackage(round, rng).bytes());
        ASSERT_TRUE(screen.settle());
        if (screen.view.error()) {
            ++refused;
            const QStringList texts = screen.labels();
            EXPECT_TRUE(texts.contains(*screen.view.error()));
            EXPECT_TRUE(texts.contains(kWorkbookFailureDetail));
            continue;
        }
        ++opened;
        screen.walkEverySheet();
        if (HasFatalFailure())
            return;
    }
    // Most damage leaves malformed XML, which the readers refuse whole.
    EXPECT_GT(opened, 8);
    EXPECT_GT(refused, 60);
}

// Damaged delimited text, as the chat's CSV and TSV files may arrive: stray quotes, bare
// carriage returns, NUL and invalid UTF-8 bytes.
TEST(WorkbookBadInput, DamagedDelimitedTextShowsItsSentenceOrSurvivesTheRoad)
{
    const QByteArray base = "\xEF\xBB\xBFname,\"city, state\",amount\r\n"
                            "Lena,\"Oslo \"\"East\"\"\",12.5\r\n"
                            "Tom,Bergen,\"1,200\"\n"
                            "\"multi\nline\",,-3\n";
    std::mt19937_64 rng(5959);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const QByteArray bytes =
            test::mutatedXml(base, rng, QByteArrayView(",\t\"\r\n;\0\xC3\xFF", 9), 40);
        WorkbookViewScreen screen(
            round % 2 ? QStringLiteral("damaged.tsv") : QStringLiteral("damaged.csv"), bytes);
        ASSERT_TRUE(screen.settle());
        if (screen.view.error()) {
            EXPECT_TRUE(screen.labels().contains(*screen.view.error()));
            continue;
        }
        screen.walkEverySheet();
        if (HasFatalFailure())
            return;
    }
}

// Worksheets whose geometry is at its edges: frozen panes wider and taller than any screen, every
// row hidden, the tallest rows and widest columns, and a merged range over the whole kept area.
TEST(WorkbookBadInput, EdgeGeometryScrollsSelectsAndCopies)
{
    QByteArray wideRow = "<row r=\"1\">";
    for (int c = 0; c < 200; ++c)
        wideRow += "<c t=\"inlineStr\"><is><t>w" + QByteArray::number(c) + "</t></is></c>";
    wideRow += "</row>";
    const QByteArray farCell = "<row r=\"50000\"><c r=\"GR50000\"><v>1</v></c></row>";
    const struct {
        const char *name;
        QByteArray rows;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"frozen beyond the screen",
         wideRow + farCell,
         "<sheetViews><sheetView><pane xSplit=\"200\" ySplit=\"50000\" topLeftCell=\"A1\" "
         "state=\"frozen\"/></sheetView></sheetViews>",
         {}},
        {"every row hidden",
         wideRow + farCell,
         "<sheetFormatPr defaultRowHeight=\"15\" zeroHeight=\"1\"/>",
         {}},
        {"tallest rows, widest columns",
         "<row r=\"1\" ht=\"409.5\" customHeight=\"1\"><c r=\"A1\"><v>1</v></c></row>"
         "<row r=\"2\" ht=\"0\" customHeight=\"1\"><c r=\"B2\"><v>2</v></c></row>" +
             farCell,
         "<cols><col min=\"1\" max=\"200\" width=\"255\" customWidth=\"1\"/></cols>",
         {}},
        {"one merge over everything",
         wideRow + farCell,
         {},
         "<mergeCells><mergeCell ref=\"A1:GR50000\"/><mergeCell ref=\"A1:XFD1048576\"/>"
         "</mergeCells>"},
    };
    for (const auto &edge : cases) {
        SCOPED_TRACE(edge.name);
        test::XlsxTestPackage package;
        package.sheets = {test::xlsxTestSheet(edge.rows, edge.before, edge.after)};
        WorkbookViewScreen screen(QStringLiteral("edge.xlsx"), package.bytes());
        ASSERT_TRUE(screen.settle());
        ASSERT_FALSE(screen.view.error().has_value()) << screen.view.error()->toStdString();
        screen.walkEverySheet();
        if (HasFatalFailure())
            return;
    }
}

// A worksheet whose kept cells reach the last row and column the preview keeps, and one cell
// beyond them: the grid spans the kept area, select-all covers it and the copy is cut to whole
// rows under its cap.
TEST(WorkbookBadInput, TheFarthestKeptCellScrollsSelectsAndCopiesUnderTheCap)
{
    test::XlsxTestPackage package;
    package.sheets = {test::xlsxTestSheet(
        "<row r=\"50000\"><c r=\"GR50000\" t=\"inlineStr\"><is><t>far</t></is></c></row>"
        "<row r=\"1048576\"><c r=\"XFD1048576\" t=\"inlineStr\"><is><t>beyond</t></is></c>"
        "</row>",
        "<dimension ref=\"A1:XFD1048576\"/>")};
    WorkbookViewScreen screen(QStringLiteral("far.xlsx"), package.bytes());
    ASSERT_TRUE(screen.settle());
    ASSERT_FALSE(screen.view.error().has_value()) << screen.view.error()->toStdString();
    EXPECT_EQ(screen.view.partialNote().value_or(QString()).toStdString(),
              "Showing the first 50,000 rows");
    screen.walkEverySheet();
    EXPECT_EQ(screen.labelOf(0, 49'999, 199).toStdString(), "GR50000, far");
    ASSERT_FALSE(screen.clipboard->texts.empty());
    // 1,000,000 div 200 columns: 5,000 rows of 199 tabs, 4,999 line feeds between them.
    EXPECT_EQ(screen.clipboard->texts.back().size(), 5'000 * 199 + 4'999);
    ASSERT_FALSE(screen.messages->shown.empty());
    EXPECT_EQ(screen.messages->shown.back().toStdString(),
              "Copied the first 5,000 rows. Copying stops at about 1,000,000 cells.");
}

// The grid's hostile sheets in the real view: texts of the longest length in every cell, and
// long-running rows under more merged ranges than are kept.
struct HostileSheetScreen {
    explicit HostileSheetScreen(Sheet sheet) : view(test::sheetWorkbook({std::move(sheet)}))
    {
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view.buildBody(&window, host));
        window.resize(1280, 800);
        window.show();
        QCoreApplication::processEvents();
        grid = window.findChild<SheetGrid *>(QStringLiteral("sheet-grid"));
    }
    // To the end by the bars and back by the wheel, painted at each stop.
    void scrollThrough()
    {
        QWidget *viewport = grid->viewport();
        for (QScrollBar *bar : {grid->verticalScrollBar(), grid->horizontalScrollBar()}) {
            for (int step = 0; step <= 8; ++step) {
                bar->setValue(int(qint64(bar->maximum()) * step / 8));
                viewport->repaint();
            }
        }
        for (int turn = 0; turn < 10; ++turn) {
            QWheelEvent wheel(QPointF(300, 300), viewport->mapToGlobal(QPointF(300, 300)), QPoint(),
                              QPoint(0, 1200), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QCoreApplication::sendEvent(viewport, &wheel);
            viewport->repaint();
        }
    }

    SheetView view;
    test::SheetViewTestHost host;
    QWidget window;
    SheetGrid *grid = nullptr;
};

TEST(WorkbookBadInput, LongestTextsInEveryCellScrollAndSearch)
{
    HostileSheetScreen screen(test::longestTextsSheet());
    ASSERT_NE(screen.grid, nullptr);
    screen.scrollThrough();
    screen.view.find(QStringLiteral("ww"));
    ASSERT_TRUE(test::processEventsUntil([&] { return screen.view.matchCount() > 0; }, 2'000));
    EXPECT_EQ(screen.view.matchCount(), 10'000);
    EXPECT_TRUE(screen.view.matchCountCapped());
    screen.view.previousMatch();
    EXPECT_EQ(screen.view.address().toStdString(), "GR50");
    screen.grid->viewport()->repaint();
    screen.view.selectUsedRange();
    EXPECT_EQ(screen.grid->accessibleName().toStdString(), "A1 to GR60 selected, Count: 12000");
}

TEST(WorkbookBadInput, ManyMergesAndLongRowsScrollAndSayWhatWasDropped)
{
    HostileSheetScreen screen(test::manyMergesSheet());
    ASSERT_NE(screen.grid, nullptr);
    EXPECT_EQ(screen.view.partialNote().value_or(QString()).toStdString(),
              "Some merged cells are shown unmerged");
    screen.scrollThrough();
    screen.view.find(QStringLiteral("x"));
    ASSERT_TRUE(test::processEventsUntil([&] { return screen.view.matchCount() > 0; }, 2'000));
    EXPECT_EQ(screen.view.matchCount(), 10'000);
    EXPECT_TRUE(screen.view.matchCountCapped());
    screen.view.selectCell(49'999, 0);
    screen.view.extendTo(0, 3);
    EXPECT_EQ(screen.grid->accessibleName().toStdString(), "A1 to D50000 selected, Count: 50000");
}

} // namespace
} // namespace orvo
