/*
 * Checks how an account's store keeps the sidebar width, the floating chat placements and the
 * reduced motion flag in ui-preferences.json. A typical test opens a store in temporary
 * directories, awaits a setter, then compares the getter, the bytes on disk and the number of
 * changed signals. A save writes a .tmp file and moves the previous file to .bak, so some tests
 * make one of those steps fail or hold it open. The directories are declared before the store, so
 * they are destroyed after it.
 */
#include "core/errors.h"
#include "core/json.h"
#include "services/store/ui_preferences.h"
#include "store_test_support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

using test::accountFile;
using test::openStore;
using test::readFile;
using test::writeFile;

// NaN compares false with everything, so a check that only asks whether a value is too small or
// too large would let it through. The range tests need it refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Turns the outcome of a width update into text that a table can hold: "stored", or the argument
// name and message of the refusal. Only ArgumentError is caught, so a file system failure or an
// ended session still fails the test.
QString argumentSentence(std::shared_ptr<AppStore> store, double width)
{
    try {
        test::await(store->updateSidebarWidthPreference(width));
    } catch (const ArgumentError &error) {
        return error.argumentName() + ": " + error.message();
    }
    return "stored";
}

// Same for a placement. It writes to the file surface only, which lets the offset test expect the
// computer surface to stay at its default.
QString argumentSentence(std::shared_ptr<AppStore> store, FloatingChatPreference preference)
{
    try {
        test::await(store->setFloatingChatPreference(FloatingChatSurface::file, preference));
    } catch (const ArgumentError &error) {
        return error.argumentName() + ": " + error.message();
    }
    return "stored";
}

TEST(UiPreferences, SidebarWidthRange)
{
    test::ScopedAppDirectories dirs;
    auto store = openStore();
    EXPECT_EQ(store->sidebarWidth(), 288);
    const QString refused = "width: Sidebar width is out of range";
    // Both ends of 240 to 480 are allowed, and a fraction such as 300.5 is kept without rounding.
    // The cases share one store, so their order matters: 480 is still the width during the five
    // refusals that follow it.
    const struct {
        double width;
        QString outcome;
    } cases[] = {{240, "stored"},    {480, "stored"},      {239.999, refused},
                 {480.001, refused}, {kInfinity, refused}, {-kInfinity, refused},
                 {kNaN, refused},    {300.5, "stored"}};
    for (const auto &c : cases) {
        // Taken before the attempt, because a refused width must leave the earlier one in memory.
        const double before = store->sidebarWidth();
        EXPECT_EQ(argumentSentence(store, c.width), c.outcome) << c.width;
        EXPECT_EQ(store->sidebarWidth(), c.outcome == "stored" ? c.width : before) << c.width;
    }
    // The last accepted case is what remains on disk.
    EXPECT_EQ(readFile(accountFile("ui-preferences.json")), R"({"sidebarWidth":300.5})");
}

TEST(UiPreferences, FloatingChatOffsetRange)
{
    test::ScopedAppDirectories dirs;
    auto store = openStore();
    const QString refused = "preference: Floating chat offset is out of range";
    // Right and bottom each have to lie within 0 to 4000, ends included. The refused rows have one
    // bad offset next to a good one, so a check that looked at a single field would be caught.
    const struct {
        FloatingChatPreference preference;
        QString outcome;
    } cases[] = {{{4000, 0, false}, "stored"},     {{4000.0001, 16, false}, refused},
                 {{16, -0.5, false}, refused},     {{kNaN, 16, false}, refused},
                 {{16, kInfinity, true}, refused}, {{0, 4000, true}, "stored"}};
    for (const auto &c : cases)
        EXPECT_EQ(argumentSentence(store, c.preference), c.outcome)
            << c.preference.right << "," << c.preference.bottom;
    // Only the last row survives, since each stored placement replaces the one before it on the
    // same surface.
    EXPECT_EQ(store->floatingChatPreference(FloatingChatSurface::file),
              (FloatingChatPreference{0, 4000, true}));
    EXPECT_EQ(store->floatingChatPreference(FloatingChatSurface::computer),
              FloatingChatPreference{});
}

