#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The geometry of the Word page list: one item per laid-out page plus one for the page in
// progress, each with a 24 px gap above it, found by prefix sums in logarithmic time.
//
//   WordPageExtents extents;
//   extents.add(1056);
//   const int first = extents.indexAt(scrollOffset, zoom);
namespace orvo {

class WordPageExtents {
public:
    static constexpr double gap = 24;

    WordPageExtents();

    // Appends one page height (px at zoom 1).
    void add(double height);
    void setTrailing(std::optional<double> height);
    std::optional<double> trailing() const { return m_trailing; }
    int count() const { return m_count; }
    int itemCount() const { return m_count + (m_trailing ? 1 : 0); }
    std::int64_t version() const { return m_version; }
    std::size_t capacity() const { return m_prefix.size(); }
    double prefix(int k) const { return m_prefix[std::size_t(k)]; }

    // Throws std::out_of_range naming "index" outside 0 .. itemCount() - 1.
    double heightOf(int index) const;
    double extentOf(int index, double zoom) const;
    // The top of item i, for i from 0 to itemCount() (the end of the list).
    double topOf(int index, double zoom) const;
    // The last item whose top is not below `offset`; 0 for an empty list.
    int indexAt(double offset, double zoom) const;
    // The last item that shows before `endOffset`; an item starting exactly there is left out.
    int maxIndexAt(double endOffset, double zoom) const;
    // The whole list's height with its 24 px foot.
    double totalHeight(double zoom) const { return topOf(itemCount(), zoom) + gap; }

private:
    std::vector<double> m_prefix; // its size is the capacity; entries 0 .. count are in use
    int m_count = 0;
    std::optional<double> m_trailing;
    std::int64_t m_version = 0;
};

} // namespace orvo
