/*
 * Exercises `parseXlsx` end to end on small packages assembled in memory, covering sheet
 * discovery, dates, shared strings, theme colours and cell styles. A test fills the XML parts of
 * an `XlsxTestPackage`, turns them into bytes, parses those and compares the resulting `Workbook`
 * with literal expectations. Damaged or unacceptable input goes through a helper that turns the
 * refusal into its message, and style tests go through one that returns cell A1 already resolved.
 * Every test builds its own package, so nothing but one constant sheet is shared and the order of
 * the tests does not matter.
 */
#include "services/viewer/sheets/xlsx_parser.h"

#include "services/viewer/sheets/xlsx_reader.h"
#include "support/office_zip_writer.h"
#include "support/xlsx_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::XlsxTestPackage;
using test::xlsxTestSheet;

// Filler for tests that look at the package or the workbook rather than at cell content; its
// single number needs neither shared strings nor a style.
const QByteArray kXlsxOneCell = xlsxTestSheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");

// Returns the refusal's sentence, or "read" when parsing succeeds, so a test expecting a refusal
// fails with a readable mismatch. Any exception other than `WorkbookRejected` passes through and
// fails the test by itself.
QString xlsxRejection(const QByteArray &bytes)
{
    try {
        parseXlsx(bytes);
    } catch (const WorkbookRejected &rejected) {
        return rejected.message();
    }
    return QStringLiteral("read");
}

QByteArray xlsxStylesPart(const QByteArray &body)
{
    return "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           body + "</styleSheet>";
}

// The style and display of A1 holding `value` with cell format `s`.
Cell xlsxStyledCell(const QByteArray &styles, int s, const QByteArray &value = "45000",
                    const QByteArray &theme = {})
{
    // `s` is written without a range check, which lets callers ask for a format index beyond the
    // table. The cell has no type attribute, so `value` is read as a number.
    XlsxTestPackage package;
    package.styles = xlsxStylesPart(styles);
    package.theme = theme;
    package.sheets = {xlsxTestSheet("<row r=\"1\"><c r=\"A1\" s=\"" + QByteArray::number(s) +
                                    "\"><v>" + value + "</v></c></row>")};
    const Workbook workbook = parseXlsx(package.bytes());
    const std::optional<Cell> cell = workbook.sheets.at(0).cells.cell(0, 0);
    // Thrown rather than asserted because gtest's ASSERT macros need a function returning void;
    // gtest reports the escaping exception as a failure of the calling test.
    if (!cell)
        throw std::runtime_error("no cell");
    // The cell leaves by value while the workbook ends with this function, and callers go on to
    // read `style`, so a `Cell` has to keep its style reachable without the workbook.
    return *cell;
}

// The workbook part is located through the package's root relationship, not at a fixed path: the
// folder "book" is as good as "xl", and "Workbook.xml" with a capital is accepted, whereas
// "workbook2.xml" is refused.
TEST(XlsxPackage, FindsTheWorkbookPart)
{
    const QByteArray sheetRels =
        "<Relationships><Relationship Id=\"rIdS1\" Target=\"sheet1.xml\"/></Relationships>";
    const QByteArray book = "<workbook><sheets><sheet name=\"Only\" r:id=\"rIdS1\" "
                            "xmlns:r=\"r\"/></sheets></workbook>";
    // Both relationship levels are written by hand because the path varies. The root target is
    // relative to the package, the sheet target to the workbook's own folder, and the workbook's
    // relationships must sit in `_rels` beside it under its exact name.
    const auto packageAt = [&](const QByteArray &folder, const QByteArray &name) {
        return test::writeZip({
            {"_rels/.rels", "<Relationships><Relationship Id=\"r1\" Target=\"" + folder + "/" +
                                name + "\"/></Relationships>"},
            {folder + "/" + name, book},
            {folder + "/_rels/" + name + ".rels", sheetRels},
            {folder + "/sheet1.xml", kXlsxOneCell},
        });
    };
    EXPECT_EQ(xlsxRejection(packageAt("xl", "workbook2.xml")),
              u"This file is not an Excel workbook.");
    const Workbook read = parseXlsx(packageAt("book", "Workbook.xml"));
    ASSERT_EQ(read.sheets.size(), 1u);
    EXPECT_EQ(read.sheets[0].name, u"Only");
    // An ordinary workbook must leave both notes unset, as a note tells the reader that something
    // was left out or needs mentioning.
    EXPECT_FALSE(read.partialNote);
    EXPECT_FALSE(read.infoNote);
    // The package reader's own sentence.
    EXPECT_TRUE(xlsxRejection("not a zip at all").startsWith(u"This Office package has"));
}

