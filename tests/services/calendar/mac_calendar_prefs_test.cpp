/*
 * Checks the preferences file behind calendar sharing, mostly by comparing what the accessors
 * return with the JSON on disk. Several preference objects, one per account or more, work on the
 * same file, so each write has to read it, change its own part and keep the rest. Share lists,
 * operation outcomes and pending removals are kept by account, while the device id is common to
 * all accounts. The tests also plant damaged text and inject file errors to fix what a reader sees
 * and what a writer is told.
 */
#include "services/calendar/mac_calendar_prefs.h"

#include "core/json.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "support/async.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kMacAlice = QStringLiteral("https://orvo.example|alice");
const QString kMacBob = QStringLiteral("https://orvo.example|bob");

// The two objects share no state in memory, only the file, so whatever one sees of the other has
// gone through the disk.
class MacCalendarPrefsTest : public ::testing::Test {
protected:
    QString file() const { return Directories::applicationSupport() + "/mac_calendars.json"; }
    void writeText(const QByteArray &text)
    {
        // A test may plant a file before any preference object has written one, so the directory
        // is created here.
        QDir().mkpath(Directories::applicationSupport());
        test::writeFile(file(), text);
    }
    QByteArray bytes() const { return test::readFile(file()); }
    // Text that does not parse becomes a null value, so a comparison with the expected content
    // fails instead of the helper.
    Json stored() const { return json::parse(bytes()).value_or(Json()); }
    // Lists every file in the directory, so temporary files left by a write show up. Sorting by
    // name puts mac_calendars.json ahead of any longer name that begins with it.
    QStringList leftovers() const
    {
        return QDir(Directories::applicationSupport()).entryList(QDir::Files, QDir::Name);
    }

    test::ScopedAppDirectories directories;
    FileMacCalendarPrefs alice{kMacAlice};
    FileMacCalendarPrefs bob{kMacBob};
};

