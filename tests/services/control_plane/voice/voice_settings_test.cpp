/*
 * Checks how voice preferences, bot voice settings, call history and call transcripts are read
 * from JSON, and how the shared helpers treat timestamps and session ids. Small builders return
 * good payloads; the tests read them as they are, then change a spot or two and compare the
 * failure sentence word for word. Several limits are met twice, with the last accepted value in a
 * reading test and the first refused one in a rejection test. The records nest: a bot's
 * configuration carries history entries that follow the same rules as those on a history page, so
 * historyEntry feeds both. No server takes part, as the readers are called directly.
 */
#include "core/json.h"
#include "services/control_plane/voice/voice_settings.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// Two ids in the lower-case form that the records hold. Several payloads send them in capitals, so
// equality with these shows that the reader changed the case.
const QString kVoiceSessionA = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kVoiceSessionB = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The first name is padded with blanks to show trimming. The second id has a hyphen, a digit and
// an underscore, all allowed after the first character. The preferred voice is the second one, so
// a reader that simply took the first would be caught.
Json voicePreference()
{
    return parsed(R"({"voices":[{"id":"alloy","name":" Alloy "},{"id":"v-2_b","name":"Two"}],
        "preferred_voice_id":"v-2_b"})");
}

// The duration is the longest one accepted. The kind and the caller's number are left out so that
// the result of their absence can be seen. started_at has a blank in place of the T and an offset
// of one hour; in UTC it falls before created_at, and the reader does not object to that order.
Json historyEntry(const QString &id = kVoiceSessionA)
{
    Json entry = parsed(R"({"status":"ended","voice_id":null,"created_at":"2026-03-01T10:00:00Z",
        "started_at":"2026-03-01 10:00:05+01:00","ended_at":null,"duration_seconds":604800,
        "destination":"+15551234567","call_status":"completed","purpose":"Book a table"})");
    entry["session_id"] = id.toStdString();
    return entry;
}

// enabled and available differ, so mixing them up would show. The active session and the history
// entry carry the same id, which is accepted.
Json botVoice()
{
    Json voice = parsed(R"({"enabled":true,"available":false,"reason":null,
        "default_voice_id":"alloy","voices":[{"id":"alloy","name":"Alloy"}],
        "active_session":{"session_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","status":"active"}})");
    voice["sessions"] = Json::array({historyEntry()});
    return voice;
}

TEST(VoicePreferenceRecord, ReadsTrimmedVoicesAndThePreferredOne)
{
    const AccountVoicePreference preference =
        AccountVoicePreference::fromPayload(voicePreference());
    // The comparison covers order too: the voices must come out as the server listed them.
    EXPECT_EQ(preference.voices,
              (QList<BotVoiceOption>{{QStringLiteral("alloy"), QStringLiteral("Alloy")},
                                     {QStringLiteral("v-2_b"), QStringLiteral("Two")}}));
    EXPECT_EQ(preference.preferredVoiceId, QStringLiteral("v-2_b"));

    // A name of 120 units with its blanks counted in is accepted, and kept trimmed.
    const QString padded = QStringLiteral(" ") + QString(118, u'n') + QStringLiteral(" ");
    const auto read = AccountVoicePreference::fromPayload(
        test::replacedAt(voicePreference(), "/voices/0/name", padded.toStdString()));
    EXPECT_EQ(read.voices.first().name, QString(118, u'n'));
    // An id of 80 characters passes.
    const std::string longId(80, 'a');
    // The long id goes into the list as well as the preference, since a preferred id that names no
    // listed voice is refused.
    const auto longest = AccountVoicePreference::fromPayload(
        test::replacedAt(test::replacedAt(voicePreference(), "/voices/0/id", longId),
                         "/preferred_voice_id", longId));
    EXPECT_EQ(longest.preferredVoiceId.size(), 80);
}

