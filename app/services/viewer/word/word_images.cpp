/*
 * Recognises a picture by its leading bytes and builds the inline that stands for a drawing.
 * Signatures select the format; the size sits at fixed offsets, except in a JPEG, whose segments
 * are walked until a frame header turns up. The inline builder holds that size against the caps
 * and falls back to a placeholder, so an unreadable picture still takes up room. The part tests
 * look at names alone. The byte helpers do no bounds checks of their own, so their callers compare
 * the byte count first.
 */
#include "services/viewer/word/word_images.h"

#include "services/viewer/package/office_package.h"
#include "services/viewer/word/word_body_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace orvo {

namespace {

// The most significant byte comes first: 01 2C gives 1 * 256 + 44 = 300. The cast to an unsigned
// byte prevents sign extension, which would fill the upper bits for bytes from 0x80 up.
std::uint32_t wordBigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

// Walks from the last byte to the first, so 2C 01 gives 300.
std::uint32_t wordLittleEndian(const QByteArray &bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

bool wordBytesAre(const QByteArray &bytes, qsizetype at, std::initializer_list<std::uint8_t> want)
{
    for (const std::uint8_t byte : want)
        if (std::uint8_t(bytes[at++]) != byte)
            return false;
    return true;
}

// Sizes wider than an int cannot pass the side cap anyway; they saturate so that they fail it.
std::optional<WordImageInfo> wordImageOf(WordImageFormat format, std::int64_t width,
                                         std::int64_t height)
{
    // A zero side counts as no picture, which upholds the rule that a WordImageInfo has sides
    // greater than 0.
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const auto narrow = [](std::int64_t value) {
        return int(std::min<std::int64_t>(value, std::numeric_limits<int>::max()));
    };
    return WordImageInfo{format, narrow(width), narrow(height)};
}

// Walks the marker segments after the two opening bytes. At the top of each round `i` is where the
// next 0xFF must stand, and it grows each round, so the walk ends.
std::optional<WordImageInfo> wordJpegSize(const QByteArray &bytes)
{
    const qsizetype count = bytes.size();
    qsizetype i = 2;
    while (true) {
        if (i + 1 >= count || std::uint8_t(bytes[i]) != 0xFF)
            return std::nullopt;
        // A marker may be preceded by several 0xFF fill bytes; after the loop `i` is at the marker
        // code itself.
        while (i < count && std::uint8_t(bytes[i]) == 0xFF)
            ++i;
        if (i >= count)
            return std::nullopt;
        const qsizetype m = i;
        const std::uint8_t marker = std::uint8_t(bytes[m]);
        // These markers have no length field, so the walk goes on at the very next byte.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i = m + 1;
            continue;
        }
        // The image end or the start of scan data: no frame header came before it, and scan data
        // is not made of segments that could be walked.
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        if (m + 3 > count)
            return std::nullopt;
        // The length counts its own two bytes but not the marker. With the marker at 3 and a
        // length of 16, the next segment starts at 3 + 1 + 16 = 20.
        const qsizetype length = wordBigEndian(bytes, m + 1, 2);
        if (length < 2 || m + 1 + length > count)
            return std::nullopt;
        // C0 to CF are frame headers except C4, C8 and CC, which do not carry a picture size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            // Seven bytes cover the length, the sample precision, the height and the width. The
            // height is stored first, hence the offsets 6 and then 4 below.
            if (length < 7)
                return std::nullopt;
            return wordImageOf(WordImageFormat::jpeg, wordBigEndian(bytes, m + 6, 2),
                               wordBigEndian(bytes, m + 4, 2));
        }
        i = m + 1 + length;
    }
}

QString wordFolderOf(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    return slash < 0 ? QString() : name.left(slash);
}

// Replaces NaN, infinity, zero and negative sizes, so a placeholder has a usable size.
double wordPositive(double value)
{
    return std::isfinite(value) && value > 0 ? value : 72;
}

} // namespace

