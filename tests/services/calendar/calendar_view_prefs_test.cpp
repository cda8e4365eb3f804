/*
 * Checks view preferences that several accounts keep in one JSON file, where each member maps an
 * account key to that account's value. A save touches its own account's entry in one member and
 * replaces the file by renaming a temporary one over it. The fixture gives each test its own
 * directories and two accounts on the same file. Tests compare the parsed file, and also the
 * directory listing where temporary or set-aside files matter.
 */
#include "services/calendar/calendar_view_prefs.h"

#include "core/json.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kAlice = QStringLiteral("https://orvo.example|alice");
const QString kBob = QStringLiteral("https://orvo.example|bob");

class CalendarViewPrefsTest : public ::testing::Test {
protected:
    QString file() const { return Directories::applicationSupport() + "/calendar_view.json"; }
    void writeText(const QByteArray &text)
    {
        QDir().mkpath(Directories::applicationSupport());
        test::writeFile(file(), text);
    }
    // Text that does not parse becomes a default value, so a comparison fails instead of throwing.
    Json stored() const { return json::parse(test::readFile(file())).value_or(Json()); }
    QStringList leftovers() const
    {
        return QDir(Directories::applicationSupport()).entryList(QDir::Files, QDir::Name);
    }

    // Declared before the two accounts: members are built in this order and destroyed in reverse,
    // so the scoped directories are in place for as long as the accounts exist.
    test::ScopedAppDirectories directories;
    FileCalendarViewPrefs alice{kAlice};
    FileCalendarViewPrefs bob{kBob};
};

TEST_F(CalendarViewPrefsTest, AMissingFileReadsAsEmpty)
{
    EXPECT_TRUE(test::await(alice.hiddenCalendars()).isEmpty());
    EXPECT_TRUE(test::await(alice.recentTimeZones()).isEmpty());
    EXPECT_EQ(test::await(alice.hourHeight()), std::nullopt);
    // Blanks and line breaks around the address are trimmed; otherwise the same account would end
    // up with two keys and lose sight of its settings.
    EXPECT_EQ(FileCalendarViewPrefs::accountKeyFor(QStringLiteral("  https://orvo.example \n"),
                                                   QStringLiteral("alice")),
              kAlice);
}

