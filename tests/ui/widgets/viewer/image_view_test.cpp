/*
 * Builds small pictures in memory and checks what the image decoder and the image viewer make of
 * them. The decoder tests pass the encoded, damaged or oversized bytes straight to
 * decodeViewerImage, while the body test builds a view inside a page and runs the event loop until
 * its state leaves decoding. The zoom tests use a view with empty bytes and no body, since the
 * scale lives in its transform.
 */
#include "ui/widgets/viewer/image_view.h"

#include "ui/widgets/viewer/viewer_states.h"

#include "support/async.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <random>

namespace orvo {
namespace {

// Encodes a plain reddish picture through Qt's own writers. A format that Qt has no writer for
// gives an empty array, so a case that expects it to decode fails.
QByteArray imageTestBytes(const char *format, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Bitwise CRC-32 as PNG uses it: start from all ones, shift right, invert at the end. Subtracting
// the low bit from zero gives a mask of all ones or all zeros, so the polynomial is applied only
// when the bit shifted out is 1.
std::uint32_t imageTestCrc32(const QByteArray &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast keeps a byte above 0x7F from being sign-extended and flipping the upper 24 bits
        // where char is signed.
        crc ^= std::uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG header (with its checksum) declaring 50,000 × 50,000 pixels, padded to 1 KB.
QByteArray imageTestHugePng()
{
    QByteArray png = imageTestBytes("png", QSize(1, 1));
    // IHDR's width and height follow the signature (8), the length (4) and the type (4); its
    // checksum covers the type and the 13 data bytes.
    const unsigned char huge[8] = {0, 0, 0xC3, 0x50, 0, 0, 0xC3, 0x50};
    // Both numbers are big-endian: 0xC350 is 195 × 256 + 80 = 50,000.
    png.replace(16, 8, reinterpret_cast<const char *>(huge), 8);
    const std::uint32_t crc = imageTestCrc32(png.mid(12, 17));
    const unsigned char sum[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                  std::uint8_t(crc >> 8), std::uint8_t(crc)};
    // The checksum follows what it covers, at 12 + 17 = 29, high byte first. Without the new value
    // a reader could refuse the file for its checksum instead of its size.
    png.replace(29, 4, reinterpret_cast<const char *>(sum), 4);
    png.append(QByteArray(1024 - png.size(), '\0'));
    return png;
}

// Qt reads GIF but does not write it: the classic 1 × 1 GIF89a.
QByteArray imageTestGif()
{
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a',  1,    0,    1,   0,    0x80,
                                        0,   0,   0,   0,   0,   0xFF, 0xFF, 0xFF, '!', 0xF9, 4,
                                        1,   0,   0,   0,   0,   ',',  0,    0,    0,   0,    1,
                                        0,   1,   0,   0,   2,   2,    'D',  1,    0,   ';'};
    // The explicit length is needed because the data holds zero bytes, at which a string
    // constructor would stop.
    return QByteArray(reinterpret_cast<const char *>(gif), sizeof gif);
}

// A 40 × 30 HEIC image written by libheif's own encoder; empty when it has no HEVC encoder.
QByteArray imageTestHeic()
{
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    QByteArray bytes;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
        heif_error_Ok) {
        heif_image *image = nullptr;
        heif_image_create(40, 30, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, 40, 30, 8);
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                // Rows are stride bytes apart, which may be more than the 40 × 3 = 120 bytes of
                // pixels, so the offset can't be worked out from the width.
                uint8_t *pixel = plane + y * stride + x * 3;
                pixel[0] = 200;
                pixel[1] = 40;
                pixel[2] = 40;
            }
        }
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code ==
            heif_error_Ok) {
            heif_writer writer{1, [](heif_context *, const void *data, size_t size, void *target) {
                                   static_cast<QByteArray *>(target)->append(
                                       static_cast<const char *>(data), qsizetype(size));
                                   return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                               }};
            heif_context_write(context, &writer, &bytes);
        }
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return bytes;
}

class ImageTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opens; }
    int opens = 0;
};