// The same ISO date gives a different serial in each system. In the 1904 system 1 January 1904 is
// day 0, so 2 January is 1; the 1900 system lies 1462 days further on, giving 1463. Both "true"
// and "1" switch it on, and a missing attribute or element means 1900.
TEST(XlsxPackage, DateSystem)
{
    const struct {
        QByteArray properties;
        bool date1904;
    } cases[] = {{"<workbookPr date1904=\"true\"/>", true},
                 {"<workbookPr date1904=\"1\"/>", true},
                 {"<workbookPr date1904=\"0\"/>", false},
                 {"<workbookPr date1904=\"false\"/>", false},
                 {"<workbookPr/>", false},
                 {"", false}};
    for (const auto &c : cases) {
        XlsxTestPackage package;
        package.workbookProperties = c.properties;
        package.sheets = {xlsxTestSheet("<row><c t=\"d\"><v>1904-01-02</v></c></row>")};
        const Workbook workbook = parseXlsx(package.bytes());
        EXPECT_EQ(workbook.sheets[0].cells.cell(0, 0)->value, QVariant(c.date1904 ? 1 : 1463))
            << c.properties.constData();
    }
}

TEST(XlsxPackage, SheetList)
{
    XlsxTestPackage charts;
    charts.extraParts = {{"xl/chartsheets/sheet1.xml", "<chartsheet/>"}};
    charts.extraRelationships = "<Relationship Id=\"rIdC\" Target=\"chartsheets/sheet1.xml\"/>";
    charts.sheets = {kXlsxOneCell, kXlsxOneCell};
    // Four entries that yield no visible sheet, each for another reason: a chart sheet, a hidden
    // one, a very hidden one and one without a relationship id. Only the chart sheet leaves a
    // note, and a workbook with nothing to show is still read, not refused.
    charts.sheetList = "<sheet name=\"Chart\" r:id=\"rIdC\"/>"
                       "<sheet name=\"Hidden\" state=\"hidden\" r:id=\"rIdS1\"/>"
                       "<sheet name=\"Very\" state=\"veryHidden\" r:id=\"rIdS2\"/>"
                       "<sheet name=\"NoId\"/>";
    const Workbook chartOnly = parseXlsx(charts.bytes());
    EXPECT_TRUE(chartOnly.sheets.empty());
    EXPECT_EQ(chartOnly.partialNote, QStringLiteral("Chart sheets are not shown"));

    // Probes the limit of 64 sheets from both sides: 70 are cut to 64 with a note, while exactly
    // 64 must pass without one.
    const auto visible = [](int count) {
        XlsxTestPackage package;
        package.sheets.assign(std::size_t(count), kXlsxOneCell);
        return parseXlsx(package.bytes());
    };
    const Workbook seventy = visible(70);
    EXPECT_EQ(seventy.sheets.size(), 64u);
    EXPECT_EQ(seventy.partialNote, QStringLiteral("Showing the first 64 sheets"));
    const Workbook sixtyFour = visible(64);
    EXPECT_EQ(sixtyFour.sheets.size(), 64u);
    EXPECT_FALSE(sixtyFour.partialNote);

    XlsxTestPackage unnamed;
    unnamed.sheets = {kXlsxOneCell, kXlsxOneCell, kXlsxOneCell};
    // An empty name and a missing one are treated alike. The substitute uses the sheet's place in
    // the list, so the second entry becomes "Sheet2" although it is the first without a name.
    unnamed.sheetList = "<sheet name=\"First\" r:id=\"rIdS1\"/><sheet name=\"\" r:id=\"rIdS2\"/>"
                        "<sheet r:id=\"rIdS3\"/>";
    const Workbook named = parseXlsx(unnamed.bytes());
    ASSERT_EQ(named.sheets.size(), 3u);
    EXPECT_EQ(named.sheets[1].name, u"Sheet2");
    EXPECT_EQ(named.sheets[2].name, u"Sheet3");
}

