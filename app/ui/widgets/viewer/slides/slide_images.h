#pragma once

#include "services/viewer/slides/slide_document.h"
#include "ui/widgets/viewer/word/word_spans.h"

#include <QSize>

#include <optional>
#include <vector>

// The sizes at which a slide's pictures are decoded: never larger than shown, snapped to a few
// long sides so decoded images are shared between zoom levels and views, and within one pixel
// budget per slide. The pictures themselves live in the Word view's bounded image cache.
//
//   const auto plan = slideDecodePlan(requests, kSlideDecodeLimit);
//   if (plan[i]) cache.image(slideSizedProvider(*picture->image, *plan[i]));
namespace orvo {

inline constexpr int kSlideDecodeBuckets[] = {256, 512, 1024, 2048, 4096};
inline constexpr int kSlideDecodeLimit = 4096;
inline constexpr int kSlideThumbnailDecodeLimit = 256;
inline constexpr double kSlidePixelBudget = 67108864.0; // 2^26 decoded pixels on one slide

QSize slideImageDecodeSize(int pixelWidth, int pixelHeight, double target, bool roundDown = false,
                           int maxLongSide = kSlideDecodeLimit);

// One picture to decode and the long side, in physical pixels, at which it is shown.
struct SlideDecodeRequest {
    SlideImageHandle image;
    double target = 0;
};

// A decode size per request, entry for entry; none where nothing is asked or the budget leaves
// the picture out.
std::vector<std::optional<QSize>>
slideDecodePlan(const std::vector<std::optional<SlideDecodeRequest>> &requests, int limit);

// The cache's source of the picture decoded within `size`: the same bytes object at the same
// size is one entry.
WordImageSource slideSizedProvider(const SlideImage &image, QSize size);

} // namespace orvo
