// libFuzzer entry for the presentation reader: any bytes as a .pptx file. The reader may only
// refuse with SlideRejected; every presentation it returns must be readable whole.

#include "services/viewer/slides/slide_parser.h"
#include "services/viewer/slides/slide_text.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    try {
        const orvo::Presentation presentation =
            orvo::parsePptx(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        for (const orvo::SlideHandle &slide : *presentation.slides)
            orvo::slideText(*slide);
    } catch (const orvo::SlideRejected &) {
        // Refusing is the one permitted failure.
    }
    return 0;
}