std::optional<WordImageInfo> sniffWordImage(const QByteArray &bytes)
{
    const qsizetype count = bytes.size();
    // The first chunk of a PNG is IHDR, with its name at 12 and the big-endian width and height at
    // 16 and 20, so 24 bytes are enough.
    if (count >= 24 && wordBytesAre(bytes, 0, {0x89, 0x50, 0x4E, 0x47}) &&
        wordBytesAre(bytes, 12, {0x49, 0x48, 0x44, 0x52}))
        return wordImageOf(WordImageFormat::png, wordBigEndian(bytes, 16, 4),
                           wordBigEndian(bytes, 20, 4));
    if (count >= 10 && wordBytesAre(bytes, 0, {0x47, 0x49, 0x46, 0x38}) &&
        (bytes[4] == 0x37 || bytes[4] == 0x39) && bytes[5] == 0x61)
        return wordImageOf(WordImageFormat::gif, wordLittleEndian(bytes, 6, 2),
                           wordLittleEndian(bytes, 8, 2));
    if (count >= 22 && wordBytesAre(bytes, 0, {0x42, 0x4D})) {
        // A header size of 12 marks the old bitmap header with 16-bit sides; the other headers are
        // read with 32-bit sides, which end at byte 26.
        if (wordLittleEndian(bytes, 14, 4) == 12)
            return wordImageOf(WordImageFormat::bmp, wordLittleEndian(bytes, 18, 2),
                               wordLittleEndian(bytes, 20, 2));
        if (count < 26)
            return std::nullopt;
        // Taken in 64 bits: the absolute value of the least 32-bit number does not fit 32.
        const auto absolute = [&](qsizetype at) {
            return std::llabs(std::int64_t(std::int32_t(wordLittleEndian(bytes, at, 4))));
        };
        // A negative height means that the rows are stored top down, so the sign is dropped: -480
        // gives 480.
        return wordImageOf(WordImageFormat::bmp, absolute(18), absolute(22));
    }
    if (count >= 4 && wordBytesAre(bytes, 0, {0xFF, 0xD8}))
        return wordJpegSize(bytes);
    return std::nullopt;
}

bool isWordImagePart(const QString &name)
{
    if (isForbiddenOfficePart(name))
        return false;
    const QString folder = wordFolderOf(name);
    if (folder != u"media" && !folder.endsWith(u"/media"))
        return false;
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    // This also covers a name without a dot, where `dot` is -1, and a dot that belongs to a folder
    // name.
    if (dot <= slash)
        return false;
    const QString extension = name.mid(dot + 1).toLower();
    // The list is wider than what sniffWordImage recognises. An svg or emf part is accepted here
    // and later becomes a placeholder.
    for (const QStringView known : {u"png", u"jpg", u"jpeg", u"jpe", u"gif", u"bmp", u"dib", u"tif",
                                    u"tiff", u"emf", u"wmf", u"svg", u"webp"})
        if (extension == known)
            return true;
    return false;
}

bool isWordChartPart(const QString &name)
{
    if (isForbiddenOfficePart(name))
        return false;
    const QString folder = wordFolderOf(name);
    return (folder == u"charts" || folder.endsWith(u"/charts")) && name.toLower().endsWith(u".xml");
}

WordInline wordImageInline(const std::optional<QByteArray> &bytes, const QString &description,
                           double width, double height)
{
    if (bytes && bytes->size() <= wordLimits.maxImageBytes) {
        const std::optional<WordImageInfo> info = sniffWordImage(*bytes);
        // The product is taken in 64 bits because two sides can overflow an int: 50,000 * 50,000
        // is 2,500,000,000.
        if (info && info->width <= wordLimits.maxImageSide &&
            info->height <= wordLimits.maxImageSide &&
            std::int64_t(info->width) * info->height <= wordLimits.maxImagePixels) {
            WordImage image;
            image.bytes = *bytes;
            image.pixelWidth = info->width;
            image.pixelHeight = info->height;
            // Both sides must be usable, or both are derived from the pixels, which keeps the
            // proportions: 400 by 200 pixels become 300 by 150.
            const bool sized =
                std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0;
            image.width = sized ? width : info->width * 0.75;
            image.height = sized ? height : info->height * 0.75;
            if (!description.isEmpty())
                image.description = description;
            return WordImageRun{std::move(image)};
        }
    }
    // Here the sides are judged separately, so a width of 200 with a height of 0 gives 200 by 72.
    return WordPlaceholderRun{QStringLiteral("Image"), wordPositive(width), wordPositive(height)};
}

} // namespace orvo
