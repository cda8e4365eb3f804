/*
 * Opens real workbooks written by other programs and compares what the view shows with known sheet
 * names and cell labels. A Python script builds the files on first use and lists the producers it
 * could not run; that list is kept for the rest of the process. Each test first asks whether its
 * producer is missing and skips if so, then hands its expectations to one shared function that
 * loads, compares and walks every file.
 */
#include "ui/widgets/viewer/sheets/workbook_view.h"

#include "support/workbook_view_screen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <vector>

namespace orvo {
namespace {

using test::WorkbookViewScreen;

// The corpus of workbooks from several producers, made once per test program into the build
// tree; the producers that are missing here, as make_sheet_corpus.py names them.
const QStringList &sheetCorpusMissing()
{
    // The static is initialised by the first caller, so the script runs once however many tests
    // ask.
    static const QStringList missing = [] {
        QProcess script;
        script.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORVO_SHEET_CORPUS_SCRIPT),
                                                          QStringLiteral(ORVO_SHEET_CORPUS_CACHE)});
        // Waits up to 600,000 ms, ten minutes. A script that does not start, runs out of time,
        // crashes or returns a code other than 0 counts as failed.
        const bool made =
            script.waitForFinished(600'000) && script.exitStatus() == 0 && script.exitCode() == 0;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a lambda that
        // returns a value. The failure lands in whichever test asked first.
        EXPECT_TRUE(made) << "make_sheet_corpus.py failed: "
                          << script.readAllStandardError().toStdString();
        QFile list(QStringLiteral(ORVO_SHEET_CORPUS_CACHE "/missing.txt"));
        // This entry stands for every producer at once: sheetCorpusProducerMissing looks for it,
        // so after a failed script the tests skip instead of opening files that may be absent or
        // stale.
        if (!made || !list.open(QIODevice::ReadOnly))
            return QStringList{QStringLiteral("the corpus script")};
        // Blank lines are dropped, so an empty list file means that nothing is missing.
        return QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }();
    return missing;
}

// Sheet, row and column count from zero while the label holds the address as shown: {0, 20'000, 0}
// is A20001 on the first sheet. Sheets are counted among the shown ones, without the hidden.
struct SheetCorpusCell {
    int sheet = 0;
    std::int64_t row = 0;
    std::int64_t column = 0;
    const char *label; // what the grid tells assistive technology with the cell selected
};

struct SheetCorpusFile {
    const char *file;
    std::vector<const char *> sheets;
    std::vector<SheetCorpusCell> cells;
};

