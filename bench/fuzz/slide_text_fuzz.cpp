// libFuzzer entry for the presentation XML tree and text bodies: the bytes are one part, read
// into the element tree under a slide's budget, and every `txBody` in it is read with
// readSlideTextBody under one shape reader's caps. Decoding and parsing may only refuse with an
// OfficePackageRejected; reading a text body never fails, and the caps must hold.

#include "services/viewer/package/partial_notes.h"
#include "services/viewer/slides/slide_styles.h"
#include "services/viewer/slides/slide_xml.h"

#include <cstdint>
#include <cstdlib>

namespace {

void slideFuzzReadBodies(const orvo::SlideXmlNode &node, orvo::SlideTextBudget &budget,
                         const orvo::SlideStyleContext &context, std::size_t &paragraphs)
{
    if (node.name() == u"txBody") {
        const orvo::SlideTextBodyHandle body = orvo::readSlideTextBody(
            &node, budget, context, orvo::SlideListStyle::empty(), orvo::SlideBodyProps::empty());
        if (!body)
            std::abort();
        paragraphs += body->paragraphs->size();
        for (const orvo::SlideParagraphHandle &paragraph : *body->paragraphs)
            if (paragraph->text.isEmpty() != paragraph->runs->empty() ||
                (paragraph->bullet && paragraph->text.isEmpty()))
                std::abort();
    }
    for (const orvo::SlideXmlNode &child : node.children())
        slideFuzzReadBodies(child, budget, context, paragraphs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const orvo::XmlBudget budget{200000, 128, 400000, 16384};
    try {
        std::int64_t events = -1;
        const orvo::SlideXmlNode root = orvo::SlideXmlNode::parse(
            orvo::decodeOfficeXmlPart(bytes), budget, [&](std::int64_t n) { events = n; });
        if (events < 0 || events > budget.maxEvents)
            std::abort();
        orvo::PartialNotes notes;
        orvo::SlideTextBudget presentation = orvo::SlideTextBudget::forPresentation(notes);
        orvo::SlideTextBudget shapes = orvo::SlideTextBudget::forShapes(notes, presentation);
        std::size_t paragraphs = 0;
        slideFuzzReadBodies(root, shapes, orvo::SlideStyleContext(), paragraphs);
        if (paragraphs > 2000)
            std::abort();
    } catch (const orvo::OfficePackageRejected &) {
    }
    return 0;
}
