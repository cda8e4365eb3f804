// libFuzzer entry for the spreadsheet package reader: any bytes as an .xlsx file. The reader may
// only refuse with WorkbookRejected; every model it returns must be readable whole.

#include "services/viewer/sheets/xlsx_parser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    try {
        const orvo::Workbook workbook =
            orvo::parseXlsx(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        for (const orvo::Sheet &sheet : workbook.sheets)
            sheet.cells.sweep({0, 0, 1'048'576, 16'384}, [](auto...) {});
    } catch (const orvo::WorkbookRejected &) {
        // Refusing is the one permitted failure.
    }
    return 0;
}
