// libFuzzer entry for the picture header reader: any bytes as a picture. A size it reports is
// always positive; nothing else may happen.

#include "services/viewer/word/word_images.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const std::optional<orvo::WordImageInfo> info =
        orvo::sniffWordImage(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (info && (info->width <= 0 || info->height <= 0))
        std::abort();
    return 0;
}
