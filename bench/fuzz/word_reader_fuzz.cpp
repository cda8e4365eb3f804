// libFuzzer entry for the Word reader: any bytes as a .docx file. The reader may only refuse
// with WordRejected; every document it returns must be readable whole.

#include "services/viewer/word/word_parser.h"
#include "services/viewer/word/word_text.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    try {
        const orvo::WordDocument document =
            orvo::parseDocx(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        orvo::wordDocumentText(document);
    } catch (const orvo::WordRejected &) {
        // Refusing is the one permitted failure.
    }
    return 0;
}
