// libFuzzer entry for the image view's decoder: the first byte picks the file name, the rest are
// the file's bytes. Decoding may refuse; a decoded picture never passes the pixel cap and its
// levels halve down from the full size.

#include "ui/widgets/viewer/image_view.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const names[] = {"a.png", "a.jpg", "a.gif", "a.webp", "a.bmp", "a.heic"};
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto decoded =
        orvo::decodeViewerImage(bytes, QString::fromLatin1(names[data[0] % 6]), 4'000'000);
    if (!decoded)
        return 0;
    const QSize full = decoded->size();
    if (std::int64_t(full.width()) * full.height() > 4'000'000)
        std::abort();
    for (std::size_t i = 1; i < decoded->levels.size(); ++i)
        if (decoded->levels[i].width() > decoded->levels[i - 1].width())
            std::abort();
    return 0;
}
