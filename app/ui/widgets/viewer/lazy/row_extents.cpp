/*
 * Keeps row heights in a binary indexed tree, so that changing a height, summing the rows above
 * one and finding the row at an offset each take logarithmic time.
 */
#include "ui/widgets/viewer/lazy/row_extents.h"

#include <algorithm>

namespace orvo {

void RowExtents::reset(std::vector<double> heights)
{
    m_heights = std::move(heights);
    m_tree.assign(m_heights.size() + 1, 0);
    for (size_t i = 0; i < m_heights.size(); ++i) {
        m_tree[i + 1] += m_heights[i];
        // n & (~n + 1) is the lowest set bit of n, so entry 6 passes its sum on to entry 8.
        const size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent < m_tree.size())
            m_tree[parent] += m_tree[i + 1];
    }
}

// The row must exist; it is not checked.
void RowExtents::setHeight(int row, double height)
{
    const double delta = height - m_heights[size_t(row)];
    if (delta == 0)
        return;
    m_heights[size_t(row)] = height;
    for (size_t i = size_t(row) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

double RowExtents::offsetOf(int row) const
{
    double sum = 0;
    for (size_t i = size_t(std::clamp(row, 0, size())); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

int RowExtents::rowAt(double offset) const
{
    // Descends the tree for the last row whose start is at or before `offset`.
    size_t position = 0;
    size_t step = 1;
    while (step * 2 < m_tree.size())
        step *= 2;
    double remaining = offset;
    for (; step > 0; step /= 2) {
        const size_t next = position + step;
        if (next < m_tree.size() && m_tree[next] <= remaining) {
            position = next;
            remaining -= m_tree[next];
        }
    }
    // Heights 10, 20, 30 put offset 29 in row 1 and 30 in row 2. Past the end gives the last row,
    // an empty list 0.
    return std::clamp(int(position), 0, std::max(0, size() - 1));
}

} // namespace orvo
