#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace orvo::design {

// The heights a wrapping widget gave for the last few widths it was asked about. One layout asks
// such a widget at its column's width and at the column's narrowest in turn, at each level of the
// nesting, and measuring the text again for each question is most of a layout's cost.
class KeptHeights {
public:
    std::optional<int> at(int width) const
    {
        for (const Kept &kept : m_kept)
            if (kept.known && kept.width == width)
                return kept.height;
        return std::nullopt;
    }
    void keep(int width, int height)
    {
        m_kept[m_next] = {width, height, true};
        m_next = (m_next + 1) % m_kept.size();
    }
    void forget() { m_kept.fill({}); }

private:
    struct Kept {
        int width = 0;
        int height = 0;
        bool known = false;
    };
    std::array<Kept, 4> m_kept{};
    std::size_t m_next = 0;
};

} // namespace orvo::design
