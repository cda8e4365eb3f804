// libFuzzer entry for the text decoder: the first byte picks a file name, the rest are the file's
// bytes. Decoding may only refuse; decoded text made safe to draw keeps no control character but
// tab, line feed and carriage return, and is never longer than the decoded text.

#include "services/viewer/text/preview_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const names[] = {"notes.txt", "data.bin", "main.rs", "C:\\a\\b.log"};
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const std::optional<orvo::PreviewText> decoded =
        orvo::decodePreviewTextFor(bytes, QString::fromLatin1(names[data[0] % 4]));
    if (!decoded)
        return 0;
    const QString shown = orvo::previewDisplayText(decoded->text);
    if (shown.size() > decoded->text.size())
        std::abort();
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7F && u <= 0x9F))
            std::abort();
    }
    return 0;
}