TEST(VoicePreferenceRecord, RejectedReplies)
{
    // A value that breaks a rule gets this sentence. The one below is for a list item that is not
    // an object at all.
    const QString invalid = QStringLiteral("The Orvo server returned invalid voice preferences.");
    const QString option = QStringLiteral("The Orvo server returned invalid account voice option.");
    struct Case {
        Json reply;
        QString sentence;
    };
    // An account needs at least one voice, so an empty list is refused here although a bot may
    // have one. A hyphen or an underscore is refused as the first character, though both pass
    // further in. The name of 119 letters with a blank on each side counts as 121 units and is
    // refused, even though it would trim to 119: length is measured before trimming.
    const Case cases[] = {
        {parsed("[]"),
         QStringLiteral("The Orvo server returned invalid account voice preference.")},
        {test::replacedAt(voicePreference(), "/voices", Json::array()), invalid},
        {test::replacedAt(voicePreference(), "/voices", test::absent()), invalid},
        {test::replacedAt(voicePreference(), "/voices/1", "v-2_b"), option},
        {test::replacedAt(voicePreference(), "/voices/0/id", std::string(81, 'a')), invalid},
        {test::replacedAt(voicePreference(), "/voices/0/id", "Alloy"), invalid},
        {test::replacedAt(voicePreference(), "/voices/0/id", "-alloy"), invalid},
        {test::replacedAt(voicePreference(), "/voices/0/id", "_alloy"), invalid},
        {test::replacedAt(voicePreference(), "/voices/0/id", "v-2_b"), invalid}, // repeated id
        {test::replacedAt(voicePreference(), "/voices/0/name", "   "), invalid},
        {test::replacedAt(
             voicePreference(), "/voices/0/name",
             (QStringLiteral(" ") + QString(119, u'n') + QStringLiteral(" ")).toStdString()),
         invalid},
        {test::replacedAt(voicePreference(), "/preferred_voice_id", "echo"), invalid},
        {test::replacedAt(voicePreference(), "/preferred_voice_id", test::absent()), invalid},
    };
    // The whole reply is printed on a mismatch, because many rows share one sentence and it alone
    // would not tell them apart.
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { AccountVoicePreference::fromPayload(c.reply); }), c.sentence)
            << test::compact(c.reply);
}

TEST(BotVoiceRecord, ReadsTheConfigurationAndItsActiveSession)
{
    const BotVoiceConfiguration voice = BotVoiceConfiguration::fromPayload(botVoice());
    EXPECT_TRUE(voice.enabled);
    EXPECT_FALSE(voice.available);
    EXPECT_EQ(voice.reason, std::nullopt);
    EXPECT_EQ(voice.voices.size(), 1);
    // Taken from the session_id inside active_session, which arrives in capitals.
    EXPECT_EQ(voice.activeSessionId, kVoiceSessionA);

    struct Case {
        Json reason;
        std::optional<QString> expected;
    };
    // A reason is tidied rather than refused: blanks alone count as no reason, outer blanks are
    // cut off, and 600 characters are shortened to 500. A value that is not text, such as 5, is
    // still refused in the next test.
    const Case reasons[] = {
        {" \t ", std::nullopt},
        {"  Not on your plan  ", QStringLiteral("Not on your plan")},
        {std::string(600, 'r'), QString(500, u'r')},
    };
    for (const Case &c : reasons)
        EXPECT_EQ(
            BotVoiceConfiguration::fromPayload(test::replacedAt(botVoice(), "/reason", c.reason))
                .reason,
            c.expected);

    // Empty voices are accepted for a bot (with no default), as are absent sessions.
    Json bare = test::replacedAt(test::replacedAt(botVoice(), "/voices", Json::array()),
                                 "/default_voice_id", nullptr);
    // The default was cleared along with the voices because a default outside the list is refused,
    // as echo is in the next test.
    bare = test::replacedAt(test::replacedAt(bare, "/sessions", test::absent()), "/active_session",
                            nullptr);
    const BotVoiceConfiguration empty = BotVoiceConfiguration::fromPayload(bare);
    EXPECT_TRUE(empty.voices.isEmpty());
    EXPECT_EQ(empty.activeSessionId, std::nullopt);
}

