/*
 * Checks the parser that turns separated text into a workbook with one sheet: quoting, line ends,
 * number detection, size caps and the decoding of raw bytes. delimitedRead feeds it decoded text,
 * and delimitedCells lists the stored cells so that a whole grid can be compared at once. The
 * later tests go through parseDelimitedBytes, which also picks the encoding, refuses binary
 * content and cuts large input. Rows and columns count from zero.
 */
#include "services/viewer/sheets/delimited_parser.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace orvo {
namespace {

// The sheet's stored cells as "row,column=text" lines in order.
QStringList delimitedCells(const Sheet &sheet)
{
    QStringList lines;
    // The swept area is far larger than the parser's caps of 50,000 rows and 200 columns, so a
    // cell stored past a cap would show up too. The last callback argument is the display text.
    sheet.cells.sweep({0, 0, 1'000'000, 1'000},
                      [&](std::int64_t row, std::int64_t column, const QVariant &, QStringView d) {
                          lines << QStringLiteral("%1,%2=%3").arg(row).arg(column).arg(d);
                      });
    return lines;
}

// The comma is the default separator, and the last argument becomes the sheet's name, as the
// empty-text test checks.
Workbook delimitedRead(const QString &text, QChar separator = u',')
{
    return parseDelimited(text, std::nullopt, separator, QStringLiteral("Sheet"));
}

TEST(DelimitedParser, QuotingAndFieldBoundaries)
{
    // Each expected list names only stored cells. An empty field stores nothing but still moves
    // the position: ",,z" gives the single cell 0,2, and the blank line in "a\n\nb" puts b in row
    // 2.
    const struct {
        const char *label;
        const char *text;
        QStringList cells;
    } cases[] = {
        {"quoted separator, line break and doubled quote",
         "\"a,b\nc\"\"d\",x",
         {"0,0=a,b\nc\"d", "0,1=x"}},
        {"characters after the closing quote join the field", "\"ab\"cd,e", {"0,0=abcd", "0,1=e"}},
        {"an unclosed quote takes the rest", "x,\"open,\nrest", {"0,0=x", "0,1=open,\nrest"}},
        {"a trailing separator stores nothing", "a,\nb", {"0,0=a", "1,0=b"}},
        {"a blank line is an empty row", "a\n\nb", {"0,0=a", "2,0=b"}},
        {"quotes inside an unquoted field are plain", "a\"b\",c", {"0,0=a\"b\"", "0,1=c"}},
        {"an empty field still advances the column", ",,z", {"0,2=z"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(delimitedCells(delimitedRead(QString::fromUtf8(c.text)).sheets.front()), c.cells)
            << c.label;
}

TEST(DelimitedParser, LineEndsGiveTheSameGrid)
{
    // Line feed, carriage return and the pair each end one row. A line end at the close of the
    // text adds no further row, so the last row is 1 with or without it.
    const QStringList expected{"0,0=a", "0,1=b", "1,0=c"};
    for (const char *text : {"a,b\nc\n", "a,b\rc\r", "a,b\r\nc\r\n", "a,b\r\nc"}) {
        const Workbook workbook = delimitedRead(QString::fromUtf8(text));
        EXPECT_EQ(delimitedCells(workbook.sheets.front()), expected) << text;
        EXPECT_EQ(workbook.sheets.front().lastRow, 1) << text;
    }
}

TEST(DelimitedParser, EmptyTextGivesOneEmptySheet)
{
    const Workbook workbook = delimitedRead(QString());
    // The later front() needs a sheet, so the test stops here if there is none.
    ASSERT_EQ(workbook.sheets.size(), 1u);
    const Sheet &sheet = workbook.sheets.front();
    EXPECT_EQ(sheet.name, u"Sheet");
    // -1 marks an empty grid, because 0 would already mean that the first row is in use.
    EXPECT_EQ(sheet.lastRow, -1);
    EXPECT_EQ(sheet.lastColumn, -1);
    EXPECT_TRUE(sheet.textValues);
    EXPECT_TRUE(sheet.cells.rowNumbers().empty());
    EXPECT_FALSE(workbook.partialNote);
    EXPECT_FALSE(workbook.infoNote);
}

TEST(DelimitedParser, NumericLookingTextsAreRightAligned)
{
    // 65 sevens would fit a double, but a text this long is not treated as a number and keeps the
    // general alignment.
    const QString digits65(65, u'7');
    const Workbook workbook = delimitedRead(
        QStringLiteral("1e5\t+.5\t-3.\t") + digits65 + QStringLiteral("\tabc"), u'\t');
    const SheetCells &cells = workbook.sheets.front().cells;
    const struct {
        int column;
        HorizontalAlignment alignment;
    } cases[] = {{0, HorizontalAlignment::right},
                 {1, HorizontalAlignment::right},
                 {2, HorizontalAlignment::right},
                 {3, HorizontalAlignment::general},
                 {4, HorizontalAlignment::general}};
    for (const auto &c : cases) {
        const std::optional<Cell> cell = cells.cell(0, c.column);
        ASSERT_TRUE(cell) << c.column;
        EXPECT_EQ(cell->style->horizontal, c.alignment) << c.column;
        // Even a right-aligned field keeps its text as its value: "1e5" stays "1e5" and does not
        // become 100000.
        EXPECT_EQ(cell->value.toString(), cell->display);
    }
}

TEST(DelimitedParser, DelimitedNumber)
{
    const struct {
        const char *text;
        // Signs, a bare leading or trailing point and exponents are accepted. Spaces, grouping
        // commas, currency and percent signs and hex are not, and neither is 1e999, which
        // overflows a double.
        std::optional<double> number;
    } cases[] = {{" 1", std::nullopt},   {"1,000", std::nullopt}, {"$5", std::nullopt},
                 {"50%", std::nullopt},  {"0x1F", std::nullopt},  {"", std::nullopt},
                 {"+.5", 0.5},           {"1e5", 100000},         {"-3.", -3},
                 {"1e999", std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(delimitedNumber(QString::fromUtf8(c.text)), c.number) << c.text;
    EXPECT_EQ(delimitedNumber(QString(65, u'1')), std::nullopt);
}

TEST(DelimitedParser, CapsAreNotedInTheOrderTheyArose)
{
    // 201 filled fields occupy columns 0 to 200, one more than the cap of 200.
    QString wide;
    for (int column = 0; column < 201; ++column)
        wide += QStringLiteral("v,");
    wide += u'\n';
    QString text = wide;
    // With the wide row as row 0, these 50,000 rows make 50,001, one over the row cap. The column
    // cap is met first, in row 0, so its note comes first.
    for (int row = 1; row < 50'001; ++row)
        text += QStringLiteral("r\n");
    const Workbook workbook = delimitedRead(text);
    EXPECT_EQ(workbook.partialNote,
              QStringLiteral("Showing the first 200 columns; Showing the first 50,000 rows"));
    const Sheet &sheet = workbook.sheets.front();
    // The last indexes are one below the caps, since both count from zero.
    EXPECT_EQ(sheet.lastRow, 49'999);
    EXPECT_EQ(sheet.lastColumn, 199);
    EXPECT_FALSE(sheet.cells.cell(0, 200));
}

TEST(DelimitedParser, CellCapStopsTheRead)
{
    // 5,000 rows of 200 cells is the millionth cell at the end; one more row goes over.
    const QString row = QStringLiteral("1,").repeated(199) + QStringLiteral("1\n");
    // 5,000 rows of 200 cells fill the cap of 1,000,000 exactly; the cells of row 5,000 go over
    // it, so the last kept row is 4,999.
    const Workbook workbook = delimitedRead(row.repeated(5'001));
    EXPECT_EQ(workbook.partialNote, QStringLiteral("Showing the first 1,000,000 cells"));
    EXPECT_EQ(workbook.sheets.front().lastRow, 4'999);
}

TEST(DelimitedParser, BytesAreDecodedOrRefused)
{
    // A lone E9 byte followed by a comma is not valid UTF-8, so the text is read as Windows-1252,
    // where E9 is é, and the workbook says so.
    const Workbook latin = parseDelimitedBytes(QStringLiteral("Data"), "caf\xE9,1\n", u',',
                                               QStringLiteral("data.csv"));
    EXPECT_EQ(latin.infoNote, QStringLiteral("Shown as Windows-1252 text"));
    EXPECT_EQ(latin.sheets.front().cells.cell(0, 0)->display, QStringLiteral("caf\u00E9"));

    try {
        // The length is given because the data ends in a zero byte, which a plain C string would
        // drop.
        parseDelimitedBytes(QStringLiteral("Data"), QByteArray("\x01\x02\x03\x00", 4), u',',
                            QStringLiteral("data.csv"));
        FAIL() << "binary bytes were read";
    } catch (const WorkbookRejected &rejected) {
        EXPECT_EQ(rejected.message(), u"This file is not safe to display as text.");
    }
    // Control characters that pass the text test are shown as their pictures.
    const Workbook shown =
        parseDelimitedBytes(QStringLiteral("Data"), QByteArray("a\x01") + QByteArray(200, 'b'),
                            u',', QStringLiteral("d.csv"));
    // The single control byte among 200 letters passes as text, and U+0001 is displayed as its
    // picture U+2401.
    EXPECT_TRUE(shown.sheets.front().cells.cell(0, 0)->display.startsWith(u"a\u2401"));
}

TEST(DelimitedParser, LargeFilesAreCutAfterTheirLastLineFeed)
{
    const qsizetype limit = kDelimitedMaxBytes;
    QByteArray bytes;
    bytes.reserve(limit + 16);
    // Each line is 4096 bytes with its line feed, so the number of whole lines below the cap is a
    // plain division.
    const QByteArray line = QByteArray(4095, 'x') + '\n';
    while (bytes.size() + line.size() <= limit)
        bytes += line;
    const qsizetype lines = bytes.size() / line.size();
    bytes += QByteArray(64, 'y'); // past the cap without a line feed
    const Workbook cut =
        parseDelimitedBytes(QStringLiteral("Big"), bytes, u',', QStringLiteral("big.csv"));
    // Fewer than 50,000 lines fit, so the cut is the only note.
    ASSERT_LT(lines, 50'000);
    // The unfinished run of y after the last line feed is dropped and not counted, so the note
    // names the whole lines only.
    EXPECT_EQ(cut.partialNote, QStringLiteral("Showing the first ") + groupThousands(lines) +
                                   QStringLiteral(" rows"));

    // Both inputs are just over the cap, by two bytes and by one, and neither has a line feed to
    // cut after.
    const struct {
        const char *label;
        QByteArray bytes;
    } refused[] = {
        {"UTF-16 mark", QByteArray("\xFF\xFE") + QByteArray(limit, 'a')},
        {"no line feed", QByteArray(limit + 1, 'a')},
    };
    for (const auto &c : refused) {
        try {
            parseDelimitedBytes(QStringLiteral("Big"), c.bytes, u',', QStringLiteral("big.csv"));
            // Unlike FAIL, this does not return, so the second case still runs when the first one
            // is not refused.
            ADD_FAILURE() << c.label;
        } catch (const WorkbookRejected &rejected) {
            EXPECT_EQ(rejected.message(), u"This file is too large to preview.") << c.label;
        }
    }
}

} // namespace
} // namespace orvo
