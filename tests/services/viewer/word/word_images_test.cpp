/*
 * Checks how picture bytes become something to draw. sniffWordImage reads format and pixel size
 * from the first bytes alone, and wordImageInline uses such bytes to return either a picture run
 * or a placeholder run. The pictures are hand-built headers without pixel data, so these cases
 * cover header reading and size rules, not decoding. The part tests cover which package paths
 * count as pictures or charts.
 */
#include "services/viewer/word/word_images.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// Builds the first 24 bytes of a PNG: signature, the length 13 and type of the IHDR chunk, then
// width and height with the high byte first. Cutting one byte therefore cuts the height.
QByteArray png(std::uint32_t width, std::uint32_t height)
{
    QByteArray out = bytesOf(
        {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52});
    for (const std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xFF));
    return out;
}

// Builds the first 26 bytes of a BMP. The 40 at offset 14 is the header size that selects 32-bit
// dimensions, which follow with the low byte first. The cast to unsigned keeps the shifts well
// defined for negative sizes.
QByteArray bmp(std::int32_t width, std::int32_t height)
{
    QByteArray out = bytesOf({0x42, 0x4D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0});
    for (const std::int32_t value : {width, height})
        for (int shift = 0; shift < 32; shift += 8)
            out.append(char((std::uint32_t(value) >> shift) & 0xFF));
    return out;
}