TEST(UiPreferences, UnchangedValuesWriteNothingAndOnlyAChangedWidthNotifies)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto store = openStore(fileSystem);
    QSignalSpy changed(store.get(), &AppStore::changed);

    // Drops whatever opening the store logged, so the counts below cover only the setters.
    fileSystem->clearLog();
    // 288 is already the width of a store without a file, so this counts as unchanged and does not
    // even create one.
    test::await(store->updateSidebarWidthPreference(288));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(fileSystem->log().isEmpty());

    test::await(store->setFloatingChatPreference(FloatingChatSurface::computer,
                                                 FloatingChatPreference{20, 30, true}));
    EXPECT_EQ(changed.count(), 0); // the box keeps its own copy
    // One save logs one line containing "write "; the move to the backup is not counted here.
    EXPECT_EQ(fileSystem->log().filter("write ").size(), 1);
    test::await(store->setFloatingChatPreference(FloatingChatSurface::computer,
                                                 FloatingChatPreference{20, 30, true}));
    EXPECT_EQ(fileSystem->log().filter("write ").size(), 1);

    test::await(store->updateSidebarWidthPreference(320));
    EXPECT_EQ(changed.count(), 1);
    test::await(store->updateSidebarWidthPreference(320));
    EXPECT_EQ(changed.count(), 1);
    // The two writes are the first placement and the first 320; both repeats were skipped.
    EXPECT_EQ(fileSystem->log().filter("write ").size(), 2);
    // The previous file became the backup without being read first.
    EXPECT_TRUE(fileSystem->log().filter("read ui-preferences").isEmpty());
    // The backup is one save behind: it has the placement but still the width 288, because it was
    // the main file until 320 was saved.
    EXPECT_EQ(
        readFile(accountFile("ui-preferences.json.bak")),
        R"({"sidebarWidth":288.0,"floatingChat":{"computer":{"right":20.0,"bottom":30.0,"minimised":true}}})");
}

TEST(UiPreferences, FileKeepsTheStoredOrderAndCompactRealNumbers)
{
    test::ScopedAppDirectories dirs;
    // The input has its keys in the other order, whole numbers and no minimised flag. Saving the
    // file surface rewrites everything from memory: width first, computer before file, 250 as
    // 250.0 and the absent flag as false.
    writeFile(accountFile("ui-preferences.json"),
              R"({"floatingChat":{"computer":{"right":5,"bottom":6}},"sidebarWidth":250})");
    auto store = openStore();
    test::await(store->setFloatingChatPreference(FloatingChatSurface::file,
                                                 FloatingChatPreference{1, 2, false}));
    EXPECT_EQ(
        readFile(accountFile("ui-preferences.json")),
        R"({"sidebarWidth":250.0,"floatingChat":{"computer":{"right":5.0,"bottom":6.0,"minimised":false},)"
        R"("file":{"right":1.0,"bottom":2.0,"minimised":false}}})");
}

// One start-up situation: the raw text of the two files and the values the store must report after
// opening. A null backup means that file is not created, which differs from a file with unusable
// content.
struct LoadCase {
    const char *name;
    const char *main; // nullptr: no file
    const char *backup;
    double width;
    FloatingChatPreference file;
    FloatingChatPreference computer;
};

class UiPreferencesLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(UiPreferencesLoad, FallsBackToBackupThenDefaults)
{
    const LoadCase &c = GetParam();
    test::ScopedAppDirectories dirs;
    // The files must be in place before the store opens, as nothing is written or reloaded between
    // opening and the checks.
    if (c.main)
        writeFile(accountFile("ui-preferences.json"), c.main);
    if (c.backup)
        writeFile(accountFile("ui-preferences.json.bak"), c.backup);
    auto store = openStore();
    EXPECT_EQ(store->sidebarWidth(), c.width);
    EXPECT_EQ(store->floatingChatPreference(FloatingChatSurface::file), c.file);
    EXPECT_EQ(store->floatingChatPreference(FloatingChatSurface::computer), c.computer);
}

// Expected for a surface that has no usable entry of its own.
const FloatingChatPreference kDefault{};

