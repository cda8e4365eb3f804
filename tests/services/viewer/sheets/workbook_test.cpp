#include "services/viewer/sheets/workbook.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvo {
namespace {

TEST(WorkbookText, GroupThousands)
{
    const struct {
        std::int64_t n;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-999, "-999"},
        {-1000, "-1,000"},
        {100000, "100,000"},
        {-1234567, "-1,234,567"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(groupThousands(c.n), QString::fromUtf8(c.text)) << c.n;
}

} // namespace
} // namespace orvo
