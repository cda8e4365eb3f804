#pragma once

#include <cstddef>
#include <vector>

namespace orvo {

// Offsets of rows of varying heights: a Fenwick tree over the heights, so a lazily laid-out list
// refines one row's estimated height and finds the row at an offset in logarithmic time.
class RowExtents {
public:
    void reset(std::vector<double> heights);
    void setHeight(int row, double height);
    double height(int row) const { return m_heights[size_t(row)]; }
    double offsetOf(int row) const; // the sum of the heights before `row`
    double total() const { return offsetOf(int(m_heights.size())); }
    int rowAt(double offset) const; // the row that holds `offset`, clamped
    int size() const { return int(m_heights.size()); }

private:
    std::vector<double> m_heights;
    std::vector<double> m_tree;
};

} // namespace orvo
