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

struct InstantTextZone {
    const char *name;
    std::int64_t changeMillis; // a change of offset in that zone, UTC
};
const InstantTextZone kInstantTextZones[] = {
    {"Europe/Berlin", 1'679'792'400'000LL},       // 2023-03-26T01:00:00Z, +1 h to +2 h
    {"Australia/Lord_Howe", 1'680'361'200'000LL}, // 2023-04-01T15:00:00Z, half an hour back
    {"America/St_Johns", 1'699'158'600'000LL},    // 2023-11-05T04:30:00Z, -2:30 to -3:30
};

// One writer reused across many instants (as for one file) writes what toIso8601 writes, also on
// both sides of a change of offset and when the instants jump back and forth.
TEST(InstantText, OneWriterForManyInstantsWritesWhatToIso8601Writes)
{
    for (const InstantTextZone &zone : kInstantTextZones) {
        const test::PinnedLocalZone pinned(zone.name);
        Iso8601Writer writer;
        QByteArray written;
        QByteArray expected;
        std::int64_t step = 0;
        for (std::int64_t offset = -3'600'000; offset <= 3'600'000; offset += 61'001 + step) {
            step = (step + 7'919) % 400'000;
            for (const std::int64_t millis :
                 {zone.changeMillis + offset, zone.changeMillis - offset / 2, zone.changeMillis}) {
                for (const bool utc : {false, true}) {
                    const Instant instant = Instant::fromMicros(millis * 1000 + offset % 997, utc);
                    writer.append(written, instant);
                    written += '\n';
                    expected += instant.toIso8601().toLatin1() + '\n';
                }
            }
        }
        EXPECT_EQ(written, expected) << zone.name;
    }
}

// One reader reused across the texts of a file reads what the pattern reads, also for local times
// in the gap and the fold around a change of offset.
TEST(InstantText, OneReaderForManyTextsReadsWhatThePatternReads)
{
    for (const InstantTextZone &zone : kInstantTextZones) {
        const test::PinnedLocalZone pinned(zone.name);
        Iso8601Reader reader;
        for (std::int64_t offset = -14 * 3'600'000LL; offset <= 14 * 3'600'000LL;
             offset += 61'001) {
            // Wall-clock readings of a day either side of the change, with and without "Z".
            QString text =
                Instant::fromMicros((zone.changeMillis + offset) * 1000 + 7, true).toIso8601();
            for (const QString &stored : {text, text.chopped(1)}) {
                const QByteArray utf8 = stored.toUtf8();
                EXPECT_EQ(reader.parse(std::string_view(utf8.constData(), utf8.size())),
                          Instant::parseIso8601(stored))
                    << zone.name << " " << utf8.constData();
            }
        }
    }
}

} // namespace
} // namespace orvo
