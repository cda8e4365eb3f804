#pragma once

#include "services/viewer/slides/slide_document.h"

#include <QByteArray>

// The pictures a presentation may show: only their headers are read, the bytes stay as stored.
namespace orvo {

// A PNG, GIF, BMP or JPEG of at most 20 MiB, 16,384 pixels a side and 64,000,000 pixels; null
// for anything else.
SlideImageHandle readSlideImage(const QByteArray &bytes);

} // namespace orvo
