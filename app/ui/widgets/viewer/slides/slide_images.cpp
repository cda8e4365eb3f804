/*
 * Chooses the pixel size at which each picture of a slide is decoded. slideDecodePlan sizes the
 * requests at their own targets first and adds up the pixels of the distinct results. If the sum
 * exceeds the budget, it sizes them again with smaller targets and admits them in order while they
 * fit. Both passes go through slidePlanSizes, so entry i of a plan belongs to request i.
 */
#include "ui/widgets/viewer/slides/slide_images.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace orvo {

QSize slideImageDecodeSize(int pixelWidth, int pixelHeight, double target, bool roundDown,
                           int maxLongSide)
{
    // A NaN target, or one beyond the buckets in the direction of rounding, keeps this start
    // value. A target of 700 gives 1024 when rounding up and 512 when rounding down.
    int bucket = roundDown ? kSlideDecodeBuckets[0] : kSlideDecodeLimit;
    if (!std::isnan(target)) {
        if (roundDown) {
            for (const int size : kSlideDecodeBuckets)
                if (size <= target)
                    bucket = size;
        } else {
            for (const int size : kSlideDecodeBuckets)
                if (size >= target) {
                    bucket = size;
                    break;
                }
        }
    }
    const int cap = std::min({maxLongSide, kSlideDecodeLimit, bucket});
    if (pixelWidth < 1 || pixelHeight < 1)
        return {cap, cap};
    const double longest = std::max(pixelWidth, pixelHeight);
    // The factor is at most 1, so a picture is not enlarged: 3000 × 1500 at a cap of 1024 becomes
    // 1024 × 512, while 200 × 100 keeps its size.
    const double factor = std::min(longest, double(cap)) / longest;
    const auto side = [factor](int value) {
        return std::max(1, int(std::round(value * factor))); // std::round takes halves away
    };
    return {side(pixelWidth), side(pixelHeight)};
}

namespace {

using SlideDecodeTriple = std::tuple<const char *, int, int>;

std::vector<std::optional<QSize>>
slidePlanSizes(const std::vector<std::optional<SlideDecodeRequest>> &requests, double factor,
               bool roundDown, int limit)
{
    std::vector<std::optional<QSize>> sizes;
    sizes.reserve(requests.size());
    for (const std::optional<SlideDecodeRequest> &request : requests) {
        if (!request || !request->image) {
            sizes.emplace_back();
            continue;
        }
        sizes.emplace_back(slideImageDecodeSize(request->image->pixelWidth,
                                                request->image->pixelHeight,
                                                request->target * factor, roundDown, limit));
    }
    return sizes;
}

// The picture is known by its bytes object: the reader shares one per package part.
SlideDecodeTriple slideTriple(const SlideDecodeRequest &request, QSize size)
{
    return {request.image->bytes.constData(), size.width(), size.height()};
}

} // namespace

std::vector<std::optional<QSize>>
slideDecodePlan(const std::vector<std::optional<SlideDecodeRequest>> &requests, int limit)
{
    std::vector<std::optional<QSize>> first = slidePlanSizes(requests, 1.0, false, limit);
    std::set<SlideDecodeTriple> seen;
    double total = 0;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (first[i] && seen.insert(slideTriple(*requests[i], *first[i])).second)
            total += double(first[i]->width()) * first[i]->height();
    // Pixel counts grow with the square of the side, so a total of four times the budget halves
    // the targets below.
    if (total <= kSlidePixelBudget)
        return first;

    // Every target shrinks by the same factor and drops to the bucket below; what still does not
    // fit is left out in drawing order.
    std::vector<std::optional<QSize>> second =
        slidePlanSizes(requests, std::sqrt(kSlidePixelBudget / total), true, limit);
    std::set<SlideDecodeTriple> admitted;
    double sum = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!second[i])
            continue;
        const SlideDecodeTriple triple = slideTriple(*requests[i], *second[i]);
        // A repeat of an admitted picture at the same size adds no pixels and keeps its entry.
        if (admitted.count(triple))
            continue;
        const double pixels = double(second[i]->width()) * second[i]->height();
        // A picture that does not fit is skipped, but a smaller one after it may still be
        // admitted.
        if (sum + pixels <= kSlidePixelBudget) {
            admitted.insert(triple);
            sum += pixels;
        } else {
            second[i].reset();
        }
    }
    return second;
}

WordImageSource slideSizedProvider(const SlideImage &image, QSize size)
{
    return {image.bytes, size};
}

} // namespace orvo