bool isUuidV4(const QString &text)
{
    // The third group has to start with the version digit 4 and the fourth with 8, 9, a or b for
    // the variant. Upper case letters do not match.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

TEST_F(MacCalendarPrefsTest, EachAccountKeepsItsOwnListAndTheRestSurvives)
{
    // Nothing has been written yet, and a missing file reads as not sharing rather than as an
    // error.
    EXPECT_EQ(test::await(alice.sharedCalendarIds()), std::nullopt);
    // Plants a key the class does not know and a third account, so that a write which rebuilt the
    // file from its own data would be caught.
    writeText(R"({"later_key":{"kept":true},"shared":{"https://orvo.example|carol":["c"]}})");
    test::await(alice.setSharedCalendarIds(QStringList{"work", "home"}));
    test::await(bob.setSharedCalendarIds(QStringList{}));
    // Written without indentation, other accounts and unknown keys as they were.
    EXPECT_EQ(bytes(), QByteArray(R"({"later_key":{"kept":true},"shared":{)"
                                  R"("https://orvo.example|carol":["c"],)"
                                  R"("https://orvo.example|alice":["work","home"],)"
                                  R"("https://orvo.example|bob":[]}})"));
    EXPECT_EQ(test::await(alice.sharedCalendarIds()), (QStringList{"work", "home"}));
    // An empty list is an answer of its own: the account shares, but no calendar.
    EXPECT_EQ(test::await(bob.sharedCalendarIds()), QStringList{});

    // Setting no list removes the account's entry altogether instead of storing null or an empty
    // list.
    test::await(alice.setSharedCalendarIds(std::nullopt));
    EXPECT_EQ(test::await(alice.sharedCalendarIds()), std::nullopt);
    EXPECT_EQ(stored()["shared"], Json::parse(R"({"https://orvo.example|carol":["c"],
        "https://orvo.example|bob":[]})"));
    EXPECT_EQ(stored()["later_key"], Json::parse(R"({"kept":true})"));
}

TEST_F(MacCalendarPrefsTest, EntriesThatAreNotListsReadAsNotSharing)
{
    const struct {
        const char *name;
        QByteArray text;
        std::optional<QStringList> ids;
    } cases[] = {
        {"text entries only", R"({"shared":{"https://orvo.example|alice":["a",1,null,"b"]}})",
         QStringList{"a", "b"}},
        {"entry not a list", R"({"shared":{"https://orvo.example|alice":"a"}})", std::nullopt},
        {"shared not an object", R"({"shared":["https://orvo.example|alice"]})", std::nullopt},
        {"another account only", R"({"shared":{"https://orvo.example|bob":["a"]}})", std::nullopt},
    };
    // One object reads every row, so it has to go back to the file each time and may not answer
    // from an earlier read.
    for (const auto &row : cases) {
        writeText(row.text);
        EXPECT_EQ(test::await(alice.sharedCalendarIds()), row.ids) << row.name;
    }
}

TEST_F(MacCalendarPrefsTest, TheDeviceIdIsMadeOnceAndKeptForGood)
{
    const QString id = test::await(alice.deviceId());
    EXPECT_TRUE(isUuidV4(id)) << id.toStdString();
    // The id sits at the top level, outside any account, which is why the other account gets the
    // same one below.
    EXPECT_EQ(stored(), Json::parse(QStringLiteral(R"({"device_id":"%1"})").arg(id).toUtf8()));
    EXPECT_EQ(test::await(bob.deviceId()), id);
    test::await(alice.setSharedCalendarIds(QStringList{"work"}));
    // Ending the share takes away the list but must leave the id, or the same device would come
    // back under a new one.
    test::await(alice.setSharedCalendarIds(std::nullopt));
    // A fresh object has nothing in memory, so this id can only come from the file.
    EXPECT_EQ(test::await(FileMacCalendarPrefs(kMacAlice).deviceId()), id);

    // One too short to be ours is replaced, the other keys kept.
    writeText(R"({"device_id":"abc","shared":{"https://orvo.example|bob":["x"]}})");
    const QString replaced = test::await(alice.deviceId());
    EXPECT_TRUE(isUuidV4(replaced));
    EXPECT_EQ(stored()["device_id"], replaced.toStdString());
    EXPECT_EQ(test::await(bob.sharedCalendarIds()), QStringList{"x"});
    // Eight characters are enough.
    writeText(R"({"device_id":"mac-0001"})");
    // Only the length decides whether a stored id is kept; it need not have the form of a UUID.
    EXPECT_EQ(test::await(alice.deviceId()), QStringLiteral("mac-0001"));
}

TEST_F(MacCalendarPrefsTest, WritesStartedTogetherKeepEachOther)
{
    // A second object for the same account makes two independent callers ask for the id at once.
    FileMacCalendarPrefs secondAlice{kMacAlice};
    // All four tasks are started before the first is awaited, so their read, change and write
    // steps could interleave. Were they not run one after another across objects, a later write
    // could put back an older copy of the file and lose a change.
    auto firstId = alice.deviceId();
    auto sharing = bob.setSharedCalendarIds(QStringList{"team"});
    auto secondId = secondAlice.deviceId();
    auto changing = alice.setSharedCalendarIds(QStringList{"work"});
    const QString first = test::await(std::move(firstId));
    test::await(std::move(sharing));
    // Both callers found no id at the start, yet the second has to get the one the first stored
    // and not make its own.
    EXPECT_EQ(test::await(std::move(secondId)), first);
    test::await(std::move(changing));
    // Which write came first decides only the order of the keys.
    const Json file = stored();
    EXPECT_EQ(file["device_id"], first.toStdString());
    EXPECT_EQ(file["shared"], Json::parse(R"({"https://orvo.example|bob":["team"],
        "https://orvo.example|alice":["work"]})"));
    EXPECT_EQ(leftovers(), QStringList{"mac_calendars.json"});
}

TEST_F(MacCalendarPrefsTest, ADamagedFileReadsAsEmptyAndIsKeptAsideWhenReplaced)
{
    // The text breaks off inside the list, as after an interrupted write.
    const QByteArray damaged = "{\"shared\": {\"https://orvo.example|bob\": [\"x\"";
    writeText(damaged);
    EXPECT_EQ(test::await(bob.sharedCalendarIds()), std::nullopt);
    // Capturing begins after the read, so the single line expected below belongs to the write.
    const test::LogCapture log;
    test::await(alice.setSharedCalendarIds(QStringList{"work"}));
    EXPECT_EQ(stored(), Json::parse(R"({"shared":{"https://orvo.example|alice":["work"]}})"));
    const QStringList names = leftovers();
    ASSERT_EQ(names.size(), 2);
    // Only the beginning of the name is compared, as the part after the dash is not fixed.
    EXPECT_TRUE(names[1].startsWith("mac_calendars.json.corrupt-"));
    // Nothing is lost: the damaged bytes stay beside the new file, and the log says so.
    EXPECT_EQ(test::readFile(Directories::applicationSupport() + u'/' + names[1]), damaged);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines()[0], QStringLiteral("warning: mac_calendars.json did not read as a JSON "
                                             "object; it was kept beside it as a .corrupt copy "
                                             "and is written anew."));
}

TEST_F(MacCalendarPrefsTest, ReadsNeverFailAndWriteFailuresReachTheCaller)
{
    auto faults = std::make_shared<FaultInjectingFileSystem>();
    // This object goes through the faulty file system, and its first write succeeds so that there
    // is an older state to fall back on.
    FileMacCalendarPrefs failing{kMacAlice, {}, faults};
    test::await(failing.setSharedCalendarIds(QStringList{"work"}));

    // The count starts at this call, so 1 means the next read, although the write above has
    // already read the file.
    faults->failAt(FileOperation::read, 1);
    EXPECT_EQ(test::await(failing.sharedCalendarIds()), std::nullopt);

    // The new text is written to a separate file and then renamed over the old one. A failure at
    // the rename therefore leaves the old list readable, and the separate file has to be cleaned
    // up.
    faults->failAt(FileOperation::rename, 1);
    EXPECT_THROW(test::await(failing.setSharedCalendarIds(QStringList{"home"})), FileSystemError);
    EXPECT_EQ(test::await(failing.sharedCalendarIds()), QStringList{"work"});
    EXPECT_EQ(leftovers(), QStringList{"mac_calendars.json"});

    // A device id that cannot be stored is not handed out.
    faults->failAt(FileOperation::write, 1);
    // An id returned in spite of the failure would differ from the one made at the next call.
    EXPECT_THROW(test::await(failing.deviceId()), FileSystemError);
    EXPECT_FALSE(stored().contains("device_id"));
    EXPECT_EQ(leftovers(), QStringList{"mac_calendars.json"});
}

TEST_F(MacCalendarPrefsTest, OutcomesAndPendingRemovalsAreKeptPerAccount)
{
    const MacOpOutcome applied{"applied", QStringLiteral("e1"), std::nullopt};
    const MacOpOutcome failed{"failed", std::nullopt, QStringLiteral("The calendar is read-only.")};
    test::await(alice.setSharedCalendarIds(QStringList{"work"}));
    test::await(alice.recordOutcome("op1", applied));
    test::await(alice.recordOutcome("op2", failed));
    // Both accounts use the id op1 with different outcomes, so a store keyed by operation alone
    // would mix them up.
    test::await(bob.recordOutcome("op1", failed));
    test::await(bob.setRemovalPending(true));
    // An outcome without an event id or a reason leaves that key out instead of writing null.
    EXPECT_EQ(stored()["op_outcomes"], Json::parse(R"({
        "https://orvo.example|alice":{"op1":{"status":"applied","event_id":"e1"},
            "op2":{"status":"failed","reason":"The calendar is read-only."}},
        "https://orvo.example|bob":{"op1":{"status":"failed",
            "reason":"The calendar is read-only."}}})"));
    // Pending removals are a plain list of account keys, where being listed is the mark itself.
    EXPECT_EQ(stored()["pending_removals"], Json::parse(R"(["https://orvo.example|bob"])"));

    const auto outcomes = test::await(alice.recordedOutcomes());
    EXPECT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes.value("op1"), applied);
    EXPECT_EQ(outcomes.value("op2"), failed);
    EXPECT_FALSE(test::await(alice.removalPending()));
    EXPECT_TRUE(test::await(bob.removalPending()));

    // Ids the service no longer lists are forgotten; the other account's stay.
    test::await(alice.keepOutcomesOf(QStringList{"op2", "op9"}));
    EXPECT_EQ(test::await(alice.recordedOutcomes()).keys(), QStringList{"op2"});
    // Keeping none removes the account's whole entry, so no empty object stays behind in the file.
    test::await(alice.keepOutcomesOf({}));
    EXPECT_FALSE(stored()["op_outcomes"].contains(kMacAlice.toStdString()));
    EXPECT_EQ(test::await(bob.recordedOutcomes()).size(), 1);

    test::await(bob.setRemovalPending(false));
    // Here the emptied list itself remains, unlike the outcome entry of an account above.
    EXPECT_EQ(stored()["pending_removals"], Json::array());
    EXPECT_EQ(test::await(alice.sharedCalendarIds()), QStringList{"work"});
}

} // namespace
} // namespace orvo
