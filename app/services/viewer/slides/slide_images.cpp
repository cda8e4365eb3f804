/*
 * Turns raw picture bytes into a shared image handle, or null when the size, header or dimensions
 * fail a limit, so callers must cope with null.
 */
#include "services/viewer/slides/slide_images.h"

#include "services/viewer/slides/slide_context.h"
#include "services/viewer/word/word_images.h"

namespace orvo {

SlideImageHandle readSlideImage(const QByteArray &bytes)
{
    if (bytes.size() > slideLimits.maxImageBytes)
        return nullptr;
    const std::optional<WordImageInfo> info = sniffWordImage(bytes);
    // Multiplied in 64 bits.
    if (!info || info->width > slideLimits.maxImageSide ||
        info->height > slideLimits.maxImageSide ||
        std::int64_t(info->width) * info->height > slideLimits.maxImagePixels)
        return nullptr;
    return std::make_shared<const SlideImage>(SlideImage{bytes, info->width, info->height});
}

} // namespace orvo
