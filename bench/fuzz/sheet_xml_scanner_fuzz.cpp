// libFuzzer entry for the worksheet scanner: any bytes as a worksheet part. The scanner may only
// refuse with its sentence; its depth and attribute tables must hold, and skipping must end.

#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/sheets/sheet_xml_scanner.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    try {
        orvo::SheetXmlScanner scanner(
            QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        for (int event = scanner.next(); event != orvo::SheetXmlScanner::endOfDocument;
             event = scanner.next()) {
            if (scanner.depth() > orvo::SheetXmlScanner::kDepthLimit ||
                scanner.attributeCount() > orvo::SheetXmlScanner::kRetainedAttributes)
                std::abort();
            if (event == orvo::SheetXmlScanner::startTag) {
                for (int i = 0; i < scanner.attributeCount(); ++i)
                    scanner.attributeValue(i);
                // Now and then skip the element just opened, as the reader skips sheet data.
                if (!scanner.selfClosing() && scanner.localName() == "sheetData")
                    scanner.skipTo(scanner.depth());
            } else if (event == orvo::SheetXmlScanner::text) {
                scanner.decodeXmlText(scanner.textStart(), scanner.textEnd());
            }
        }
    } catch (const orvo::OfficePackageRejected &) {
        // Refusing is the one permitted failure.
    }
    return 0;
}