TEST(BotVoiceRecord, RejectedConfigurations)
{
    const QString settings = QStringLiteral("The Orvo server returned invalid voice settings.");
    struct Case {
        Json voice;
        QString sentence;
    };
    // Which sentence comes depends on the part that fails. A voice option or active session that
    // is not an object is named on its own, while a bad value inside one gets the general
    // sentence. History differs: a bad kind inside an entry already gives the history sentence.
    // Flags must be real booleans, so the string "true" is refused.
    const Case cases[] = {
        {Json(), QStringLiteral("The Orvo server returned invalid voice configuration.")},
        {test::replacedAt(botVoice(), "/enabled", "true"), settings},
        {test::replacedAt(botVoice(), "/available", test::absent()), settings},
        {test::replacedAt(botVoice(), "/reason", 5), settings},
        {test::replacedAt(botVoice(), "/default_voice_id", "echo"), settings},
        {test::replacedAt(botVoice(), "/default_voice_id", "Alloy"), settings},
        {test::replacedAt(botVoice(), "/voices/0", 1),
         QStringLiteral("The Orvo server returned invalid voice option.")},
        {test::replacedAt(botVoice(), "/voices/0/name", QString(121, u'n').toStdString()),
         settings},
        {test::replacedAt(
             botVoice(), "/sessions",
             Json::array({historyEntry(), historyEntry(), historyEntry(), historyEntry(),
                          historyEntry(), historyEntry(), historyEntry(), historyEntry(),
                          historyEntry(), historyEntry(), historyEntry()})),
         settings},
        {test::replacedAt(botVoice(), "/sessions/0/kind", "video"),
         QStringLiteral("The Orvo server returned invalid voice session history.")},
        {test::replacedAt(botVoice(), "/active_session", "active"),
         QStringLiteral("The Orvo server returned invalid active voice session.")},
        {test::replacedAt(botVoice(), "/active_session/status", ""), settings},
        {test::replacedAt(botVoice(), "/active_session/status", std::string(41, 's')), settings},
        {test::replacedAt(botVoice(), "/active_session/session_id", "session-1"), settings},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { BotVoiceConfiguration::fromPayload(c.voice); }), c.sentence)
            << test::compact(c.voice);
}