// Covers how each entry's text is formed. `_x000D_` decodes to a carriage return, but `_x00zz_` is
// not hexadecimal and stays literal; rich runs contribute text and phonetic runs do not. The empty
// `<si/>` must still occupy index 3, otherwise "last & least" would slide down from index 4.
TEST(XlsxPackage, SharedStrings)
{
    XlsxTestPackage package;
    package.sharedStrings =
        "<sst><si><t>A_x000D_B</t></si><si><t>_x00zz_</t></si>"
        "<si><r><t>rich</t></r><rPh><t>phonetic</t></rPh></si><si/><si><t>last &amp; "
        "least</t></si></sst>";
    // Six references to a table of five entries: the last one, index 5, must give no cell at all
    // instead of an empty string, and without a note.
    QByteArray cells;
    for (int i = 0; i < 6; ++i)
        cells += "<c t=\"s\"><v>" + QByteArray::number(i) + "</v></c>";
    package.sheets = {xlsxTestSheet("<row>" + cells + "</row>")};
    const Workbook workbook = parseXlsx(package.bytes());
    const SheetCells &read = workbook.sheets[0].cells;
    EXPECT_EQ(read.cell(0, 0)->value, QVariant(QStringLiteral("A\rB")));
    EXPECT_EQ(read.cell(0, 1)->value, QVariant(QStringLiteral("_x00zz_")));
    EXPECT_EQ(read.cell(0, 2)->value, QVariant(QStringLiteral("rich")));
    EXPECT_EQ(read.cell(0, 3)->value, QVariant(QString()));
    EXPECT_EQ(read.cell(0, 4)->value, QVariant(QStringLiteral("last & least")));
    EXPECT_FALSE(read.cell(0, 5)) << "index beyond the table";
    EXPECT_FALSE(workbook.partialNote);
}

