/*
 * Reads hand-built JSON straight into the memory records, with no server involved. Small builders
 * give a valid source, page or index; a test changes one thing in it and compares the sentence of
 * the resulting failure. Limits are tested from both sides where a list is capped, with the
 * largest accepted size and one entry more. The sentences differ by record and by kind of fault,
 * so a change in the order of checks can show up here.
 */
#include "core/json.h"
#include "services/control_plane/memory/memory.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// Contains letters, so its upper-case form is a different string for the same UUID. The cursor
// tests depend on that.
const QString kMemoryCursor = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The id is in upper case to show that reading lowers it. One date is a number of seconds and the
// other is ISO text, so both accepted forms are covered by the valid record.
Json memorySourceJson(const char *visibility = "private")
{
    Json source = parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","visibility":"private",
        "source_type":"note","version":2,"title":"","content":"c","provenance":{},
        "created_at":1700000000,"updated_at":"2024-01-02T03:04:05Z"})");
    source["visibility"] = visibility;
    return source;
}

Json memoryPageJson(Json sources, bool truncated, const Json &cursor)
{
    Json page = Json::object();
    page["sources"] = std::move(sources);
    page["truncated"] = truncated;
    // A null cursor is written as an explicit null, not left out.
    page["next_cursor"] = cursor;
    return page;
}

Json memoryIndexJson(const char *scope = "private")
{
    // indexed_revision is -3 and the record still reads well, while a revision of -1 is refused
    // further down.
    Json index = parsed(R"({"scope":"private","state":"active","status":"ready","revision":0,
        "indexed_revision":-3})");
    index["scope"] = scope;
    return index;
}