TEST(VoiceHistoryRecord, ReadsEntriesWithTheirDefaults)
{
    const BotVoiceSessionHistory history = BotVoiceSessionHistory::fromJson(historyEntry());
    // The entry has no kind, and in_app is what the reader falls back to.
    EXPECT_EQ(history.kind, QStringLiteral("in_app"));
    EXPECT_EQ(history.createdAt, Instant::fromMillis(1'772'359'200'000, true));
    // 10:00:05 at +01:00 is 09:00:05Z, which is 3,595 seconds before created_at: 1,772,359,200 -
    // 3,595 = 1,772,355,605.
    EXPECT_EQ(history.startedAt, Instant::fromMillis(1'772'355'605'000, true));
    EXPECT_EQ(history.endedAt, std::nullopt);
    // 604,800 is 7 * 86,400, seven days in seconds; 604,801 is refused in the next test.
    EXPECT_EQ(history.durationSeconds, 604'800);
    EXPECT_EQ(history.callStatus, QStringLiteral("completed"));
    EXPECT_EQ(history.callerNumber, std::nullopt);
    EXPECT_EQ(
        BotVoiceSessionHistory::fromJson(test::replacedAt(historyEntry(), "/kind", "phone")).kind,
        QStringLiteral("phone"));
}

TEST(VoiceHistoryRecord, RejectedEntriesAndPages)
{
    const QString invalid =
        QStringLiteral("The Orvo server returned invalid voice session history.");
    // There is no sentence in the struct because every row gives the same one, even the row that
    // is not an object.
    struct Case {
        Json entry;
    };
    // A duration must be a JSON integer, so 5.0 is refused though its value is whole. The number
    // 1772359200 is the right moment for created_at, but not a string. The good entry has no
    // expires_at, yet a bad one is refused, so a field that may be missing is still checked when
    // it is there.
    const Case entries[] = {
        {Json("entry")},
        {test::replacedAt(historyEntry(), "/session_id", "session-1")},
        {test::replacedAt(historyEntry(), "/status", "")},
        {test::replacedAt(historyEntry(), "/voice_id", "Alloy")},
        {test::replacedAt(historyEntry(), "/created_at", test::absent())},
        {test::replacedAt(historyEntry(), "/created_at", 1772359200)},
        {test::replacedAt(historyEntry(), "/created_at", "yesterday")},
        // 65 characters, though it would read as a date.
        {test::replacedAt(historyEntry(), "/created_at",
                          "2026-03-01T10:00:00." + std::string(44, '0') + "Z")},
        {test::replacedAt(historyEntry(), "/expires_at", "soon")},
        {test::replacedAt(historyEntry(), "/duration_seconds", 604801)},
        {test::replacedAt(historyEntry(), "/duration_seconds", -1)},
        {test::replacedAt(historyEntry(), "/duration_seconds", 5.0)},
        {test::replacedAt(historyEntry(), "/kind", "video")},
        {test::replacedAt(historyEntry(), "/destination", std::string(81, 'd'))},
        {test::replacedAt(historyEntry(), "/call_status", "No-Answer")},
        {test::replacedAt(historyEntry(), "/call_status", "")},
        {test::replacedAt(historyEntry(), "/purpose", std::string(1001, 'p'))},
        {test::replacedAt(historyEntry(), "/reason_code", "busy line")},
    };
    for (const Case &c : entries)
        EXPECT_EQ(localFailure([&] { BotVoiceSessionHistory::fromJson(c.entry); }), invalid)
            << test::compact(c.entry);
}

TEST(VoiceHistoryRecord, PagesKeepTheirCursorAmongTheirSessions)
{
    // The cursor is the second entry's id in capitals. It has to name one of the page's own
    // sessions, compared without regard to case.
    Json page = {
        {"sessions", Json::array({historyEntry(kVoiceSessionA), historyEntry(kVoiceSessionB)})},
        {"next_before", kVoiceSessionB.toUpper().toStdString()}};
    // The second argument is the page size that was asked for. Two entries fill the page without
    // going over; the same page read with 1 is refused below.
    const BotVoiceSessionHistoryPage read = BotVoiceSessionHistoryPage::fromPayload(page, 2);
    EXPECT_EQ(read.sessions.size(), 2);
    EXPECT_EQ(read.nextBefore, kVoiceSessionB);
    EXPECT_EQ(
        BotVoiceSessionHistoryPage::fromPayload(test::replacedAt(page, "/next_before", nullptr), 2)
            .nextBefore,
        std::nullopt);

    const QString invalid =
        QStringLiteral("The Orvo server returned invalid voice session history.");
    struct Case {
        Json page;
        std::int64_t limit;
        QString sentence;
    };
    // The cursor ending in 8 is a well-formed id that is not on the page, while "next" is no id at
    // all; both are refused. Giving the second entry the first one's id in capitals makes the page
    // name one session twice, and also leaves the cursor without an entry to match.
    const Case cases[] = {
        {Json::array(), 2,
         QStringLiteral("The Orvo server returned invalid voice session history page.")},
        {page, 1, invalid}, // more entries than asked for
        {test::replacedAt(page, "/next_before", "7c9e6679-7425-40de-944b-e07fc1f90ae8"), 2,
         invalid},
        {test::replacedAt(page, "/next_before", "next"), 2, invalid},
        {test::replacedAt(page, "/sessions/1/session_id", kVoiceSessionA.toUpper().toStdString()),
         2, invalid},
        {test::replacedAt(page, "/sessions", test::absent()), 2, invalid},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { BotVoiceSessionHistoryPage::fromPayload(c.page, c.limit); }),
                  c.sentence)
            << test::compact(c.page);
}