// Width and placements fall back separately. A main width of 500 is out of range, so 300 comes
// from the backup, yet the placement {7, 8, true} still comes from main and the backup's computer
// entry is ignored. Inside an entry each field stands alone: right "9" is text and reads as 16
// while bottom 12 is kept, and 4001 and -1 both become 16. If main is not a JSON object at all,
// the backup supplies the placements too. With "wide" in main and 100 in the backup, neither width
// is usable and 288 is left.
INSTANTIATE_TEST_SUITE_P(
    Files, UiPreferencesLoad,
    ::testing::Values(
        LoadCase{"NoFiles", nullptr, nullptr, 288, kDefault, kDefault},
        LoadCase{
            "WidthFromBackupPlacementsFromMain",
            R"({"sidebarWidth":500,"floatingChat":{"file":{"right":7,"bottom":8,"minimised":true}}})",
            R"({"sidebarWidth":300,"floatingChat":{"computer":{"right":1,"bottom":1}}})",
            300,
            {7, 8, true},
            kDefault},
        LoadCase{"OnlyComputerStored",
                 R"({"sidebarWidth":250,"floatingChat":{"computer":{"right":40,"bottom":50}}})",
                 nullptr,
                 250,
                 kDefault,
                 {40, 50, false}},
        LoadCase{
            "MistypedFieldsReadAsDefaults",
            R"({"sidebarWidth":260,"floatingChat":{"file":{"right":"9","bottom":12,"minimised":"yes"}}})",
            nullptr,
            260,
            {16, 12, false},
            kDefault},
        LoadCase{"OutOfRangeOffsets",
                 R"({"floatingChat":{"file":{"right":4001,"bottom":-1,"minimised":false}}})",
                 nullptr,
                 288,
                 {16, 16, false},
                 kDefault},
        LoadCase{"EntryNotAnObjectIsIgnored", R"({"sidebarWidth":241,"floatingChat":{"file":3}})",
                 nullptr, 241, kDefault, kDefault},
        LoadCase{"DamagedMainUsesBackup",
                 "{not json",
                 R"({"sidebarWidth":400,"floatingChat":{"file":{"right":3}}})",
                 400,
                 {3, 16, false},
                 kDefault},
        LoadCase{"MainNotAnObject", "[1,2]", R"({"sidebarWidth":410})", 410, kDefault, kDefault},
        LoadCase{"BothBadWidths", R"({"sidebarWidth":"wide"})", R"({"sidebarWidth":100})", 288,
                 kDefault, kDefault}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UiPreferences, NewFileWithOnlyAWidthHasNoFloatingChatKey)
{
    test::ScopedAppDirectories dirs;
    auto store = openStore();
    test::await(store->updateSidebarWidthPreference(480));
    EXPECT_EQ(readFile(accountFile("ui-preferences.json")), R"({"sidebarWidth":480.0})");
    // The first save has no previous file to move aside, so no backup appears.
    EXPECT_FALSE(test::fileExists(accountFile("ui-preferences.json.bak")));
}

TEST(UiPreferences, FailedWriteLeavesFileAndMemoryAsTheyWere)
{
    // These are the three steps of a save that can fail: writing .tmp, moving the current file to
    // .bak, and renaming .tmp into place. When the last one fails the current file has already
    // been moved, so the store must put it back for the comparison below to hold.
    for (const char *failing : {"rename-tmp", "move-to-backup", "write"}) {
        test::ScopedAppDirectories dirs;
        auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
        auto store = openStore(fileSystem);
        test::await(store->updateSidebarWidthPreference(300));
        const QByteArray before = readFile(accountFile("ui-preferences.json"));
        // The fault is set up after 300 was saved, so it hits the attempt to save 350.
        if (QByteArray(failing) == "rename-tmp")
            fileSystem->failAt(FileOperation::rename, 1, "ui-preferences.json.tmp");
        else if (QByteArray(failing) == "move-to-backup")
            fileSystem->failAt(FileOperation::rename, 1, "/ui-preferences.json");
        else
            fileSystem->failAt(FileOperation::write, 1, "ui-preferences.json.tmp");
        // Created after the save of 300, so the expected count of zero concerns the failed attempt
        // alone.
        QSignalSpy changed(store.get(), &AppStore::changed);
        EXPECT_THROW(test::await(store->updateSidebarWidthPreference(350)), FileSystemError)
            << failing;
        EXPECT_EQ(store->sidebarWidth(), 300) << failing;
        EXPECT_EQ(readFile(accountFile("ui-preferences.json")), before) << failing;
        EXPECT_EQ(changed.count(), 0);
        // A leftover .tmp is ruled out only for the two rename failures; nothing is claimed about
        // it when the write itself fails.
        if (QByteArray(failing) != "write") {
            EXPECT_FALSE(test::fileExists(accountFile("ui-preferences.json.tmp"))) << failing;
        }
        // The next write goes through.
        test::await(store->updateSidebarWidthPreference(350));
        // The fault fires once, so the same width now succeeds. That also shows 350 was not
        // remembered as current, or this call would have been skipped as unchanged.
        EXPECT_EQ(readFile(accountFile("ui-preferences.json")), R"({"sidebarWidth":350.0})");
    }
}

TEST(UiPreferences, RetiredStoreRefusesAndAWriteInFlightIsWithdrawn)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto old = openStore(fileSystem);
    test::await(old->updateSidebarWidthPreference(300));

    // Held at the rename of ".tmp": the newer open retires the old store while its write runs.
    auto hold = fileSystem->holdAt(FileOperation::rename, 1, "ui-preferences.json.tmp");
    auto write = old->updateSidebarWidthPreference(400);
    // The save has to be stopped at the rename before the newer open starts; otherwise it might
    // finish and leave 400 on disk.
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    auto opening = test::startNewerOpen(fileSystem);
    // Released only once the newer open has its lease, so the old store finds itself retired when
    // its rename returns.
    hold->release();
    EXPECT_THROW(test::await(std::move(write)), AppStoreSessionEnded);
    auto current = test::await(std::move(opening));
    // The withdrawn 400 shows up nowhere: not in the old store's memory, in the new store or in
    // the file.
    EXPECT_EQ(old->sidebarWidth(), 300);
    EXPECT_EQ(current->sidebarWidth(), 300);
    EXPECT_EQ(readFile(accountFile("ui-preferences.json")), R"({"sidebarWidth":300.0})");
    EXPECT_FALSE(test::fileExists(accountFile("ui-preferences.json.tmp")));
    // Retirement is permanent, and it refuses new calls as well as the one that was running.
    EXPECT_THROW(test::await(old->updateSidebarWidthPreference(260)), AppStoreSessionEnded);
    EXPECT_THROW(test::await(old->setFloatingChatPreference(FloatingChatSurface::file, {})),
                 AppStoreSessionEnded);
}

