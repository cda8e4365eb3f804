/*
 * Turns the bytes of a picture into a full-size image and a chain of halvings for painting at
 * small scales. decodeViewerImage sends the bytes to libheif or to Qt, brings the result to a
 * 32-bit format that can be averaged channel by channel, then halves the last level until it is
 * small enough. Both decoders compare the announced size with the pixel cap before decoding and
 * answer every failure with a null image, which becomes an empty result. The table of libheif
 * functions is the state shared between calls, filled once on first need.
 */
#include "ui/widgets/viewer/image_view.h"

#include <QBuffer>
#include <QImageReader>

#include <QDebug>

#include <libheif/heif.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

// The image view's decoder, apart from its widgets so that the fuzz target can build it alone.
namespace orvo {

namespace {

// Halving goes on while the longer side is above twice this value, so the last level of a larger
// picture has a longer side of 512 to 1024 pixels.
constexpr int kViewerImageSmallestLevel = 512;

// libheif and the codecs it links (x265, aom, dav1d, de265: six libraries) are opened with the
// first HEIC image instead of at every start of the program.
static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "the library is opened by the soname of 1.x");
constexpr char kHeifLibrary[] = "libheif.so.1";

// The types come from the header through decltype, which does not evaluate its operand, so the
// pointers keep the declared signatures without making the program link to the library.
struct HeifFunctions {
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_read_from_memory_without_copy) readFromMemory = nullptr;
    decltype(&heif_context_get_primary_image_handle) primaryImageHandle = nullptr;
    decltype(&heif_image_handle_get_width) handleWidth = nullptr;
    decltype(&heif_image_handle_get_height) handleHeight = nullptr;
    decltype(&heif_image_handle_release) handleRelease = nullptr;
    decltype(&heif_decode_image) decodeImage = nullptr;
    decltype(&heif_image_get_plane_readonly) planeReadonly = nullptr;
    decltype(&heif_image_get_width) imageWidth = nullptr;
    decltype(&heif_image_get_height) imageHeight = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
};

// The functions, or none when the library cannot be opened (said once in the log); HEIC images
// then do not decode, as unreadable bytes do not.
const HeifFunctions *heifFunctions()
{
    // A function-local static is initialised once even when several workers arrive together. A
    // failure is kept too, so the library is not tried again in this run.
    static const std::optional<HeifFunctions> functions = []() -> std::optional<HeifFunctions> {
        // RTLD_NOW resolves the library's own dependencies here, so a missing symbol fails the
        // opening and not a later decode. The handle stays open because the pointers are used
        // until the program ends.
        void *library = dlopen(kHeifLibrary, RTLD_NOW | RTLD_LOCAL);
        bool complete = library != nullptr;
        HeifFunctions found;
        // The field arrives by reference, so the reference has to be stripped from its type before
        // the cast. One missing function makes the whole table unusable.
        const auto bind = [&](auto &function, const char *name) {
            // Without a library there is nothing to look up, and skipping dlsym keeps the message
            // of the failed dlopen for dlerror below.
            if (!library)
                return;
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            complete = complete && function;
        };
        bind(found.contextAlloc, "heif_context_alloc");
        bind(found.contextFree, "heif_context_free");
        bind(found.readFromMemory, "heif_context_read_from_memory_without_copy");
        bind(found.primaryImageHandle, "heif_context_get_primary_image_handle");
        bind(found.handleWidth, "heif_image_handle_get_width");
        bind(found.handleHeight, "heif_image_handle_get_height");
        bind(found.handleRelease, "heif_image_handle_release");
        bind(found.decodeImage, "heif_decode_image");
        bind(found.planeReadonly, "heif_image_get_plane_readonly");
        bind(found.imageWidth, "heif_image_get_width");
        bind(found.imageHeight, "heif_image_get_height");
        bind(found.imageRelease, "heif_image_release");
        if (!complete) {
            const char *error = dlerror();
            qWarning().noquote() << QStringLiteral("HEIC images cannot be shown: %1 could not be "
                                                   "opened (%2).")
                                        .arg(QString::fromLatin1(kHeifLibrary),
                                             QString::fromLocal8Bit(error ? error
                                                                          : "a function "
                                                                            "is missing"));
            return std::nullopt;
        }
        return found;
    }();
    // Points into the static, so it stays valid for every later call and is not the caller's to
    // free.
    return functions ? &*functions : nullptr;
}

// The steps are nested so that any failure falls through to the releases at the end with `result`
// still null.
QImage decodeViewerHeif(const QByteArray &bytes, std::int64_t maxPixels)
{
    const HeifFunctions *heif = heifFunctions();
    if (!heif)
        return {};
    heif_context *context = heif->contextAlloc();
    if (!context)
        return {};
    QImage result;
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    // The context reads straight from `bytes` without a copy, so the bytes must outlive it; it is
    // freed before this function returns.
    if (heif->readFromMemory(context, bytes.constData(), size_t(bytes.size()), nullptr).code ==
            heif_error_Ok &&
        heif->primaryImageHandle(context, &handle).code == heif_error_Ok) {
        const int width = heif->handleWidth(handle);
        const int height = heif->handleHeight(handle);
        // The product is taken in 64 bits: 50000 × 50000 would overflow an int. Testing before
        // decodeImage means that a picture over the cap costs no pixel memory.
        if (width > 0 && height > 0 && std::int64_t(width) * height <= maxPixels &&
            heif->decodeImage(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                              nullptr)
                    .code == heif_error_Ok) {
            int stride = 0;
            const uint8_t *data = heif->planeReadonly(image, heif_channel_interleaved, &stride);
            // The copy below follows the decoded plane's own size, since that is the memory being
            // read.
            const int w = heif->imageWidth(image, heif_channel_interleaved);
            const int h = heif->imageHeight(image, heif_channel_interleaved);
            if (data && w > 0 && h > 0) {
                QImage frame(w, h, QImage::Format_RGBA8888);
                if (!frame.isNull()) {
                    // Rows are copied one by one because the plane's stride may be longer than the
                    // w * 4 bytes of pixels in a row.
                    for (int y = 0; y < h; ++y)
                        std::memcpy(frame.scanLine(y), data + std::size_t(y) * stride,
                                    std::size_t(w) * 4);
                    result = std::move(frame);
                }
            }
        }
    }
    // The pixels are already copied into `result`, so nothing returned refers to libheif's memory.
    // A pointer is still null when its step was not reached.
    if (image)
        heif->imageRelease(image);
    if (handle)
        heif->handleRelease(handle);
    heif->contextFree(context);
    return result;
}