// Odd sequences belong to the user and even ones to the assistant, so 3 and 5 both give user. The
// braces become a JSON object because each item is a pair whose first part is a string.
Json transcriptEntry(std::int64_t sequence)
{
    return {{"sequence", sequence},
            {"speaker", sequence % 2 ? "user" : "assistant"},
            {"text", "hello"},
            {"created_at", "2026-03-01T10:00:00Z"},
            {"interrupted", false}};
}

// next is passed apart from the sequences so that a test can build a page whose next_sequence does
// not fit its entries. The session id is in capitals, so reading a page for the lower-case id also
// tries the comparison.
Json transcriptPage(std::initializer_list<std::int64_t> sequences, std::int64_t next)
{
    // Made an array explicitly, since a default Json is null and would stay null when there are no
    // sequences to add.
    Json entries = Json::array();
    for (std::int64_t sequence : sequences)
        entries.push_back(transcriptEntry(sequence));
    return {{"session", {{"session_id", kVoiceSessionA.toUpper().toStdString()}}},
            {"transcript",
             {{"entries", entries},
              {"next_sequence", next},
              {"has_more", true},
              {"capture_status", "live"}}}};
}

TEST(VoiceTranscriptRecord, ReadsPagesWithRisingSequences)
{
    // The gap between 3 and 5 is fine, as sequences only have to rise. next_sequence may equal the
    // last entry but not fall behind it: with 4 the same entries are refused in the next test.
    const VoiceSessionTranscriptPage page =
        VoiceSessionTranscriptPage::fromPayload(transcriptPage({3, 5}, 5), kVoiceSessionA, 2);
    EXPECT_EQ(page.sessionId, kVoiceSessionA);
    ASSERT_EQ(page.entries.size(), 2);
    EXPECT_EQ(page.entries[0].speaker, QStringLiteral("user"));
    EXPECT_EQ(page.entries[1].sequence, 5);
    EXPECT_EQ(page.nextSequence, 5);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(page.captureStatus, QStringLiteral("live"));

    // With no entries there is no last sequence to compare with, and 0 is accepted as
    // next_sequence.
    const auto empty =
        VoiceSessionTranscriptPage::fromPayload(transcriptPage({}, 0), kVoiceSessionA, 100);
    EXPECT_TRUE(empty.entries.isEmpty());
    EXPECT_EQ(empty.nextSequence, 0);
    // An empty text and the largest sequence are accepted.
    Json edge = test::replacedAt(transcriptPage({1}, 1), "/transcript/entries/0/text", "");
    // Both numbers go up to the maximum before the page is read. If next_sequence stayed at 1 it
    // would fall behind its own entry and the page would be refused.
    edge = test::replacedAt(edge, "/transcript/entries/0/sequence", voice::kMaxTranscriptSequence);
    edge = test::replacedAt(edge, "/transcript/next_sequence", voice::kMaxTranscriptSequence);
    const auto read = VoiceSessionTranscriptPage::fromPayload(edge, kVoiceSessionA, 1);
    EXPECT_EQ(read.entries[0].text, QString());
    // Written out as a number so that a change to kMaxTranscriptSequence shows up here. It is
    // 2^53, up to which a double can hold every whole number exactly.
    EXPECT_EQ(read.entries[0].sequence, 9'007'199'254'740'992LL);
}

TEST(VoiceTranscriptRecord, RejectedPages)
{
    const QString transcript =
        QStringLiteral("The Orvo server returned an invalid call transcript.");
    struct Case {
        Json page;
        QString sentence;
    };
    const Json good = transcriptPage({3, 5}, 5);
    // In the first group of built pages, a next_sequence of 4 lies behind entry 5, and 3 after 3
    // does not rise. The page with sequence 0 shows that entries start above zero, although
    // next_sequence may itself be 0. The last page rises properly and its next_sequence fits, so
    // the limit of 2 is the one rule it breaks.
    const Case cases[] = {
        {Json("page"),
         QStringLiteral("The Orvo server returned invalid voice transcript response.")},
        {test::replacedAt(good, "/session", nullptr),
         QStringLiteral("The Orvo server returned invalid voice transcript session.")},
        {test::replacedAt(good, "/transcript", Json::array()),
         QStringLiteral("The Orvo server returned invalid voice transcript.")},
        {test::replacedAt(good, "/transcript/entries/0", "line"),
         QStringLiteral("The Orvo server returned invalid voice transcript entry.")},
        {transcriptPage({3, 5, 4}, 5), transcript},
        {transcriptPage({3, 5}, 4), transcript},
        {transcriptPage({3, 3}, 3), transcript},
        {transcriptPage({0}, 0), transcript},
        {test::replacedAt(good, "/session/session_id", kVoiceSessionB.toStdString()), transcript},
        {test::replacedAt(good, "/transcript/entries/0/speaker", "system"), transcript},
        {test::replacedAt(good, "/transcript/entries/0/text", std::string(20'001, 't')),
         transcript},
        {test::replacedAt(good, "/transcript/entries/0/interrupted", test::absent()), transcript},
        {test::replacedAt(good, "/transcript/entries/0/sequence",
                          voice::kMaxTranscriptSequence + 1),
         transcript},
        {test::replacedAt(good, "/transcript/next_sequence", -1), transcript},
        {test::replacedAt(good, "/transcript/has_more", "yes"), transcript},
        {test::replacedAt(good, "/transcript/capture_status", "done"), transcript},
        {transcriptPage({1, 2, 3}, 3), transcript}, // more entries than asked for
    };
    // All pages are read for session A with a limit of 2, so the good page of two entries is
    // already full and the edited rows do not fail on their count.
    for (const Case &c : cases)
        EXPECT_EQ(localFailure(
                      [&] { VoiceSessionTranscriptPage::fromPayload(c.page, kVoiceSessionA, 2); }),
                  c.sentence)
            << test::compact(c.page);
}

TEST(VoiceHelpers, TimestampsAndSessionIds)
{
    // The compact form without hyphens and colons names the same moment as 2026-03-01T10:00:00Z.
    EXPECT_EQ(voice::voiceTimestamp(Json("20260301T100000Z")),
              Instant::fromMillis(1'772'359'200'000, true));
    // The same moment as a number gives no value. The helper returns nothing here rather than
    // throwing, so the failure sentence is left to the record that calls it.
    EXPECT_EQ(voice::voiceTimestamp(Json(1772359200)), std::nullopt);
    // The text up to and including the dot is 20 characters; with 43 zeros and the Z it makes 64,
    // the longest accepted. The zeros add nothing to the time, so the instant stays 10:00:00Z. One
    // more zero makes 65 and gives no value.
    const std::string sixtyFour = "2026-03-01T10:00:00." + std::string(43, '0') + "Z";
    // Guards the count above: a string that came out shorter would still be read, and the limit
    // would go untested without notice.
    ASSERT_EQ(sixtyFour.size(), 64u);
    EXPECT_EQ(voice::voiceTimestamp(Json(sixtyFour)), Instant::fromMillis(1'772'359'200'000, true));
    EXPECT_EQ(voice::voiceTimestamp(Json("2026-03-01T10:00:00." + std::string(44, '0') + "Z")),
              std::nullopt);
    // Without a zone the text is local time; the instant is still given as UTC.
    const auto local = voice::voiceTimestamp(Json("2026-03-01T10:00:00"));
    // Only the UTC flag is checked after this, since the instant itself depends on the time zone
    // of the machine running the test. The ASSERT comes first because an empty optional must not
    // be dereferenced.
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isUtc());

    // The result is the bare id in lower case, ready to be put into a request path. Text that is
    // not a session id throws, so no path is built from it.
    EXPECT_EQ(voice::voiceSessionPath(kVoiceSessionA.toUpper()), kVoiceSessionA);
    EXPECT_EQ(localFailure([] { voice::voiceSessionPath(QStringLiteral("session-1")); }),
              QStringLiteral("This voice session ID is invalid."));
}

} // namespace
} // namespace orvo