TEST(MemorySourceRecord, ReadsAndRejects)
{
    const MemorySource source = MemorySource::fromJson(memorySourceJson());
    EXPECT_EQ(source.id, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(source.forgotten); // absent
    EXPECT_EQ(source.version, 2);
    // 03:04:05 UTC on 2 January 2024 is 1704164645 seconds after the epoch, here in milliseconds.
    EXPECT_EQ(source.updatedAt, Instant::fromMillis(1'704'164'645'000LL, true));

    struct Case {
        const char *key;
        Json value; // "<erase>" removes the key
        QString sentence;
    };
    const QString invalid = QStringLiteral("The Orvo server returned an invalid memory source.");
    const QString badDate = QStringLiteral("The Orvo server returned invalid memory source date.");
    // A null "forgotten" is refused although an absent one reads as false. The version must be an
    // integer of at least 1, so 2.0 fails by its type, not its value. A title may be empty, as in
    // the valid record, but not absent.
    const Case cases[] = {
        {"forgotten", nullptr, invalid},
        {"version", 0, invalid},
        {"version", 2.0, invalid},
        {"source_type", "", invalid},
        {"provenance", "<erase>", invalid},
        {"provenance", Json::array(), invalid},
        {"visibility", "shared", invalid},
        {"title", "<erase>", invalid},
        {"updated_at", "not a date", badDate},
        {"updated_at", "<erase>", badDate},
        {"created_at", nullptr, badDate},
    };
    for (const Case &c : cases) {
        Json value = memorySourceJson();
        // Removal needs a marker of its own because nullptr in the table means a key that is
        // present and null.
        if (c.value == "<erase>")
            value.erase(c.key);
        else
            value[c.key] = c.value;
        EXPECT_EQ(localFailure([&] { MemorySource::fromJson(value); }), c.sentence)
            << c.key << " " << c.value.dump();
    }
    // A value that is no object at all gets a slightly different sentence, without "an".
    EXPECT_EQ(localFailure([] { MemorySource::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid memory source."));
}

TEST(MemorySourcePageRecord, CursorsAndScopes)
{
    const QString invalidList =
        QStringLiteral("The Orvo server returned an invalid memory source list.");
    const QString visibility = QStringLiteral("private");
    // Fifty is the most a page may hold. The entries are identical, so repeated IDs are no ground
    // for refusal.
    Json fifty = Json::array();
    for (int i = 0; i < 50; ++i)
        fifty.push_back(memorySourceJson());
    EXPECT_EQ(
        MemorySourcePage::fromJson(memoryPageJson(fifty, false, nullptr), std::nullopt, visibility)
            .sources.size(),
        50);
    EXPECT_EQ(MemorySourcePage::fromJson(memoryPageJson(Json::array(), false, nullptr),
                                         std::nullopt, visibility)
                  .nextCursor,
              std::nullopt);
    // A truncated page may be empty as long as it names a new cursor. The cursor keeps its letter
    // case, whereas source IDs are lowered.
    const auto next = MemorySourcePage::fromJson(
        memoryPageJson(Json::array(), true, kMemoryCursor.toUpper().toStdString()),
        QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), visibility);
    EXPECT_EQ(next.nextCursor, kMemoryCursor.toUpper()); // kept as sent

    Json fiftyOne = fifty;
    fiftyOne.push_back(memorySourceJson());
    struct Case {
        const char *name;
        Json page;
        std::optional<QString> sent;
    };
    // A cursor and truncated = true must come together; either one without the other is refused.
    // Only the row with the repeated cursor needs the cursor that was sent, and it matches despite
    // the different case.
    const Case cases[] = {
        {"51 sources", memoryPageJson(fiftyOne, false, nullptr), std::nullopt},
        {"truncated without cursor", memoryPageJson(Json::array(), true, nullptr), std::nullopt},
        {"cursor without truncated",
         memoryPageJson(Json::array(), false, kMemoryCursor.toStdString()), std::nullopt},
        {"cursor repeated in another case",
         memoryPageJson(Json::array(), true, kMemoryCursor.toUpper().toStdString()), kMemoryCursor},
        {"cursor not a UUID", memoryPageJson(Json::array(), true, "page-2"), std::nullopt},
        {"truncated missing", parsed(R"({"sources":[]})"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { MemorySourcePage::fromJson(c.page, c.sent, visibility); }),
                  invalidList)
            << c.name;

    // The first record is in the right scope and the second is not, so checking the first alone
    // would let this page through.
    Json mixed = Json::array({memorySourceJson(), memorySourceJson("account_shared")});
    EXPECT_EQ(localFailure([&] {
                  MemorySourcePage::fromJson(memoryPageJson(mixed, false, nullptr), std::nullopt,
                                             visibility);
              }),
              QStringLiteral("The Orvo server returned a memory from another scope."));
}

TEST(MemoryIndexAndSearchRecords, Rejections)
{
    const QString invalidIndex =
        QStringLiteral("The Orvo server returned an invalid memory index status.");
    EXPECT_EQ(MemoryIndexStatus::fromJson(memoryIndexJson()).status, QStringLiteral("ready"));
    // Each row spoils one field of a valid index. "partial" is no index status, though a search
    // result below may have it, and generation_id may be absent but not a number.
    for (const auto &[key, value] : std::initializer_list<std::pair<const char *, Json>>{
             {"revision", -1}, {"state", "idle"}, {"status", "partial"}, {"generation_id", 3}}) {
        Json index = memoryIndexJson();
        index[key] = value;
        EXPECT_EQ(localFailure([&] { MemoryIndexStatus::fromJson(index); }), invalidIndex) << key;
    }

    const Json hit = parsed(R"({"kind":"fact","text":"t","source_refs":[
        {"source_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","source_type":"note","version":1,"title":""}]})");
    Json result = parsed(R"({"status":"partial","hits":[],"context":""})");
    // Ten hits are the most a result may hold.
    for (int i = 0; i < 10; ++i)
        result["hits"].push_back(hit);
    const MemorySearchResult read = MemorySearchResult::fromJson(result);
    // Stops the test here on a wrong size, because the next check indexes into the list.
    ASSERT_EQ(read.hits.size(), 10);
    EXPECT_EQ(read.hits[0].sourceRefs[0].sourceId,
              QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

    const QString invalidResponse =
        QStringLiteral("The Orvo server returned an invalid memory search response.");
    // Faults in the reply as a whole and faults inside one hit have separate sentences. The table
    // below pairs each broken value with the one it must give.
    const QString invalidHit =
        QStringLiteral("The Orvo server returned an invalid memory search result.");
    Json eleven = result;
    eleven["hits"].push_back(hit);
    Json noContext = result;
    noContext.erase("context");
    // A hit needs at least one source reference. The same value is the base for the case with too
    // many: 0 + 11 = 11.
    Json emptyRefs = parsed(
        R"({"status":"ready","hits":[{"kind":"fact","text":"t","source_refs":[]}],"context":""})");
    Json elevenRefs = emptyRefs;
    for (int i = 0; i < 11; ++i)
        elevenRefs["hits"][0]["source_refs"].push_back(hit["source_refs"][0]);
    // One bad hit among ten refuses the whole result instead of being dropped.
    Json badKind = result;
    badKind["hits"][0]["kind"] = "opinion";
    const std::pair<Json, QString> cases[] = {
        {eleven, invalidResponse}, {noContext, invalidResponse}, {emptyRefs, invalidHit},
        {elevenRefs, invalidHit},  {badKind, invalidHit},
    };
    for (const auto &[value, sentence] : cases)
        EXPECT_EQ(localFailure([&] { MemorySearchResult::fromJson(value); }), sentence)
            << value.dump();
}

TEST(MemoryMutationAndHistoryRecords, ScopesAndLimits)
{
    // The source is "private" and its index "account_shared". The two halves must agree with each
    // other, before any comparison with the scope a caller asked for.
    Json mutation = Json::object();
    mutation["source"] = memorySourceJson();
    mutation["index"] = memoryIndexJson("account_shared");
    EXPECT_EQ(localFailure([&] { MemorySourceMutation::fromJson(mutation); }),
              QStringLiteral("The Orvo server returned memory status for another scope."));

    const Json version = parsed(
        R"({"version":1,"title":"t","content":"c","provenance":{},"created_at":"2024-01-02T03:04:05Z"})");
    Json history = parsed(
        R"({"source_id":"0f8fad5b-d9cb-469f-a165-70867728950e","forgotten":false,"versions":[]})");
    // Fifty versions are accepted and the fifty-first refuses the history. They all carry the
    // number 1, so the reader does not demand distinct versions.
    for (int i = 0; i < 50; ++i)
        history["versions"].push_back(version);
    EXPECT_EQ(MemorySourceHistory::fromJson(history).versions.size(), 50);
    history["versions"].push_back(version);
    EXPECT_EQ(localFailure([&] { MemorySourceHistory::fromJson(history); }),
              QStringLiteral("The Orvo server returned invalid memory source history."));

    Json zero = version;
    zero["version"] = 0;
    EXPECT_EQ(localFailure([&] { MemorySourceVersion::fromJson(zero); }),
              QStringLiteral("The Orvo server returned an invalid memory source version."));
    // Starts again from the valid version; with the zero left in, the version number would be at
    // fault as well as the date.
    zero = version;
    zero["created_at"] = "yesterday";
    EXPECT_EQ(localFailure([&] { MemorySourceVersion::fromJson(zero); }),
              QStringLiteral("The Orvo server returned invalid memory version date."));
}

} // namespace
} // namespace orvo