TEST(FloatingChatPreferenceRecord, EqualityCopyAndJson)
{
    const FloatingChatPreference placement{10, 20, false};
    // An absent argument keeps the field, so right stays 10 while bottom and minimised change.
    EXPECT_EQ(placement.copyWith(std::nullopt, 30, true), (FloatingChatPreference{10, 30, true}));
    // Equality follows floating point rules, so a record holding NaN is not even equal to an
    // identical one.
    EXPECT_NE((FloatingChatPreference{kNaN, 1, false}), (FloatingChatPreference{kNaN, 1, false}));
    EXPECT_EQ(qHash(placement), qHash(FloatingChatPreference{10, 20, false}));
    EXPECT_EQ(FloatingChatPreference::fromJson(placement.toJson()), placement);
    // JSON that is not an object gives the default record and does not throw.
    EXPECT_EQ(FloatingChatPreference::fromJson(Json("nope")), FloatingChatPreference{});
}

TEST(UiPreferences, ReducedMotionIsOffByDefaultAndWrittenOnlyWhenOn)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto store = openStore(fileSystem);
    QSignalSpy changed(store.get(), &AppStore::changed);
    EXPECT_FALSE(store->reducedMotionPreference());

    fileSystem->clearLog();
    // The flag is already false, so setting it to false neither writes nor notifies.
    test::await(store->updateReducedMotionPreference(false));
    EXPECT_TRUE(fileSystem->log().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    test::await(store->updateReducedMotionPreference(true));
    EXPECT_TRUE(store->reducedMotionPreference());
    EXPECT_EQ(changed.count(), 1);
    // The width is written even though nobody changed it, while the flag is present only when
    // true.
    EXPECT_EQ(readFile(accountFile("ui-preferences.json")),
              R"({"sidebarWidth":288.0,"reducedMotion":true})");

    // Other preferences written later keep the setting.
    test::await(store->updateSidebarWidthPreference(300));
    EXPECT_EQ(readFile(accountFile("ui-preferences.json")),
              R"({"sidebarWidth":300.0,"reducedMotion":true})");
    test::await(store->updateReducedMotionPreference(false));
    // Turning the flag off removes its key; false is not written out.
    EXPECT_EQ(readFile(accountFile("ui-preferences.json")), R"({"sidebarWidth":300.0})");
    // Three real changes: flag on, width 300, flag off. The first call, which set false again, did
    // not count.
    EXPECT_EQ(changed.count(), 3);
}

TEST(UiPreferences, ReducedMotionIsReadOnlyWhenExactlyTrueAndAFailedWriteKeepsIt)
{
    struct Case {
        const char *file;
        bool reduced;
    };
    // Only the JSON value true switches the setting on; the text "true" and the number 1 are not
    // converted.
    for (const Case &c : {Case{R"({"sidebarWidth":300,"reducedMotion":true})", true},
                          Case{R"({"sidebarWidth":300,"reducedMotion":"true"})", false},
                          Case{R"({"sidebarWidth":300,"reducedMotion":1})", false},
                          Case{R"({"sidebarWidth":300})", false}}) {
        test::ScopedAppDirectories dirs;
        writeFile(accountFile("ui-preferences.json"), c.file);
        EXPECT_EQ(openStore()->reducedMotionPreference(), c.reduced) << c.file;
    }

    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto store = openStore(fileSystem);
    fileSystem->failAt(FileOperation::write, 1, "ui-preferences.json.tmp");
    EXPECT_THROW(test::await(store->updateReducedMotionPreference(true)), FileSystemError);
    EXPECT_FALSE(store->reducedMotionPreference());
    // Nothing of the failed attempt lingers into the next write.
    test::await(store->updateSidebarWidthPreference(320));
    // No reducedMotion key here means the failed attempt left no pending value that a later save
    // of another preference would carry along.
    EXPECT_EQ(readFile(accountFile("ui-preferences.json")), R"({"sidebarWidth":320.0})");
}

} // namespace
} // namespace orvo