TEST_F(CalendarViewPrefsTest, AccountsAndMembersDoNotDisturbEachOther)
{
    test::await(bob.setHourHeight(64));
    test::await(bob.setHiddenCalendars({QStringLiteral("c2/x")}));
    // A set has no order of its own, and JSON arrays compare in order. The ids must therefore be
    // stored sorted: conn-a/a, conn-a/z, conn-b/cal.
    test::await(alice.setHiddenCalendars(
        {QStringLiteral("conn-b/cal"), QStringLiteral("conn-a/z"), QStringLiteral("conn-a/a")}));
    EXPECT_EQ(stored(), Json::parse(R"({
        "hour_height": {"https://orvo.example|bob": 64.0},
        "hidden": {"https://orvo.example|bob": ["c2/x"],
                   "https://orvo.example|alice": ["conn-a/a", "conn-a/z", "conn-b/cal"]}})"));
    EXPECT_EQ(test::await(bob.hiddenCalendars()), QSet<QString>{QStringLiteral("c2/x")});

    // An empty set removes the account's entry rather than storing an empty array, and the other
    // account's entry stays.
    test::await(alice.setHiddenCalendars({}));
    EXPECT_EQ(stored()["hidden"], Json::parse(R"({"https://orvo.example|bob": ["c2/x"]})"));
    EXPECT_TRUE(test::await(alice.hiddenCalendars()).isEmpty());
}

TEST_F(CalendarViewPrefsTest, RecentZonesKeepFive)
{
    const QStringList seven = {"Europe/Berlin", "Asia/Tokyo",      "Etc/UTC",     "America/Chicago",
                               "Africa/Lagos",  "Australia/Perth", "Europe/Paris"};
    test::await(alice.setRecentTimeZones(seven));
    EXPECT_EQ(test::await(alice.recentTimeZones()), seven.mid(0, 5));
    // The file holds five as well, so the cut is made on saving and not just on reading.
    EXPECT_EQ(stored()["recent_time_zones"][kAlice.toStdString()].size(), 5u);

    // Written by hand to test reading alone. The number 1 is skipped before the entries are
    // counted, so a to e fill the five places and f and g fall away. A height stored as the text
    // "48" counts as not set, while the integer 40 reads as 40.0.
    writeText(R"({"recent_time_zones": {"https://orvo.example|alice":
        ["a", 1, "b", "c", "d", "e", "f", "g"]}, "hour_height":
        {"https://orvo.example|alice": "48", "https://orvo.example|bob": 40}})");
    EXPECT_EQ(test::await(alice.recentTimeZones()), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(test::await(alice.hourHeight()), std::nullopt);
    EXPECT_EQ(test::await(bob.hourHeight()), 40.0);
}

TEST_F(CalendarViewPrefsTest, AnUnreadableFileIsKeptAsideAndReplaced)
{
    // The first row is valid JSON, yet it is handled like the broken ones because the top level
    // has to be an object.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"array", "[1, 2]"},
        {"bad json", "{\"hidden\": "},
        {"bad utf-8", "{\"hidden\": \"\xff\"}"},
        {"too deep", QByteArray(300, '[') + QByteArray(300, ']')},
    };
    for (const auto &row : cases) {
        // Each row starts without the directory; a file set aside by an earlier row would break
        // the count of two below.
        QDir(Directories::applicationSupport()).removeRecursively();
        writeText(row.bytes);
        EXPECT_TRUE(test::await(alice.hiddenCalendars()).isEmpty()) << row.name;
        test::await(alice.setHourHeight(72.5));
        EXPECT_EQ(stored(), Json::parse(R"({"hour_height": {"https://orvo.example|alice": 72.5}})"))
            << row.name;
        // Sorted by name, the new file comes first and the set-aside one second, since its name is
        // the same with a suffix.
        const QStringList names = leftovers();
        ASSERT_EQ(names.size(), 2) << row.name;
        EXPECT_TRUE(names[1].startsWith("calendar_view.json.corrupt-")) << row.name;
        EXPECT_EQ(test::readFile(Directories::applicationSupport() + u'/' + names[1]), row.bytes);
    }
}

TEST_F(CalendarViewPrefsTest, SavesRunInCallOrderAcrossInstances)
{
    FileCalendarViewPrefs second{kAlice};
    // All three saves are started before one is awaited, and the middle one goes through another
    // instance. The order thus has to hold across objects that share the file, or 50 could
    // overwrite 60.
    auto first = alice.setHourHeight(40);
    auto middle = second.setHourHeight(50);
    auto last = alice.setHourHeight(60);
    test::await(std::move(first));
    test::await(std::move(middle));
    test::await(std::move(last));
    EXPECT_EQ(test::await(alice.hourHeight()), 60.0);
    EXPECT_EQ(leftovers(), QStringList{"calendar_view.json"});
}

TEST_F(CalendarViewPrefsTest, AFailedWriteLeavesTheOldFile)
{
    auto faults = std::make_shared<FaultInjectingFileSystem>();
    FileCalendarViewPrefs failing{kAlice, {}, faults};
    test::await(failing.setHourHeight(48));
    // By the rename the new content is already in a temporary file. The old value 48 must survive
    // and the temporary file must be gone.
    faults->failAt(FileOperation::rename, 1);
    EXPECT_THROW(test::await(failing.setHourHeight(96)), FileSystemError);
    EXPECT_EQ(test::await(failing.hourHeight()), 48.0);
    EXPECT_EQ(leftovers(), QStringList{"calendar_view.json"});

    // Now the failure comes one step earlier, while writing, and again nothing may be left behind.
    faults->failAt(FileOperation::write, 1);
    EXPECT_THROW(test::await(failing.setHourHeight(96)), FileSystemError);
    EXPECT_EQ(leftovers(), QStringList{"calendar_view.json"});
    // A failed save does not stop the next one.
    test::await(failing.setHourHeight(100));
    EXPECT_EQ(test::await(failing.hourHeight()), 100.0);

    // An error thrown while looking up the directory reaches whoever awaits the save.
    FileCalendarViewPrefs noDirectory{
        kAlice, []() -> QString { throw FileSystemError(QStringLiteral("No directory."), 0); }};
    EXPECT_THROW(test::await(noDirectory.setHourHeight(50)), FileSystemError);
}

TEST_F(CalendarViewPrefsTest, TemporaryFilesAreNamedByProcessAndCounter)
{
    auto faults = std::make_shared<FaultInjectingFileSystem>();
    FileCalendarViewPrefs logged{kAlice, {}, faults};
    test::await(logged.setHourHeight(48));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QString renamed;
    // A log line holds the operation, the source and the target. For process 4321 it would begin
    // with "rename calendar_view.json.4321." and end with ".tmp calendar_view.json". The process
    // id keeps two running programs from writing to the same temporary file.
    for (const QString &line : faults->log()) {
        if (line.startsWith("rename "))
            renamed = line;
    }
    EXPECT_TRUE(renamed.startsWith("rename calendar_view.json." + pid + "."));
    EXPECT_TRUE(renamed.endsWith(".tmp calendar_view.json"));
}

} // namespace
} // namespace orvo
