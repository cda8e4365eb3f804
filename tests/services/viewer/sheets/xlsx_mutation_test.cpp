#include "services/viewer/sheets/sheet_xml_scanner.h"
#include "services/viewer/sheets/xlsx_parser.h"

#include "services/viewer/package/office_package_rejected.h"
#include "support/xlsx_test_package.h"
#include "support/xml_mutations.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

// A worksheet and styles that reach most of the readers' branches.
test::XlsxTestPackage xlsxMutationBase()
{
    test::XlsxTestPackage package;
    package.styles =
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00;[Red]-0.00\"/></numFmts>"
        "<fonts><font><b/><color theme=\"1\" tint=\"0.5\"/></font></fonts><fills><fill>"
        "<patternFill patternType=\"solid\"><fgColor indexed=\"10\"/></patternFill></fill></fills>"
        "<borders><border><left style=\"thin\"><color rgb=\"FF0000FF\"/></left></border></borders>"
        "<cellXfs><xf/><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment "
        "horizontal=\"center\" indent=\"2\"/></xf><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    package.sharedStrings = "<sst><si><t>a_x000D_b</t></si><si><r><t>rich</t></r></si></sst>";
    package.sheets = {test::xlsxTestSheet(
        "<row r=\"1\" ht=\"20\"><c r=\"A1\" s=\"1\"><v>-3.5</v></c><c t=\"s\"><v>1</v></c>"
        "<c r=\"D1\" t=\"inlineStr\"><is><t>x &amp; y</t></is></c></row><row><c s=\"2\">"
        "<v>45000</v></c><c><f t=\"shared\" si=\"0\">A1*2</f><v>1</v></c><c><f t=\"shared\" "
        "si=\"0\"/><v>2</v></c><c r=\"E2\"><f t=\"array\" ref=\"E2:F3\">SUM(A1)</f><v>1</v></c>"
        "<c t=\"e\"><v>#N/A</v></c><c t=\"b\"><v>1</v></c><c t=\"d\"><v>2024-01-02</v></c></row>",
        "<sheetViews><sheetView><pane ySplit=\"1\" state=\"frozen\"/></sheetView></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"1\" max=\"3\" width=\"12\"/>"
        "</cols>",
        "<mergeCells><mergeCell ref=\"A5:B6\"/></mergeCells>")};
    return package;
}

QByteArray xlsxMutated(QByteArray text, std::mt19937_64 &rng)
{
    return test::mutatedXml(std::move(text), rng, "<>/=\"'&;:#x_ ", 24);
}

// Damaged parts are either read or refused with a sentence: nothing else escapes, nothing
// crashes (the suite runs under the sanitizers).
TEST(XlsxMutation, DamagedPartsAreReadOrRefused)
{
    std::mt19937_64 rng(34);
    int refused = 0;
    for (int round = 0; round < 600; ++round) {
        test::XlsxTestPackage package = xlsxMutationBase();
        switch (round % 3) {
        case 0:
            package.sheets[0] = xlsxMutated(package.sheets[0], rng);
            break;
        case 1:
            package.styles = xlsxMutated(package.styles, rng);
            break;
        default:
            package.sharedStrings = xlsxMutated(package.sharedStrings, rng);
            break;
        }
        try {
            const Workbook workbook = parseXlsx(package.bytes());
            for (const Sheet &sheet : workbook.sheets)
                sheet.cells.sweep({0, 0, 1'048'576, 16'384}, [](auto...) {});
        } catch (const WorkbookRejected &rejected) {
            EXPECT_FALSE(rejected.message().isEmpty());
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 600);
}

TEST(XlsxMutation, ScannerSurvivesArbitraryText)
{
    std::mt19937_64 rng(3434);
    const QByteArray base = xlsxMutationBase().sheets[0];
    for (int round = 0; round < 2'000; ++round) {
        const QByteArray text = xlsxMutated(base, rng);
        try {
            SheetXmlScanner scanner(text);
            int guard = 0;
            while (scanner.next() != SheetXmlScanner::endOfDocument && ++guard < 100'000) {
                if (scanner.attributeCount() > 0)
                    scanner.attributeValue(0);
            }
        } catch (const OfficePackageRejected &) {
            // A refusal with its sentence is one of the two accepted outcomes.
        }
    }
}

} // namespace
} // namespace orvo
