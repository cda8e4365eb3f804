// libFuzzer entry for the worksheet scanner: any bytes as a worksheet part. The scanner may only
// refuse with its sentence; its depth and attribute tables must hold, and skipping must end. The
// part is read whole and again in blocks whose size the first byte picks: both reads must see
// the same events, or be refused with the same sentence (a part read in blocks may hand out
// events before the fault that a whole part is refused for at once).

#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/sheets/sheet_xml_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

struct FuzzedScan {
    QByteArray events; // a digest of every event
    std::optional<QString> refusal;
};

void scanFuzzed(orvo::SheetXmlScanner &scanner, FuzzedScan &scan)
{
    QByteArray &seen = scan.events;
    try {
        for (int event = scanner.next(); event != orvo::SheetXmlScanner::endOfDocument;
             event = scanner.next()) {
            if (scanner.depth() > orvo::SheetXmlScanner::kDepthLimit ||
                scanner.attributeCount() > orvo::SheetXmlScanner::kRetainedAttributes)
                std::abort();
            seen += char('0' + event);
            if (event == orvo::SheetXmlScanner::startTag) {
                seen += scanner.qualifiedName().toByteArray();
                for (int i = 0; i < scanner.attributeCount(); ++i)
                    seen += scanner.attributeValue(i).toUtf8();
                // Now and then skip the element just opened, as the reader skips sheet data.
                if (!scanner.selfClosing() && scanner.localName() == "sheetData") {
                    bool values = false;
                    scanner.skipTo(scanner.depth(), "<v", &values);
                    seen += values ? "+" : "-";
                }
            } else if (event == orvo::SheetXmlScanner::text) {
                seen += scanner.decodeXmlText(scanner.textStart(), scanner.textEnd()).toUtf8();
            } else {
                seen += scanner.qualifiedName().toByteArray();
            }
        }
    } catch (const orvo::OfficePackageRejected &rejected) {
        // Refusing is the one permitted failure.
        scan.refusal = rejected.message();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray part(reinterpret_cast<const char *>(data), qsizetype(size));
    FuzzedScan whole;
    try {
        orvo::SheetXmlScanner scanner(part);
        scanFuzzed(scanner, whole);
    } catch (const orvo::OfficePackageRejected &rejected) {
        whole.refusal = rejected.message();
    }
    const qsizetype blockBytes = size == 0 ? 1 : 1 + data[0] % 64;
    qsizetype at = 0;
    FuzzedScan blocks;
    try {
        orvo::SheetXmlScanner scanner([&]() -> QByteArrayView {
            const qsizetype length = std::min(blockBytes, part.size() - at);
            const QByteArrayView block = QByteArrayView(part).sliced(at, length);
            at += length;
            return block;
        });
        scanFuzzed(scanner, blocks);
    } catch (const orvo::OfficePackageRejected &rejected) {
        blocks.refusal = rejected.message();
    }
    if (whole.refusal != blocks.refusal || (!whole.refusal && whole.events != blocks.events))
        std::abort();
    return 0;
}
