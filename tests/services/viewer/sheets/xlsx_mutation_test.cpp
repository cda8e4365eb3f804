#include "services/viewer/sheets/sheet_xml_scanner.h"
#include "services/viewer/sheets/xlsx_parser.h"

#include "services/viewer/package/office_package_rejected.h"
#include "support/xlsx_test_package.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

// Damaged parts are either read or refused with a sentence: nothing else escapes, nothing
// crashes (the suite runs under the sanitizers).
TEST(XlsxMutation, DamagedPartsAreReadOrRefused)
{
    std::mt19937_64 rng(34);
    int refused = 0;
    for (int round = 0; round < 600; ++round) {
        const test::XlsxTestPackage package = test::xlsxMutatedPackage(round, rng);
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
    const QByteArray base = test::xlsxMutationBase().sheets[0];
    for (int round = 0; round < 2'000; ++round) {
        const QByteArray text = test::xlsxMutated(base, rng);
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