// The table is read in blocks as it is inflated: strings on either side of a block's end, and a
// character cut by it, land at their indexes; a fault after the first block still refuses.
TEST(XlsxPackage, SharedStringsAcrossBlocks)
{
    // Every entry starts with a two-byte UTF-8 character and the numbers vary in length, so
    // entries do not line up with any fixed block size. The 30,000 entries come to about 679,000
    // bytes.
    QByteArray table;
    for (int i = 0; i < 30'000; ++i)
        table += "<si><t>\xC3\xA9" + QByteArray::number(i) + "</t></si>";
    XlsxTestPackage package;
    package.sharedStrings = "<sst>" + table + "</sst>";
    package.sheets = {xlsxTestSheet("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>12345</v></c>"
                                    "<c t=\"s\"><v>29999</v></c></row>")};
    const Workbook workbook = parseXlsx(package.bytes());
    const SheetCells &read = workbook.sheets[0].cells;
    EXPECT_EQ(read.cell(0, 0)->display, u"\u00E90");
    EXPECT_EQ(read.cell(0, 1)->display, u"\u00E912345");
    EXPECT_EQ(read.cell(0, 2)->display, u"\u00E929999");

    package.sharedStrings = "<sst>" + table + "<si><t>\xFF</t></si></sst>";
    // The byte 0xFF can never occur in UTF-8, and here it follows all 30,000 good entries, so
    // strings already read must not rescue the workbook.
    EXPECT_EQ(xlsxRejection(package.bytes()),
              u"This Office package contains unsafe or invalid XML.");
    package.sharedStrings = "<sst>" + table + "</sst><!DOCTYPE x>";
    // The declaration stands after the closing `</sst>`, so the part has to be checked to its very
    // end and not just until the table closes.
    EXPECT_EQ(xlsxRejection(package.bytes()),
              u"This Office package contains unsafe XML declarations.");
}

// The table holds at most 200,000 strings: that many pass silently and one more brings the note.
// The only cell is a plain number, so the note follows from the table's size, not from a cell that
// lost its text.
TEST(XlsxPackage, SharedStringCaps)
{
    const auto noteFor = [](const QByteArray &table) {
        XlsxTestPackage package;
        package.stored = true;
        package.sharedStrings = "<sst>" + table + "</sst>";
        package.sheets = {kXlsxOneCell};
        return parseXlsx(package.bytes()).partialNote;
    };
    EXPECT_FALSE(noteFor(QByteArray("<si><t>x</t></si>").repeated(200'000)));
    EXPECT_EQ(noteFor(QByteArray("<si><t>x</t></si>").repeated(200'001)),
              QStringLiteral("Some text cells are not shown"));
}

TEST(XlsxPackage, ThemeColours)
{
    // Each slot tests one rule: `dk1` takes the system colour's `lastClr`, `dk2` has eight digits
    // where six are expected, `lt2` holds two colours, and `accent1` has a modifier inside. The
    // second scheme redefines `dk1` and must be ignored.
    const QByteArray theme =
        "<a:theme xmlns:a=\"a\"><a:themeElements><a:clrScheme name=\"x\">"
        "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"111111\"/></a:dk1>"
        "<a:lt1><a:srgbClr val=\"FF0000\"/></a:lt1>"
        "<a:dk2><a:srgbClr val=\"80FF0000\"/></a:dk2>"
        "<a:lt2><a:srgbClr val=\"00FF00\"/><a:srgbClr val=\"0000FF\"/></a:lt2>"
        "<a:accent1><a:srgbClr val=\"123456\"><a:lumMod val=\"1\"/></a:srgbClr></a:accent1>"
        "</a:clrScheme><a:clrScheme><a:dk1><a:srgbClr val=\"FFFFFF\"/></a:dk1></a:clrScheme>"
        "</a:themeElements></a:theme>";
    // Format n uses font n, so the number passed as `xf` selects the font; the first five name
    // theme slots 0 to 4 and the sixth names slot 9, which the theme does not define.
    const QByteArray styles = "<fonts><font><color theme=\"0\"/></font><font><color theme=\"1\"/>"
                              "</font><font><color theme=\"2\"/></font><font><color theme=\"3\"/>"
                              "</font><font><color theme=\"4\"/></font><font><color theme=\"9\"/>"
                              "</font></fonts><cellXfs>"
                              "<xf fontId=\"0\"/><xf fontId=\"1\"/><xf fontId=\"2\"/>"
                              "<xf fontId=\"3\"/><xf fontId=\"4\"/><xf fontId=\"5\"/></cellXfs>";
    // Theme indexes swap each light and dark pair: 0 is `lt1`, 1 is `dk1`, 2 is `lt2` and 3 is
    // `dk2`. The eight-digit `dk2` becomes opaque black, `lt2` keeps its first colour, `accent1`
    // ignores its modifier, and the undefined slot 9 gives no colour.
    const struct {
        int xf;
        std::optional<std::uint32_t> argb;
    } cases[] = {{0, 0xFFFF0000u}, {1, 0xFF111111u}, {2, 0xFF00FF00u},
                 {3, 0xFF000000u}, {4, 0xFF123456u}, {5, std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(xlsxStyledCell(styles, c.xf, "1", theme).style->fontArgb, c.argb) << c.xf;
}

TEST(XlsxStyles, NumberFormatsOfCellFormats)
{
    const QByteArray builtIn =
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"23\"/>"
        "<xf numFmtId=\"3\"/><xf numFmtId=\"x\"/></cellXfs>";
    // All rows show the serial 45000, which is 15 March 2023. Id 14 formats it as a date and id 3
    // groups thousands; id 23 and the unreadable "x" fall back to General, which the
    // `generalFormat` flag must also report.
    const struct {
        int xf;
        const char *display;
        bool general;
    } cases[] = {{0, "45000", true},
                 {1, "3/15/2023", false},
                 {2, "45000", true},
                 {3, "45,000", false},
                 {4, "45000", true}};
    for (const auto &c : cases) {
        const Cell cell = xlsxStyledCell(builtIn, c.xf);
        EXPECT_EQ(cell.display, QString::fromUtf8(c.display)) << c.xf;
        EXPECT_EQ(cell.style->generalFormat, c.general) << c.xf;
    }
    // A format code declared in the file wins over the built-in meaning of the same id: 14 now
    // shows just the year.
    const QByteArray custom = "<numFmts><numFmt numFmtId=\"14\" formatCode=\"yyyy\"/></numFmts>"
                              "<cellXfs><xf numFmtId=\"14\"/></cellXfs>";
    EXPECT_EQ(xlsxStyledCell(custom, 0).display, u"2023");
    // Without cell formats every cell is style 0 and General.
    const Cell plain = xlsxStyledCell("<fonts><font><b/></font></fonts>", 3);
    EXPECT_EQ(plain.display, u"45000");
    // The part does define a bold font, but with no cell format pointing at it, it must not leak
    // into the default style.
    EXPECT_FALSE(plain.style->bold);
}

TEST(XlsxStyles, FontsAndFills)
{
    // Format n pairs font n with fill n, except the last, which combines fill 4 with a font index
    // beyond the table. Switches set to "0" or "none" must count as off even though their elements
    // are present.
    const QByteArray styles =
        "<fonts>"
        "<font><b val=\"0\"/><u val=\"none\"/><sz val=\"0\"/></font>"
        "<font><b/><i val=\"1\"/><strike val=\"true\"/><u val=\"double\"/><sz val=\"409\"/></font>"
        "<font><sz val=\"500\"/></font><font><sz val=\"big\"/></font>"
        "</fonts><fills>"
        "<fill><patternFill patternType=\"none\"><fgColor rgb=\"FFFF0000\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"gray125\"><fgColor "
        "rgb=\"FF00FF00\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"64\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"10\"/></patternFill></fill>"
        "<fill><patternFill><fgColor rgb=\"80FF0000\"/></patternFill></fill>"
        "</fills><cellXfs>"
        "<xf fontId=\"0\" fillId=\"0\"/><xf fontId=\"1\" fillId=\"1\"/><xf fontId=\"2\" "
        "fillId=\"2\"/><xf fontId=\"3\" fillId=\"3\"/><xf fillId=\"4\" fontId=\"9\"/></cellXfs>";
    const Cell plain = xlsxStyledCell(styles, 0);
    EXPECT_FALSE(plain.style->bold);
    EXPECT_FALSE(plain.style->underline);
    // A size outside the accepted range is replaced by the default 11, not clamped: 0 and 500 both
    // give 11, as does the text "big", while 409 is kept.
    EXPECT_EQ(plain.style->fontSize, 11);
    EXPECT_FALSE(plain.style->fillArgb);
    const Cell marked = xlsxStyledCell(styles, 1);
    EXPECT_TRUE(marked.style->bold);
    EXPECT_TRUE(marked.style->italic);
    EXPECT_TRUE(marked.style->strike);
    EXPECT_TRUE(marked.style->underline);
    EXPECT_EQ(marked.style->fontSize, 409);
    // A patterned fill is reduced to its foreground colour, so `gray125` shows plain green.
    // Pattern "none" gives no fill even when a colour is written beside it.
    EXPECT_EQ(marked.style->fillArgb, 0xFF00FF00u);
    EXPECT_EQ(xlsxStyledCell(styles, 2).style->fontSize, 11);
    EXPECT_FALSE(xlsxStyledCell(styles, 2).style->fillArgb);
    EXPECT_EQ(xlsxStyledCell(styles, 3).style->fontSize, 11);
    EXPECT_EQ(xlsxStyledCell(styles, 3).style->fillArgb, 0xFFFF0000u);
    // A pattern without a type still fills, and the alpha byte is forced to opaque: `80FF0000`
    // becomes `FFFF0000`. The bad font index does not cost the cell its fill.
    EXPECT_EQ(xlsxStyledCell(styles, 4).style->fillArgb, 0xFFFF0000u);

    // A palette in the file replaces the built-in one by position: ten entries take indexes 0 to
    // 9, so the eleventh is index 10, which was red in the default palette above.
    const QByteArray redefined =
        "<colors><indexedColors>" + QByteArray("<rgbColor rgb=\"FF123456\"/>").repeated(10) +
        "<rgbColor rgb=\"FFABCDEF\"/></indexedColors></colors>"
        "<fills><fill><patternFill><fgColor indexed=\"10\"/></patternFill></fill></fills>"
        "<cellXfs><xf fillId=\"0\"/></cellXfs>";
    EXPECT_EQ(xlsxStyledCell(redefined, 0).style->fillArgb, 0xFFABCDEFu);
}

TEST(XlsxStyles, Tint)
{
    // Negative tints darken and positive ones lighten. White at -0.5 gives 127.5, cut down to 127
    // or `7F`; black at 0.4 gives 102 or `66`. The extremes reach pure white and black, while zero
    // and NaN return the colour untouched, alpha included.
    const struct {
        std::uint32_t argb;
        double tint;
        std::uint32_t result;
    } cases[] = {
        {0xFFFFFFFFu, -0.5, 0xFF7F7F7Fu}, {0xFF000000u, 0.4, 0xFF666666u},
        {0xFF336699u, 1, 0xFFFFFFFFu},    {0xFF336699u, -1, 0xFF000000u},
        {0x80336699u, 0, 0x80336699u},    {0xFF336699u, std::nan(""), 0xFF336699u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(applyTint(c.argb, c.tint), c.result) << c.tint;
    // The same tint now arrives through the XML. The first format names no font and so gets font
    // 0, and `auto` overrides an explicit `rgb`, leaving no colour.
    const QByteArray styles = "<fonts><font><color rgb=\"FFFFFFFF\" tint=\"-0.5\"/></font>"
                              "<font><color auto=\"1\" rgb=\"FFFFFFFF\"/></font></fonts>"
                              "<cellXfs><xf/><xf fontId=\"1\"/></cellXfs>";
    EXPECT_EQ(xlsxStyledCell(styles, 0).style->fontArgb, 0xFF7F7F7Fu);
    EXPECT_FALSE(xlsxStyledCell(styles, 1).style->fontArgb);
}

TEST(XlsxStyles, BordersAlignmentAndSharing)
{
    // Format 0 mixes valid and unusable values, and format 1 points at a border that does not
    // exist. `start` and `end` are read as the left and right sides.
    const QByteArray styles =
        "<borders><border><start style=\"thin\"><color rgb=\"FF0000FF\"/></start>"
        "<end style=\"double\"/><top style=\"none\"/><bottom style=\"weird\"/>"
        "<diagonal style=\"thick\"/></border></borders>"
        "<cellXfs><xf borderId=\"0\"><alignment horizontal=\"centerContinuous\" "
        "vertical=\"top\" wrapText=\"1\" indent=\"300\"/></xf>"
        "<xf borderId=\"7\"><alignment horizontal=\"nonsense\" indent=\"-1\"/></xf>"
        "<xf numFmtId=\"0\"/><xf numFmtId=\"49\"/></cellXfs>";
    const Cell bordered = xlsxStyledCell(styles, 0);
    // The extra parentheses keep the macro from splitting the braced initialiser at its comma.
    EXPECT_EQ(bordered.style->left, (CellBorder{BorderLineStyle::thin, 0xFF0000FFu}));
    EXPECT_EQ(bordered.style->right, (CellBorder{BorderLineStyle::doubleLine, std::nullopt}));
    EXPECT_EQ(bordered.style->top, CellBorder());
    EXPECT_EQ(bordered.style->bottom, CellBorder());
    EXPECT_EQ(bordered.style->horizontal, HorizontalAlignment::centerContinuous);
    EXPECT_EQ(bordered.style->vertical, VerticalAlignment::top);
    EXPECT_TRUE(bordered.style->wrap);
    // An indent that is too large is clamped, 300 to 250, and a negative one becomes 0, unlike
    // font sizes, which return to their default.
    EXPECT_EQ(bordered.style->indent, 250);
    const Cell outOfRange = xlsxStyledCell(styles, 1);
    EXPECT_EQ(outOfRange.style->left, CellBorder());
    EXPECT_EQ(outOfRange.style->horizontal, HorizontalAlignment::general);
    EXPECT_EQ(outOfRange.style->indent, 0);
    // What is out of range or unknown falls back to the default style.
    EXPECT_EQ(*outOfRange.style, CellStyle());
    EXPECT_FALSE(xlsxStyledCell(styles, 3).style->generalFormat);
}

// Two formats with different font indexes, whose fonts spell bold differently, resolve to equal
// styles. Sharing must therefore compare the resolved result and not the indexes written in the
// file.
TEST(XlsxStyles, EqualFormatsShareOneStyleId)
{
    XlsxTestPackage package;
    package.styles = xlsxStylesPart("<fonts><font><b/></font><font><b val=\"1\"/></font></fonts>"
                                    "<cellXfs><xf fontId=\"0\"/><xf fontId=\"1\"/></cellXfs>");
    package.sheets = {xlsxTestSheet("<row><c s=\"0\"><v>1</v></c><c s=\"1\"><v>2</v></c></row>")};
    const Workbook workbook = parseXlsx(package.bytes());
    const SheetCells &cells = workbook.sheets[0].cells;
    EXPECT_EQ(cells.rowData()[0].styleId(0), cells.rowData()[0].styleId(1));
    EXPECT_TRUE(cells.cell(0, 0)->style->bold);
}

// Unknown values inside a well-formed styles part fall back to defaults, but a part whose tags do
// not match refuses the whole workbook, even though its only cell asks for no style.
TEST(XlsxStyles, MalformedStylesRejectTheWorkbook)
{
    XlsxTestPackage package;
    package.styles = "<styleSheet><fonts></styleSheet>";
    package.sheets = {kXlsxOneCell};
    EXPECT_TRUE(
        xlsxRejection(package.bytes()).startsWith(u"This Office package contains malformed XML"));
}

} // namespace
} // namespace orvo
