// libFuzzer entry for the XML budgets: the first byte picks a small or a real budget and the size
// of the blocks the part is also read in, the rest is a part's bytes. Decoding and the event
// reader may only refuse; the budget must hold; the part read in blocks must give the same start
// elements and the same refusal as the part read whole.

#include "services/viewer/package/office_xml.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct OfficeXmlFuzzOutcome {
    QStringList starts;
    QString refusal;
};

OfficeXmlFuzzOutcome officeXmlFuzzRead(orvo::BoundedXmlEvents &events,
                                       const orvo::XmlBudget &budget)
{
    OfficeXmlFuzzOutcome outcome;
    try {
        std::int64_t seen = 0;
        while (events.next()) {
            if (++seen > budget.maxEvents)
                std::abort();
            if (events.kind() == orvo::XmlEventKind::startElement) {
                if (events.qualifiedName().size() > budget.maxMarkup)
                    std::abort();
                outcome.starts << events.qualifiedName().toString();
            }
        }
    } catch (const orvo::OfficePackageRejected &rejected) {
        outcome.refusal = rejected.message();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const orvo::XmlBudget budget = (data[0] & 1) ? orvo::XmlBudget{64, 8, 32, 256}
                                                 : orvo::XmlBudget{200000, 128, 400000, 16384};
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    OfficeXmlFuzzOutcome whole;
    try {
        orvo::BoundedXmlEvents events(orvo::decodeOfficeXmlPart(bytes), budget);
        whole = officeXmlFuzzRead(events, budget);
    } catch (const orvo::OfficePackageRejected &rejected) {
        whole.refusal = rejected.message();
    }

    const qsizetype blockBytes = 1 + (data[0] >> 1);
    qsizetype at = 0;
    orvo::BoundedXmlEvents streamed(
        [&]() {
            const QByteArrayView block =
                QByteArrayView(bytes).sliced(at, std::min(blockBytes, bytes.size() - at));
            at += block.size();
            return block;
        },
        budget);
    const OfficeXmlFuzzOutcome inBlocks = officeXmlFuzzRead(streamed, budget);
    if (inBlocks.refusal != whole.refusal ||
        (whole.refusal.isEmpty() && inBlocks.starts != whole.starts))
        std::abort();
    return 0;
}