TEST(ImageViewTest, DecodesTheFormatsAndRefusesDamagedOrHugeImages)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *filename;
        bool decodes;
        QSize size = QSize(40, 30);
    };
    const QByteArray png = imageTestBytes("png");
    const QByteArray heic = imageTestHeic();
    ASSERT_FALSE(heic.isEmpty()) << "libheif wrote no HEIC image";
    // The wrongly named files show that the content decides, not the extension. The last case
    // passes a length because its bytes begin with zeros, and splits the literal because the f of
    // ftyp would otherwise be read as part of the \x18 escape.
    const Case cases[] = {
        {"heic", heic, "a.heic", true},
        {"heic named jpg", heic, "photo.jpg", true},
        {"png", png, "a.png", true},
        {"jpeg", imageTestBytes("jpg"), "a.jpg", true},
        {"bmp", imageTestBytes("bmp"), "a.bmp", true},
        {"gif", imageTestGif(), "a.gif", true, QSize(1, 1)},
        {"webp", imageTestBytes("webp"), "a.webp", true},
        {"png named jpg", png, "photo.jpg", true},
        {"truncated", png.left(png.size() / 2), "a.png", false},
        {"wrong header", QByteArray("GIF00") + png.mid(5), "a.png", false},
        {"empty", QByteArray(), "a.png", false},
        {"50,000 × 50,000 declared", imageTestHugePng(), "huge.png", false},
        {"not a heic",
         QByteArray("\0\0\0\x18"
                    "ftypheic",
                    12) +
             QByteArray(64, 'x'),
         "a.heic", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ViewerDecodedImage> decoded =
            decodeViewerImage(c.bytes, QString::fromLatin1(c.filename));
        ASSERT_EQ(decoded.has_value(), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(decoded->size(), c.size);
        }
    }
}

// Checks the fixture itself: if its header were unreadable, the refusal of the huge image would
// prove nothing about its size. QImageReader takes the size from the header without decoding
// pixels.
TEST(ImageViewTest, TheHugeFixtureDeclaresItsSizeValidly)
{
    QBuffer buffer;
    buffer.setData(imageTestHugePng());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.size(), QSize(50'000, 50'000));
    EXPECT_EQ(buffer.size(), 1024);
}

TEST(ImageViewTest, LargePicturesCarryHalvedLevelsForPainting)
{
    const std::optional<ViewerDecodedImage> decoded =
        decodeViewerImage(imageTestBytes("png", QSize(4100, 1000)), QStringLiteral("wide.png"));
    ASSERT_TRUE(decoded);
    QList<int> widths;
    for (const QImage &level : decoded->levels)
        widths << level.width();
    // The first level is the full picture and each next one halves the width, dropping the
    // remainder: 1025 / 2 gives 512.
    EXPECT_EQ(widths, (QList<int>{4100, 2050, 1025, 512}));
}

TEST(ImageViewTest, TheBodyShowsTheImageOrTheMessage)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool shown;
    };
    const Case cases[] = {{"decodable", imageTestBytes("png"), true},
                          {"damaged", QByteArray("not an image"), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageTestHost host;
        ImageView view(ViewerDocument{QStringLiteral("a.png"), c.bytes, nullptr, std::nullopt});
        QWidget page;
        page.resize(400, 300);
        QWidget *body = view.buildBody(&page, host);
        body->resize(400, 300);
        page.show();
        // Decoding may already be over here, so the placeholder is required only while the state
        // is still decoding.
        EXPECT_TRUE(body->findChild<ViewerSkeleton *>() ||
                    view.state() != ImageView::State::decoding);
        ASSERT_TRUE(
            test::processEventsUntil([&] { return view.state() != ImageView::State::decoding; }));
        QApplication::processEvents();
        EXPECT_EQ(view.state() == ImageView::State::shown, c.shown);
        EXPECT_EQ(body->findChild<QWidget *>(QStringLiteral("viewer-image")) != nullptr, c.shown);
        auto *open = body->findChild<QPushButton *>(QStringLiteral("viewer-message-open"));
        EXPECT_EQ(open != nullptr, !c.shown);
        if (open) {
            open->click();
            EXPECT_EQ(host.opens, 1);
            auto *text = body->findChild<QLabel *>(QStringLiteral("viewer-message-text"));
            EXPECT_EQ(text->text(), QStringLiteral("Could not preview this image."));
        }
    }
}