TEST(WordImages, SniffsTheSizeOfFourFormats)
{
    QByteArray changedSignature = png(3, 4);
    changedSignature[4] = 'x';
    changedSignature[7] = 'y';
    QByteArray zeroWidthAlsoGif = png(0, 4);
    // The GIF width 0x2C, 0x01 is low byte first: 0x012C is 300. A BMP header size of 12 selects
    // 16-bit dimensions, and a negative height (top-down rows) gives its magnitude. The least
    // 32-bit width has no positive counterpart in an int, so it is clamped to the maximum. JPEG
    // frames store height before width, so 0, 50, 0, 80 reads as 80 by 50; the doubled 0xFF there
    // is a fill byte before a marker. C4 lies among the frame markers but is a Huffman table.
    const struct {
        const char *name;
        QByteArray bytes;
        std::optional<WordImageInfo> expected;
    } cases[] = {
        {"png", png(200, 100), WordImageInfo{WordImageFormat::png, 200, 100}},
        {"png signature bytes 4 to 7 altered", changedSignature,
         WordImageInfo{WordImageFormat::png, 3, 4}},
        {"png of zero width", zeroWidthAlsoGif, std::nullopt},
        {"png too short", png(3, 4).left(23), std::nullopt},
        {"gif89a", bytesOf({'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x0A, 0x00}),
         WordImageInfo{WordImageFormat::gif, 300, 10}},
        {"gif88a", bytesOf({'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0}), std::nullopt},
        {"bmp top-down", bmp(5, -7), WordImageInfo{WordImageFormat::bmp, 5, 7}},
        {"bmp core header",
         bytesOf({0x42, 0x4D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 9, 0, 8, 0}),
         WordImageInfo{WordImageFormat::bmp, 9, 8}},
        {"bmp least width", bmp(std::numeric_limits<std::int32_t>::min(), 1),
         WordImageInfo{WordImageFormat::bmp, std::numeric_limits<int>::max(), 1}},
        {"bmp info header cut", bmp(5, 7).left(25), std::nullopt},
        {"jpeg after APP0 and APP1",
         bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0, 4,  1, 2,  0xFF, 0xFF, 0xE1, 0, 2, 0xFF,
                  0xC0, 0,    11,   8,    0, 50, 0, 80, 3,    0,    0,    0, 0}),
         WordImageInfo{WordImageFormat::jpeg, 80, 50}},
        {"jpeg progressive", bytesOf({0xFF, 0xD8, 0xFF, 0xC2, 0, 8, 8, 0, 2, 0, 3, 1}),
         WordImageInfo{WordImageFormat::jpeg, 3, 2}},
        {"jpeg scan before frame",
         bytesOf({0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 0xFF, 0xC0, 0, 8, 8, 0, 2, 0, 3, 1}), std::nullopt},
        {"jpeg huffman table is no frame",
         bytesOf({0xFF, 0xD8, 0xFF, 0xC4, 0, 8, 8, 0, 2, 0, 3, 1}), std::nullopt},
        {"jpeg segment past the end", bytesOf({0xFF, 0xD8, 0xFF, 0xC0, 0, 40, 8, 0, 2, 0, 3}),
         std::nullopt},
        {"tiff", bytesOf({'I', 'I', 42, 0, 8, 0, 0, 0}), std::nullopt},
    };
    for (const auto &test : cases)
        EXPECT_EQ(sniffWordImage(test.bytes), test.expected) << test.name;
}

// The extension is compared without regard to case but the folder is not, so "image1.PNG" passes
// and "word/Media" fails. A dot in a folder name does not supply an extension.
TEST(WordImages, PartTests)
{
    EXPECT_TRUE(isWordImagePart(u"word/media/image1.PNG"_qs));
    EXPECT_TRUE(isWordImagePart(u"media/a.webp"_qs));
    EXPECT_FALSE(isWordImagePart(u"word/Media/image1.png"_qs));
    EXPECT_FALSE(isWordImagePart(u"word/media/image1"_qs));
    EXPECT_FALSE(isWordImagePart(u"word/media/image1.exe"_qs));
    EXPECT_FALSE(isWordImagePart(u"word/media.x/png"_qs));
    EXPECT_TRUE(isWordChartPart(u"word/charts/chart1.XML"_qs));
    EXPECT_FALSE(isWordChartPart(u"word/chart/chart1.xml"_qs));
    EXPECT_FALSE(isWordChartPart(u"word/charts/chart1.bin"_qs));
}

TEST(WordImages, InlineIsThePictureOrAPlaceholder)
{
    const QByteArray picture = png(200, 100);
    const WordInline sized = wordImageInline(picture, u"A cat"_qs, 72, 36);
    ASSERT_TRUE(std::holds_alternative<WordImageRun>(sized));
    const WordImage &image = std::get<WordImageRun>(sized).image;
    // Both sides are const char pointers, so EXPECT_EQ compares addresses rather than contents.
    EXPECT_EQ(image.bytes.constData(), picture.constData()); // shared, not copied
    EXPECT_EQ(image.width, 72.0);
    EXPECT_EQ(image.height, 36.0);
    EXPECT_EQ(image.description, u"A cat"_qs);

    // One unusable side discards both, so the given height of 36 is dropped too. The natural size
    // counts 96 pixels to 72 points: 200 by 100 pixels gives 150 by 75 points. An empty
    // description becomes no description.
    const WordInline natural = wordImageInline(picture, QString(), 0, 36);
    ASSERT_TRUE(std::holds_alternative<WordImageRun>(natural));
    EXPECT_EQ(std::get<WordImageRun>(natural).image.width, 150.0);
    EXPECT_EQ(std::get<WordImageRun>(natural).image.height, 75.0);
    EXPECT_EQ(std::get<WordImageRun>(natural).image.description, std::nullopt);

    // A usable size is kept for the placeholder, while -1 and NaN become 72. The 16,000 by 4,001
    // picture is narrower than the too-wide one and is refused for its 64,016,000 pixels. The
    // least BMP width arrives clamped to the largest int, so the limits must hold for that value
    // without overflowing.
    const struct {
        const char *name;
        std::optional<QByteArray> bytes;
        double width, height;
        double placeholderWidth, placeholderHeight;
    } placeholders[] = {
        {"no bytes", std::nullopt, 40, 30, 40, 30},
        {"tiff", bytesOf({'I', 'I', 42, 0, 8, 0, 0, 0}), -1, NAN, 72, 72},
        {"too wide", png(16'385, 1), 10, 10, 10, 10},
        {"too many pixels", png(16'000, 4'001), 10, 10, 10, 10},
        {"least bmp width", bmp(std::numeric_limits<std::int32_t>::min(), 1), 10, 10, 10, 10},
    };
    for (const auto &test : placeholders) {
        const WordInline out = wordImageInline(test.bytes, QString(), test.width, test.height);
        ASSERT_TRUE(std::holds_alternative<WordPlaceholderRun>(out)) << test.name;
        const auto &placeholder = std::get<WordPlaceholderRun>(out);
        EXPECT_EQ(placeholder.label, u"Image") << test.name;
        EXPECT_EQ(placeholder.width, test.placeholderWidth) << test.name;
        EXPECT_EQ(placeholder.height, test.placeholderHeight) << test.name;
    }
}

} // namespace
} // namespace orvo
