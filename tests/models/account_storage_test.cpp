/*
 * Checks how storage sizes are turned into text and how a storage report from the server is read.
 * Reading is lenient: a bad field falls back to a default or to a label made from the byte count,
 * and a bad list entry is dropped without losing the rest. The folder tests add the rules for
 * which entries are kept, how many, and which of them may be opened.
 */
#include "core/json.h"
#include "models/account_storage.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvo {
namespace {

using test::parsed;

TEST(FormatStorageBytes, TruncatesInDecimalUnits)
{
    struct Case {
        std::int64_t bytes;
        const char *text;
    };
    // Megabytes are used below 100'000'000 bytes and gigabytes from there on. Digits are cut, not
    // rounded: 1'550'000'000 gives 1.5, and a zero tenth is left out, as in "1 GB". Large sizes
    // show no tenth at all: the biggest 64-bit value is 9223372036.85 GB and is shown without its
    // .8. Negative sizes read as zero.
    const Case cases[] = {
        {-5, "0 MB"},
        {0, "0 MB"},
        {999'999, "0 MB"},
        {99'999'999, "99 MB"},
        {100'000'000, "0.1 GB"},
        {1'000'000'000, "1 GB"},
        {1'550'000'000, "1.5 GB"},
        {99'999'999'999, "99.9 GB"},
        {100'000'000'000, "100 GB"},
        {2'500'000'000'000, "2500 GB"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatStorageBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(AccountStorage, ReadsAFullReport)
{
    // Fractions of a byte are cut towards zero, so 6800000000.9 becomes 6800000000 and -7.9
    // becomes -7. Of the four bot entries only the first is kept: the others have a numeric id,
    // are no object, or have an empty id.
    const AccountStorage storage = AccountStorage::fromJson(parsed(R"({
        "limit_label": "10 GB", "used_bytes": 3200000000, "free_bytes": 6800000000.9, "percent": 32,
        "level": "warning", "enforced": true, "measured_at": "2024-05-01T10:00:00Z", "complete": true,
        "breakdown": {"shared_files_bytes": 5, "recent_changes_bytes": -7.9,
                      "bots": [{"bot_id": "sales", "files_bytes": 1, "computer_bytes": 2, "email_bytes": 3},
                               {"bot_id": 7}, 5, {"bot_id": ""}]},
        "largest_folders": [{"location": "shared", "path": "docs", "bytes": 9, "openable": true}]
    })"));
    EXPECT_EQ(storage.fullLabel(), QStringLiteral("3.2 GB of 10 GB"));
    EXPECT_EQ(storage.freeBytes, 6'800'000'000LL);
    EXPECT_EQ(storage.percent, 32);
    EXPECT_EQ(storage.level, StorageLevel::warning);
    EXPECT_TRUE(storage.enforced);
    EXPECT_TRUE(storage.complete);
    EXPECT_EQ(storage.measuredAt, Instant::parseIso8601(u"2024-05-01T10:00:00Z"));
    EXPECT_EQ(storage.sharedFilesBytes, 5);
    EXPECT_EQ(storage.recentChangesBytes, -7);
    // Must be an ASSERT, since the next line reads the first entry.
    ASSERT_EQ(storage.bots.size(), 1);
    EXPECT_EQ(storage.bots[0].emailBytes, 3);
    ASSERT_EQ(storage.largestFolders.size(), 1);
    EXPECT_TRUE(storage.largestFolders[0].shared());
    EXPECT_TRUE(storage.largestFolders[0].openable);
}

TEST(AccountStorage, FallsBackForEveryBadField)
{
    const AccountStorage empty = AccountStorage::fromJson(Json::object());
    EXPECT_EQ(empty.fullLabel(), QStringLiteral("0 MB of 0 MB"));
    EXPECT_EQ(empty.level, StorageLevel::ok);
    EXPECT_FALSE(empty.measuredAt);

    // The limit label has 41 characters, one too many, so it is replaced by text made from
    // limit_bytes; the empty used label is replaced in the same way. "Full" is not a known level,
    // and the text "true" and the number 1 do not count as true. 1e300 is held at the largest
    // 64-bit value, while a percentage given as text becomes 0. The last two fields have the wrong
    // container type and give empty lists.
    const AccountStorage odd = AccountStorage::fromJson(parsed(R"({
        "limit_label": "12345678901234567890123456789012345678901", "limit_bytes": 2000000000,
        "used_label": "", "used_bytes": 1.5e9, "level": "Full", "enforced": "true", "complete": 1,
        "measured_at": "+999999-01-01T00:00:00Z", "percent": "50", "free_bytes": 1e300,
        "breakdown": [1], "largest_folders": {"location": "shared"}
    })"));
    EXPECT_EQ(odd.limitLabel, QStringLiteral("2 GB"));
    EXPECT_EQ(odd.usedLabel, QStringLiteral("1.5 GB"));
    EXPECT_EQ(odd.level, StorageLevel::ok);
    EXPECT_FALSE(odd.enforced);
    EXPECT_FALSE(odd.complete);
    EXPECT_FALSE(odd.measuredAt);
    EXPECT_EQ(odd.percent, 0);
    EXPECT_EQ(odd.freeBytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(odd.bots.isEmpty());
    EXPECT_TRUE(odd.largestFolders.isEmpty());

    // Forty characters are counted as code points: forty emoji still fit.
    Json emoji = Json::object();
    emoji["limit_label"] = QString(QStringLiteral("😀")).repeated(40).toStdString();
    // QString counts UTF-16 units and each of these emoji takes two, so 40 characters have size
    // 80.
    EXPECT_EQ(AccountStorage::fromJson(emoji).limitLabel.size(), 80);
}

TEST(AccountStorage, KeepsTenValidFoldersInServerOrder)
{
    // Four entries that must be refused come first: a workspace folder without a bot, an unknown
    // location, an empty path and a path of 4097 characters. If they counted towards the limit,
    // fewer than ten valid folders would remain. Of the twelve valid ones, f0 to f9 are kept and
    // f10 and f11 are dropped.
    Json folders = Json::array();
    folders.push_back(Json{{"location", "workspace"}, {"path", "no-bot"}});
    folders.push_back(Json{{"location", "elsewhere"}, {"path", "x"}});
    folders.push_back(Json{{"location", "shared"}, {"path", ""}});
    folders.push_back(Json{{"location", "shared"}, {"path", std::string(4097, 'p')}});
    for (int i = 0; i < 12; ++i)
        folders.push_back(
            Json{{"location", "workspace"}, {"bot_id", "b"}, {"path", "f" + std::to_string(i)}});
    const AccountStorage storage = AccountStorage::fromJson(Json{{"largest_folders", folders}});
    ASSERT_EQ(storage.largestFolders.size(), 10);
    EXPECT_EQ(storage.largestFolders.front().path, QStringLiteral("f0"));
    EXPECT_EQ(storage.largestFolders.back().path, QStringLiteral("f9"));
    EXPECT_EQ(storage.largestFolders.front().botId, QStringLiteral("b"));
}

TEST(StorageFolder, OpenableOnlyWhenTrueAndNotHidden)
{
    struct Case {
        Json folder;
        bool openable;
    };
    // Openable needs a JSON true and a clean relative path: no part between slashes may be empty
    // or start with a dot, and no backslash may occur. The leading slash of "/etc" and the
    // trailing one of "docs/" each leave an empty part. A folder that fails these checks is still
    // parsed and just not openable, so every row here has to be one that tryParse accepts.
    const Case cases[] = {
        {parsed(R"({"location":"shared","path":"docs","openable":true})"), true},
        {parsed(R"({"location":"shared","path":".cache","openable":true})"), false},
        {parsed(R"({"location":"shared","path":"docs","openable":"true"})"), false},
        {parsed(R"({"location":"shared","path":"docs"})"), false},
        {parsed(R"({"location":"shared","path":"docs/2024/q1","openable":true})"), true},
        {parsed(R"({"location":"shared","path":"docs/../../etc","openable":true})"), false},
        {parsed(R"({"location":"shared","path":"docs/./x","openable":true})"), false},
        {parsed(R"({"location":"shared","path":"docs//x","openable":true})"), false},
        {parsed(R"({"location":"shared","path":"docs/","openable":true})"), false},
        {parsed(R"({"location":"shared","path":"/etc","openable":true})"), false},
        {parsed(R"({"location":"shared","path":"docs\\x","openable":true})"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StorageFolder::tryParse(c.folder)->openable, c.openable) << c.folder.dump();
    // A shared folder may carry a bot id and keeps it. A workspace folder needs one, and the
    // number 5 does not count, so that entry is refused.
    const auto sharedWithBot =
        StorageFolder::tryParse(parsed(R"({"location":"shared","path":"d","bot_id":"b"})"));
    EXPECT_EQ(sharedWithBot->botId, QStringLiteral("b"));
    EXPECT_FALSE(
        StorageFolder::tryParse(parsed(R"({"location":"workspace","path":"d","bot_id":5})")));
}

} // namespace
} // namespace orvo
