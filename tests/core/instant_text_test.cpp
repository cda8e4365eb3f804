#include "core/instant.h"
#include "core/instant_text.h"

#include "support/local_zone.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

// The UTF-8 reader takes a short cut for the form the account file is written in; on every text
// it must give what the pattern gives.
TEST(InstantText, ReadsUtf8AsTheIsoPatternDoes)
{
    // A zone with daylight saving, so that local times in a gap or a fold are read the same way.
    const test::PinnedLocalZone zone("Europe/Berlin");
    const char *cases[] = {
        "2023-11-14T22:13:20.123Z",
        "2023-11-14T22:13:20.123456Z",
        "2023-11-14T22:13:20.123",
        "2023-11-14T22:13:20.123456",
        "2023-03-26T02:30:00.000", // in the spring gap
        "2023-10-29T02:30:00.000", // in the autumn fold
        "1969-12-31T23:59:59.999999Z",
        "0000-01-01T00:00:00.000Z",
        "2024-02-29T00:00:00.000Z",
        "2023-02-29T00:00:00.000Z", // no such day
        "2023-13-01T00:00:00.000Z",
        "2023-00-01T00:00:00.000Z",
        "2023-11-14T24:00:00.000Z",
        "2023-11-14T23:60:00.000Z",
        "2023-11-14T23:59:60.000Z",
        "2023-11-14T22:13:20.12Z",
        "2023-11-14T22:13:20.1234Z",
        "2023-11-14T22:13:20.1234567Z",
        "2023-11-14 22:13:20.123Z",
        "2023-11-14T22:13:20,123Z",
        "2023-11-14T22:13:20.123z",
        "2023-11-14T22:13:20.123+02:00",
        "2023-11-14T22:13:20Z",
        "+2023-11-14T22:13:20.123Z",
        "2023-1a-14T22:13:20.123Z",
        "2023-11-14T22:13:20.12aZ",
        "2023-11-14T22:13:20.123ZZ",
        "2023-11-14T22:13:20.123Z\n",
        "",
        "Z",
    };
    for (const char *text : cases) {
        EXPECT_EQ(parseIso8601Utf8(text), Instant::parseIso8601(QString::fromUtf8(text))) << text;
    }
    // Digits of other scripts are no ASCII digits for either.
    const std::string arabicYear = "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa3-11-14T22:13:20.123Z";
    EXPECT_EQ(parseIso8601Utf8(arabicYear),
              Instant::parseIso8601(QString::fromStdString(arabicYear)));
}

} // namespace
} // namespace orvo
