/*
 * Checks the shared functions that turn JSON values from a server reply into objects, instants and
 * matched text. A bad value leads to one of two outcomes depending on the reader: an exception
 * whose sentence names the item being read, or an empty optional that leaves the decision to the
 * caller. The tables put values on both sides of each limit, and the JSON text of a failing value
 * is printed with the assertion.
 */
#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/reply_readers.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

TEST(ReplyReaders, MemoryObjectAndTimestamp)
{
    const QString invalidNote = QStringLiteral("The Orvo server returned invalid memory note.");
    EXPECT_EQ(reply::memoryObject(parsed(R"({"a":1})"), QStringLiteral("memory note")),
              parsed(R"({"a":1})"));
    EXPECT_EQ(
        localFailure([&] { reply::memoryObject(Json::array(), QStringLiteral("memory note")); }),
        invalidNote);

    struct Case {
        Json value;
        std::optional<Instant> expected; // none: fails
    };
    // Numbers are seconds and become milliseconds: 1.5 gives 1500, and -0.0005 is -0.5 ms, which
    // rounds to -1. Text is read as a date with its offset applied, so 03:04:05.250+01:00 is
    // 02:04:05.250 in UTC. A number too large for an instant fails like any other bad value.
    const Case cases[] = {
        {1.5, Instant::fromMillis(1500, true)},
        {-0.0005, Instant::fromMillis(-1, true)}, // halves away from zero
        {1'700'000'000, Instant::fromMillis(1'700'000'000'000LL, true)},
        {"2024-01-02T03:04:05Z", Instant::fromMillis(1'704'164'645'000LL, true)},
        {"2024-01-02 03:04:05.250+01:00", Instant::fromMillis(1'704'161'045'250LL, true)},
        {"20240102T030405Z", Instant::fromMillis(1'704'164'645'000LL, true)},
        {nullptr, std::nullopt},
        {"yesterday", std::nullopt},
        {true, std::nullopt},
        {1e300, std::nullopt},
    };
    for (const Case &c : cases) {
        if (c.expected) {
            EXPECT_EQ(reply::memoryTimestamp(c.value, QStringLiteral("memory note")), *c.expected)
                << c.value.dump();
        } else {
            EXPECT_EQ(localFailure(
                          [&] { reply::memoryTimestamp(c.value, QStringLiteral("memory note")); }),
                      invalidNote)
                << c.value.dump();
        }
    }
    // Text without an offset is accepted but not marked as UTC, so its moment depends on the
    // machine's time zone. Only the flag is checked for that reason.
    const Instant local = reply::memoryTimestamp(Json("2024-01-02T03:04:05"), QStringLiteral("x"));
    EXPECT_FALSE(local.isUtc());
}

TEST(ReplyReaders, ObjectSecondsAndActivityTimestamp)
{
    EXPECT_EQ(localFailure([] { reply::object(Json(3), QStringLiteral("alert setting")); }),
              QStringLiteral("The Orvo server returned an invalid alert setting."));
    // Null means that no time was given and yields none, while a value of the wrong type is an
    // error.
    EXPECT_EQ(reply::seconds(Json()), std::nullopt);
    EXPECT_EQ(reply::seconds(Json(2.5)), Instant::fromMillis(2500, true));
    EXPECT_EQ(localFailure([] { reply::seconds(Json("2")); }),
              QStringLiteral("The Orvo server returned an invalid repeating task."));

    struct Case {
        Json value;
        std::optional<Instant> expected;
    };
    // The limit is inclusive on both sides of zero, and one second more gives none. This reader
    // does not throw, not even for null or text.
    const Case cases[] = {
        {0, Instant::fromMillis(0, true)},
        {8'640'000'000'000LL, Instant::fromMillis(8'640'000'000'000'000LL, true)},
        {-8'640'000'000'000LL, Instant::fromMillis(-8'640'000'000'000'000LL, true)},
        {8'640'000'000'001LL, std::nullopt},
        {1e300, std::nullopt},
        {"1", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reply::activityTimestamp(c.value), c.expected) << c.value.dump();
}

TEST(ReplyReaders, DateAndTimePatterns)
{
    EXPECT_TRUE(fullMatch(reply::datePattern(), QStringLiteral("2024-13-40"))); // shape only
    EXPECT_FALSE(fullMatch(reply::datePattern(), QStringLiteral("2024-1-01")));
    const char *times[] = {"00:00", "23:59"};
    for (const char *time : times)
        EXPECT_TRUE(fullMatch(reply::timePattern(), QString::fromUtf8(time))) << time;
    // An hour needs two digits and ends at 23. The last entry makes sure that a trailing newline
    // is not overlooked by the end of the pattern.
    const char *badTimes[] = {"24:00", "9:30", "12:60", "12:30\n"};
    for (const char *time : badTimes)
        EXPECT_FALSE(fullMatch(reply::timePattern(), QString::fromUtf8(time))) << time;
}

} // namespace
} // namespace orvo
