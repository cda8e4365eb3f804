#pragma once

#include "services/viewer/word/word_document.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Pictures of Word (and slide) packages: which parts may be read as pictures, what a picture's
// bytes are and how large, and the inline a drawing becomes. Pictures are never decoded here;
// only their headers are read.
//
//   if (const std::optional<WordImageInfo> info = sniffWordImage(bytes))
//       use(info->width, info->height);
namespace orvo {

enum class WordImageFormat { png, gif, bmp, jpeg };

struct WordImageInfo {
    WordImageFormat format = WordImageFormat::png;
    int width = 0; // pixels, greater than 0
    int height = 0;

    bool operator==(const WordImageInfo &) const = default;
};

// The format and pixel size of a PNG, GIF, BMP or JPEG picture, else none.
std::optional<WordImageInfo> sniffWordImage(const QByteArray &bytes);

// A part in a "media" folder with a picture extension, never a forbidden one.
bool isWordImagePart(const QString &name);
// A part in a "charts" folder ending in ".xml", never a forbidden one.
bool isWordChartPart(const QString &name);

// The picture when its bytes are a readable picture within the caps, else an "Image"
// placeholder of the drawing's size. The bytes are shared, not copied.
WordInline wordImageInline(const std::optional<QByteArray> &bytes, const QString &description,
                           double width, double height);

} // namespace orvo