// Opens each file through the viewer's parse job within its limit, checks its sheets and the
// shown text of known cells, then takes every sheet through the road.
void openSheetCorpus(const char *producer, const std::vector<SheetCorpusFile> &files)
{
    // The assertions in this loop return from this function only, so the first file that is
    // absent, does not settle or is refused also ends the check of the files after it.
    for (const SheetCorpusFile &expected : files) {
        SCOPED_TRACE(expected.file);
        QFile file(QStringLiteral(ORVO_SHEET_CORPUS_CACHE "/") + QString::fromUtf8(expected.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << producer << " made no " << expected.file;
        WorkbookViewScreen screen(QString::fromUtf8(expected.file), file.readAll());
        ASSERT_TRUE(screen.settle());
        ASSERT_FALSE(screen.view.error().has_value()) << screen.view.error()->toStdString();
        QStringList names;
        for (const char *name : expected.sheets)
            names << QString::fromUtf8(name);
        // Joined into one string, so a single comparison covers the number of sheets, their order
        // and their names, and a mismatch prints both lists whole.
        EXPECT_EQ(screen.view.sheetView()->sheetNames().join(u'|').toStdString(),
                  names.join(u'|').toStdString());
        for (const SheetCorpusCell &cell : expected.cells)
            EXPECT_EQ(screen.labelOf(cell.sheet, cell.row, cell.column).toStdString(), cell.label);
        screen.walkEverySheet();
    }
}

// Returns a flag instead of skipping by itself, since GTEST_SKIP only leaves the function it is
// written in and so has to stand in the test body.
bool sheetCorpusProducerMissing(const char *producer)
{
    const QStringList &missing = sheetCorpusMissing();
    return missing.contains(QString::fromUtf8(producer)) ||
           missing.contains(QStringLiteral("the corpus script"));
}

TEST(SheetCorpus, OpenpyxlWorkbooksOpen)
{
    if (sheetCorpusProducerMissing("openpyxl"))
        GTEST_SKIP() << "python3-openpyxl missing";
    openSheetCorpus(
        "openpyxl",
        {{"openpyxl-features.xlsx",
          // The hidden "Scratch" sheet is left out.
          {"Summary", "Notes"},
          {{0, 2, 1, "B3, 1,234.50"},
           {0, 2, 2, "C3, 24.7%"},
           {0, 2, 3, "D3, 2024-03-11"},
           {0, 6, 1, "B7, 5,000.00"},
           {1, 2, 0, "A3, TRUE"},
           {1, 2, 1, "B3, -42.50"},
           {1, 3, 0, "A4, 2024-02-29 13:45"}}},
         {"openpyxl-rows.xlsx",
          {"Log"},
          {{0, 1, 3, "D2, TRUE"}, {0, 1, 7, "H2, C00000"}, {0, 20'000, 0, "A20001, 20000"}}}});
}

TEST(SheetCorpus, LibreOfficeCalcWorkbooksOpen)
{
    if (sheetCorpusProducerMissing("libreoffice"))
        GTEST_SKIP() << "LibreOffice Calc (libreoffice-calc-nogui) missing";
    // "Empty" has no cells to compare, but it must still appear among the names and is walked like
    // the others.
    openSheetCorpus("LibreOffice", {{"calc-budget.xlsx",
                                     {"Budget", "Plan"},
                                     {{0, 2, 1, "B3, 1,200.00"},
                                      {0, 2, 2, "C3, 51.4%"},
                                      {0, 2, 3, "D3, 2024-04-01"},
                                      {0, 6, 1, "B7, 2,334.75"},
                                      {1, 2, 1, "B3, 4,669.50"}}},
                                    {"calc-text.xlsx",
                                     {"Texte – Ü", "Empty"},
                                     {{0, 0, 0, "A1, Grüße aus Köln – „Zitat“ & <Markup>"},
                                      {0, 0, 1, "B1, Plain and spanned"},
                                      {0, 3'001, 1, "B3002, 7"},
                                      {0, 3'002, 0, "A3003, After the repeats"}}}});
}

TEST(SheetCorpus, SheetJsWorkbooksOpen)
{
    if (sheetCorpusProducerMissing("sheetjs"))
        GTEST_SKIP() << "SheetJS missing (npm ci in bench/sheetjs)";
    // One set of expectations serves both files, so the two must open to the same sheets and the
    // same labels.
    const std::vector<const char *> sheets = {"Team", "Kinds & <more>", "Log"};
    const std::vector<SheetCorpusCell> cells = {{0, 2, 3, "D3, 1,000.00"},
                                                {0, 2, 4, "E3, 2024-01-15"},
                                                {0, 5, 3, "D6, 3,835.00"},
                                                {1, 1, 1, "B2, TRUE"},
                                                {1, 2, 1, "B3, #DIV/0!"},
                                                {1, 3, 1, "B4, 37.5%"},
                                                {1, 4, 1, "B5, 1,234,568"},
                                                {1, 5, 1, "B6, Grüße, \"quoted\""},
                                                {2, 3'000, 2, "C3001, event number 3000"}};
    openSheetCorpus("SheetJS", {{"sheetjs-inline.xlsx", sheets, cells},
                                {"sheetjs-shared.xlsx", sheets, cells}});
}

} // namespace
} // namespace orvo