QImage decodeViewerQtImage(const QByteArray &bytes, std::int64_t maxPixels)
{
    // Declared before the reader, which keeps a pointer to it, so that it is destroyed after the
    // reader. The data must be set before the buffer is opened.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Read from the header, without decoding pixels. Turning the picture by its orientation may
    // swap the sides but leaves their product, so the cap holds either way.
    const QSize size = reader.size();
    if (!size.isValid() || std::int64_t(size.width()) * size.height() > maxPixels)
        return {};
    QImage image;
    // One read gives one frame, so an animated gif shows its first.
    if (!reader.read(&image))
        return {};
    return image;
}

// Half the size by averaging each 2 × 2 block, two channels at a time in 16-bit lanes: the
// levels only serve painting at small scales, where this box filter matches a smooth rescale at a
// fraction of its cost. Takes RGB32 or premultiplied ARGB32, where a plain average is right.
QImage halveViewerImage(const QImage &source)
{
    // A side of one pixel stays one. An odd side loses its last row or column: 1025 becomes 512
    // and reads columns 0 to 1023.
    const int width = std::max(1, source.width() / 2);
    const int height = std::max(1, source.height() / 2);
    QImage half(width, height, source.format());
    // A side below 2 has no second row or column for the block, so such a strip goes through Qt's
    // scaling.
    if (half.isNull() || source.width() < 2 || source.height() < 2)
        return source.scaled(width, height);
    for (int y = 0; y < height; ++y) {
        const auto *top = reinterpret_cast<const quint32 *>(source.constScanLine(2 * y));
        const auto *bottom = reinterpret_cast<const quint32 *>(source.constScanLine(2 * y + 1));
        auto *out = reinterpret_cast<quint32 *>(half.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x],
                          d = bottom[2 * x + 1];
            // Each lane sums four bytes plus 2 for rounding, at most 4 × 255 + 2 = 1022, so
            // nothing carries into its neighbour. The bytes 1, 2, 2, 2 give 9, and 9 >> 2 is 2.
            const quint32 low = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) +
                                (d & 0x00FF00FFu) + 0x00020002u;
            const quint32 high = ((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) +
                                 ((c >> 8) & 0x00FF00FFu) + ((d >> 8) & 0x00FF00FFu) + 0x00020002u;
            // The shift pushes low bits of the upper lane into the lower one; the masks remove
            // them. An opaque alpha stays 255, as 1022 >> 2 is 255.
            out[x] = ((low >> 2) & 0x00FF00FFu) | (((high >> 2) & 0x00FF00FFu) << 8);
        }
    }
    return half;
}

// The name decides first, in any letter case. Otherwise the "ftyp" box type at byte 4 and the
// brand at byte 8 do, hence the minimum of 12 bytes.
bool viewerImageIsHeic(const QString &filename, const QByteArray &bytes)
{
    if (filename.toLower().endsWith(u".heic"))
        return true;
    return bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp" &&
           (bytes.mid(8, 4) == "heic" || bytes.mid(8, 4) == "heix" || bytes.mid(8, 4) == "mif1");
}

} // namespace

std::optional<ViewerDecodedImage> decodeViewerImage(const QByteArray &bytes,
                                                    const QString &filename, std::int64_t maxPixels)
{
    // Qt's own ceiling on one image's memory, above the pixel cap's need for a 4-byte pixel.
    static const bool limited = [] {
        // Works out as 400,000,000 / 1,048,576 = 381, plus 16, so 397 MB. The setting is global to
        // QImageReader and does not follow `maxPixels`.
        QImageReader::setAllocationLimit(int(kViewerImageMaxPixels * 4 / (1024 * 1024)) + 16);
        return true;
    }();
    Q_UNUSED(limited)
    QImage image = viewerImageIsHeic(filename, bytes) ? decodeViewerHeif(bytes, maxPixels)
                                                      : decodeViewerQtImage(bytes, maxPixels);
    if (image.isNull())
        return std::nullopt;
    // The halving needs one of these two formats. libheif's RGBA frame has an alpha channel and so
    // becomes premultiplied.
    if (image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    ViewerDecodedImage decoded;
    decoded.levels.push_back(std::move(image));
    // A picture of 4000 × 3000 gets levels of 2000 × 1500 and 1000 × 750, then stops; one of 1024
    // × 768 keeps only its full level.
    while (std::max(decoded.levels.back().width(), decoded.levels.back().height()) >
           2 * kViewerImageSmallestLevel)
        decoded.levels.push_back(halveViewerImage(decoded.levels.back()));
    return decoded;
}

} // namespace orvo
