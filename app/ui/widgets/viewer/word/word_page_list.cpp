/*
 * Answers where an item lies and which item lies at an offset, from running sums of the page
 * heights. The sums are held at zoom 1 and scaled on each query while the gap is added unscaled,
 * so a new zoom needs no rebuild. The trailing height stays outside the sums and can change
 * without touching them.
 */
#include "ui/widgets/viewer/word/word_page_list.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvo {

WordPageExtents::WordPageExtents() : m_prefix(64, 0.0) {}

void WordPageExtents::add(double height)
{
    if (std::size_t(m_count + 1) >= m_prefix.size()) {
        std::vector<double> grown(m_prefix.size() * 2, 0.0);
        std::copy(m_prefix.begin(), m_prefix.begin() + m_count + 1, grown.begin());
        m_prefix = std::move(grown);
    }
    m_prefix[std::size_t(m_count + 1)] = m_prefix[std::size_t(m_count)] + height;
    ++m_count;
    ++m_version;
}

void WordPageExtents::setTrailing(std::optional<double> height)
{
    if (height == m_trailing)
        return;
    m_trailing = height;
    ++m_version;
}

double WordPageExtents::heightOf(int index) const
{
    if (index < 0 || index >= itemCount())
        throw std::out_of_range("index " + std::to_string(index) + " is outside the page list");
    if (index < m_count)
        return m_prefix[std::size_t(index + 1)] - m_prefix[std::size_t(index)];
    return *m_trailing;
}

double WordPageExtents::extentOf(int index, double zoom) const
{
    return heightOf(index) * zoom + gap;
}

double WordPageExtents::topOf(int index, double zoom) const
{
    double sum = m_prefix[std::size_t(std::clamp(index, 0, m_count))];
    if (index > m_count && m_trailing)
        sum += *m_trailing;
    // Heights of 100 and 200 at zoom 0.5 put the end of the list at 150 + 2 * 24 = 198.
    return zoom * sum + gap * index;
}

int WordPageExtents::indexAt(double offset, double zoom) const
{
    int low = 0;
    int high = itemCount() - 1;
    while (low < high) {
        // Rounding up keeps mid above low, so `low = mid` makes progress; with 0 and 1, rounding
        // down would loop for ever.
        const int mid = (low + high + 1) / 2;
        if (std::isnan(offset) || offset < topOf(mid, zoom))
            high = mid - 1;
        else
            low = mid;
    }
    return std::max(0, low);
}

int WordPageExtents::maxIndexAt(double endOffset, double zoom) const
{
    const int r = indexAt(endOffset, zoom);
    if (r <= 0)
        return r;
    if (endOffset <= topOf(r, zoom))
        return r - 1;
    return r;
}

} // namespace orvo
