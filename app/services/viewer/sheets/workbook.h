#pragma once

#include <QString>

#include <cstdint>

// Text utilities of the workbook model that other readers share.
namespace orvo {

// The decimal text of `n` with "," between groups of three digits from the right and "-" in
// front when negative: -1234567 gives "-1,234,567".
QString groupThousands(std::int64_t n);

} // namespace orvo