TEST(ImageViewTest, ZoomIsTheMatrixScaleWithinHalfToFive)
{
    struct Case {
        double zoom;
        double result;
    };
    // Values outside 0.5 to 5 are clamped, 1.0004 settles on 1, and 0.75 passes unchanged.
    const Case cases[] = {{10, 5}, {0.1, 0.5}, {2, 2}, {1.0004, 1}, {0.75, 0.75}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zoom);
        ImageView view(
            ViewerDocument{QStringLiteral("a.png"), QByteArray(), nullptr, std::nullopt});
        view.setBoxSize(QSizeF(400, 300));
        view.setZoom(c.zoom);
        EXPECT_NEAR(view.zoom(), c.result, 1e-9);
        EXPECT_NEAR(viewerMaxScaleOnAxis(view.transform()), c.result, 1e-9);
    }
    ImageView view(ViewerDocument{QStringLiteral("a.png"), QByteArray(), nullptr, std::nullopt});
    // Zooming keeps the centre of this box, (200, 150), as its fixed point. At zoom 2, x maps to
    // 2x − 200, so 200 stays at 200.
    view.setBoxSize(QSizeF(400, 300));
    view.setZoom(2);
    // About the box's centre: the centre stays where it was.
    EXPECT_EQ(view.transform().map(QPointF(200, 150)), QPointF(200, 150));
    EXPECT_EQ(view.minZoom(), 0.5);
    EXPECT_EQ(view.maxZoom(), 5.0);
    EXPECT_TRUE(view.supportsZoom());
    EXPECT_TRUE(view.supportsFitWidth());
    EXPECT_FALSE(view.supportsFind());
}

TEST(ImageViewTest, OneHundredPercentAndFitWidthRestoreTheFirstFit)
{
    ImageView view(ViewerDocument{QStringLiteral("a.png"), QByteArray(), nullptr, std::nullopt});
    view.setBoxSize(QSizeF(400, 300));
    view.setZoom(3);
    // Multiplying on the right applies the pan after the scale, so it moves the picture by 120 and
    // 45 box units, not three times that. Zoom 1 must then drop the pan as well as the scale.
    view.setTransform(view.transform() * QTransform::fromTranslate(-120, 45));
    view.setZoom(1);
    EXPECT_TRUE(view.transform().isIdentity());
    EXPECT_DOUBLE_EQ(view.zoom(), 1);

    view.setZoom(2.5);
    view.setTransform(view.transform() * QTransform::fromTranslate(30, 30));
    view.fitWidth();
    EXPECT_TRUE(view.transform().isIdentity());
    EXPECT_DOUBLE_EQ(view.zoom(), 1);
}

TEST(ImageViewTest, OnlyAScaleChangeOfAHundredthNotifies)
{
    struct Case {
        double scale;
        int notifications;
    };
    // The change is measured from the starting scale of 1: 1.0099 is just below the hundredth,
    // 1.01 reaches it, and 0.98 shows that shrinking counts too.
    const Case cases[] = {{1.005, 0}, {1.0099, 0}, {1.01, 1}, {0.98, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scale);
        ImageView view(
            ViewerDocument{QStringLiteral("a.png"), QByteArray(), nullptr, std::nullopt});
        QSignalSpy changes(&view, &ViewerView::changed);
        view.setTransform(QTransform::fromScale(c.scale, c.scale));
        // A pan alone never changes the zoom.
        view.setTransform(view.transform() * QTransform::fromTranslate(5, 5));
        EXPECT_EQ(changes.count(), c.notifications);
    }
}

TEST(ImageViewTest, DamagedBytesNeverCrashTheDecoder)
{
    const QList<QByteArray> seeds{imageTestBytes("png"),  imageTestBytes("jpg"),
                                  imageTestGif(),         imageTestBytes("bmp"),
                                  imageTestBytes("webp"), imageTestHugePng()};
    // A fixed seed repeats the same damage in each run of the same build, so a failure can be
    // reproduced.
    std::mt19937 random(50);
    int decoded = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = seeds[round % seeds.size()];
        const int edits = 1 + int(random() % 8);
        // A truncation at 0 can empty the array, and the check then stops before the modulo by its
        // size would divide by zero.
        for (int i = 0; i < edits && !bytes.isEmpty(); ++i) {
            const int at = int(random() % bytes.size());
            switch (random() % 3) {
            case 0:
                bytes[at] = char(random());
                break;
            case 1:
                bytes.truncate(at);
                break;
            default:
                bytes.insert(at, QByteArray(int(random() % 16), char(random())));
            }
        }
        // With six seeds the round's parity matches the seed's index, so PNG, GIF and WebP are
        // always named x.png and the other three x.heic.
        const std::optional<ViewerDecodedImage> image = decodeViewerImage(
            bytes, round % 2 ? QStringLiteral("x.heic") : QStringLiteral("x.png"));
        if (image) {
            ++decoded;
            // Either outcome is accepted, but a decoded image must keep to the pixel limit. The
            // product is taken in 64 bits, since 50,000 × 50,000 = 2,500,000,000 does not fit a
            // 32-bit int.
            EXPECT_LE(std::int64_t(image->size().width()) * image->size().height(),
                      kViewerImageMaxPixels);
        }
    }
    SUCCEED() << decoded << " of the damaged images still decoded";
}

} // namespace
} // namespace orvo
