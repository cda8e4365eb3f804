// libFuzzer entry for the XML budgets: the first byte picks a small or a real budget, the rest is
// a part's bytes. Decoding and the event reader may only refuse; the budget must hold.

#include "services/viewer/package/office_xml.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const orvo::XmlBudget budget = (data[0] & 1) ? orvo::XmlBudget{64, 8, 32, 256}
                                                 : orvo::XmlBudget{200000, 128, 400000, 16384};
    try {
        const QString text = orvo::decodeOfficeXmlPart(
            QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
        orvo::BoundedXmlEvents events(text, budget);
        std::int64_t seen = 0;
        while (events.next()) {
            if (++seen > budget.maxEvents)
                std::abort();
            if (events.kind() == orvo::XmlEventKind::startElement &&
                events.qualifiedName().size() > budget.maxMarkup)
                std::abort();
        }
    } catch (const orvo::OfficePackageRejected &) {
    }
    return 0;
}
