/*
 * Checks how reply records are built from JSON: computers, workspaces, desktop transports and
 * leases, the bot system and bot activity, together with the shared readers. The tests parse a
 * literal or take a valid sample, change one field and hand it to a record's fromJson. Strict
 * records throw one fixed sentence for a bad field, while lenient ones replace it with a default,
 * and the tables show which fields follow which rule. Leases also depend on the current time,
 * which is passed in so that results do not vary between runs.
 */
#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/bot_system/bot_system.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

Json parsed(const char *text)
{
    return Json::parse(text);
}

// Runs `read` and gives the sentence it failed with, or none when it succeeded.
template <typename Read> std::optional<QString> failure(Read read)
{
    try {
        read();
    } catch (const ControlPlaneException &error) {
        // A malformed record is found while reading the reply, not reported by the server as an
        // error, so neither code may be set.
        EXPECT_EQ(error.statusCode(), std::nullopt);
        EXPECT_EQ(error.code(), std::nullopt);
        return error.message();
    }
    return std::nullopt;
}

// ---- computers and workspaces

TEST(RemoteComputerRecord, DefaultsAndFlags)
{
    // Only bot_id and state are given. The other fields fall back to defaults instead of making
    // the record invalid.
    const RemoteComputer bare =
        RemoteComputer::fromJson(parsed(R"({"bot_id":"b","state":"running"})"));
    EXPECT_EQ(bare.desiredState, QStringLiteral("unknown"));
    EXPECT_EQ(bare.actualState, QStringLiteral("unknown"));
    EXPECT_FALSE(bare.desktopReady);

    // A field of the wrong type counts as absent here: the number 3 for actual_state gives
    // "unknown", not "3" and not an error.
    const RemoteComputer numeric = RemoteComputer::fromJson(
        parsed(R"({"bot_id":"b","state":"s","actual_state":3,"ip_address":"x"})"));
    EXPECT_EQ(numeric.actualState, QStringLiteral("unknown"));

    // Only the JSON value true sets the flag. The text "true" is not converted.
    const RemoteComputer stringReady =
        RemoteComputer::fromJson(parsed(R"({"bot_id":"b","state":"s","desktop_ready":"true"})"));
    EXPECT_FALSE(stringReady.desktopReady);
}

TEST(RemoteComputerRecord, DesktopAvailability)
{
    struct Case {
        const char *json;
        bool available;
        bool homeLocked;
    };
    // Both state and actual_state must be "running", and then either a ready desktop or a locked
    // home is enough. In the second row desktop_ready is false but home_state is "locked", so the
    // desktop is available and homeLocked is true. The third row has the same home_state with a
    // ready desktop, and there homeLocked stays false: readiness wins over the reported lock.
    const Case cases[] = {
        {R"({"bot_id":"b","state":"running","actual_state":"running","desktop_ready":true})", true,
         false},
        {R"({"bot_id":"b","state":"running","actual_state":"running","desktop_ready":false,"home_state":"locked"})",
         true, true},
        {R"({"bot_id":"b","state":"running","actual_state":"running","desktop_ready":true,"home_state":"locked"})",
         true, false},
        {R"({"bot_id":"b","state":"running","actual_state":"running"})", false, false},
        {R"({"bot_id":"b","state":"running","actual_state":"starting","desktop_ready":true})",
         false, false},
        {R"({"bot_id":"b","state":"stopped","actual_state":"running","desktop_ready":true})", false,
         false},
    };
    for (const Case &c : cases) {
        const RemoteComputer computer = RemoteComputer::fromJson(parsed(c.json));
        EXPECT_EQ(computer.desktopAvailable(), c.available) << c.json;
        EXPECT_EQ(computer.homeLocked, c.homeLocked) << c.json;
    }
}

TEST(RemoteComputerRecord, MissingOrMistypedIdentityIsInvalid)
{
    // The two identity fields have no default, unlike the rest. Missing, null and wrongly typed
    // values, as well as a reply that is not an object, end in the same sentence.
    const char *cases[] = {R"({"state":"running"})", R"({"bot_id":"b"})",
                           R"({"bot_id":1,"state":"running"})", R"({"bot_id":"b","state":null})",
                           R"([])"};
    for (const char *json : cases) {
        EXPECT_EQ(failure([&] { RemoteComputer::fromJson(parsed(json)); }),
                  QStringLiteral("The Orvo server returned an invalid computer record."))
            << json;
    }
}

TEST(BotWorkspaceRecord, ReadsAndRejects)
{
    // An empty name is valid, since only its type is checked, whereas conversation_id below must
    // not be empty.
    const BotWorkspace workspace = BotWorkspace::fromJson(parsed(
        R"({"bot_id":"b","name":"","description":"d","instructions":"i","conversation_id":"c","autonomy":"cautious"})"));
    EXPECT_EQ(workspace.name, QString());
    EXPECT_EQ(workspace.conversationId, QStringLiteral("c"));
    EXPECT_EQ(workspace.autonomy, QStringLiteral("cautious"));

    Json other = parsed(
        R"({"bot_id":"b","name":"n","description":"d","instructions":"i","conversation_id":"c"})");
    EXPECT_EQ(BotWorkspace::fromJson(other).autonomy, QStringLiteral("balanced"));
    // An unknown autonomy is treated like a missing one and becomes "balanced", so a new server
    // value does not make the whole workspace unreadable.
    other["autonomy"] = "reckless";
    EXPECT_EQ(BotWorkspace::fromJson(other).autonomy, QStringLiteral("balanced"));
    // 128 characters is the longest accepted conversation ID; the table below refuses 129.
    other["conversation_id"] = std::string(128, 'c');
    EXPECT_NO_THROW(BotWorkspace::fromJson(other));

    const Json valid = parsed(
        R"({"bot_id":"b","name":"n","description":"d","instructions":"i","conversation_id":"c"})");
    struct Case {
        const char *key;
        Json value;
    };
    const Case cases[] = {
        {"conversation_id", ""},
        {"conversation_id", std::string(129, 'c')},
        {"conversation_id", nullptr},
        {"bot_id", 5},
        {"name", nullptr},
        {"description", 1},
        {"instructions", Json::array()},
    };
    for (const Case &c : cases) {
        // Each row starts from a fresh copy, so the one replaced field is the only possible reason
        // for the failure.
        Json broken = valid;
        broken[c.key] = c.value;
        EXPECT_EQ(failure([&] { BotWorkspace::fromJson(broken); }),
                  QStringLiteral("The Orvo server returned invalid teammate settings."))
            << c.key << " " << c.value.dump();
    }
    EXPECT_TRUE(failure([] { BotWorkspace::fromJson(Json("x")); }).has_value());
}

// ---- desktop sessions and leases

TEST(ScreenTransportInfoRecord, OnlyWebRtcVersionOneWithAScreenPath)
{
    struct Case {
        const char *json;
        bool usable;
    };
    // An unusable transport is not an error: fromJson returns normally and leaves path empty. The
    // version is compared as a number, so 1.0 passes while the text "1" does not. The path must
    // match as a whole, which rules out "screens", a trailing newline and an ID that starts with a
    // dash. The ID in the path is not compared with any particular bot.
    const Case cases[] = {
        {R"({"transport":"webrtc","version":1,"path":"/v1/computers/bot-1/screen"})", true},
        {R"({"transport":"webrtc","version":1,"path":"/v1/computers/other.bot/screen"})", true},
        {R"({"transport":"webrtc","version":1.0,"path":"/v1/computers/b/screen"})", true},
        {R"({"transport":"vnc","version":1,"path":"/v1/computers/b/screen"})", false},
        {R"({"transport":"webrtc","version":2,"path":"/v1/computers/b/screen"})", false},
        {R"({"transport":"webrtc","version":"1","path":"/v1/computers/b/screen"})", false},
        {R"({"transport":"webrtc","version":1,"path":"/v1/computers/b/screens"})", false},
        {R"({"transport":"webrtc","version":1,"path":"/v1/computers/b/screen\n"})", false},
        {R"({"transport":"webrtc","version":1,"path":"/v1/computers/-b/screen"})", false},
        {R"({"transport":"webrtc","version":1})", false},
        {R"("webrtc")", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScreenTransportInfo::fromJson(parsed(c.json)).path.has_value(), c.usable)
            << c.json;
}

// Lies half a second past a full second, so a mix-up between rounding and truncation can show in
// the lease tests.
const Instant kNow = Instant::fromMillis(1'700'000'000'500LL, true);

// Builds a lease that is accepted at kNow, about a minute before it expires. The token has 40
// characters, the shortest length the tests accept, and the expiry has a fraction so that its
// truncation is visible. Callers replace one field at a time.
Json validLease()
{
    Json lease = Json::object();
    lease["lease_token"] = std::string(40, 'T');
    lease["generation"] = 3;
    lease["expires_at"] = 1'700'000'060.9;
    lease["next_sequence"] = 5;
    return lease;
}

TEST(DesktopControlLeaseRecord, ReadsTheLease)
{
    Json json = validLease();
    json["native_in_place"] = true;
    const DesktopControlLease lease = DesktopControlLease::fromJson(json, kNow);
    EXPECT_EQ(lease.leaseToken, QString(40, QLatin1Char('T')));
    EXPECT_EQ(lease.generation, 3);
    // The .9 is dropped, not rounded up, so the client treats the lease as ending slightly early
    // and not after the server's time.
    EXPECT_EQ(lease.expiresAt,
              Instant::fromMillis(1'700'000'060'000LL, true)); // truncated to the second
    EXPECT_EQ(lease.nextSequence, 5);
    EXPECT_TRUE(lease.nativeInPlace);

    // A wrongly typed optional flag reads as false and does not invalidate the lease, in contrast
    // to the required fields.
    json["native_in_place"] = "true";
    EXPECT_FALSE(DesktopControlLease::fromJson(json, kNow).nativeInPlace);
    // 32 + 16 + 16 gives 64 characters, the upper limit, and shows that underscore and dash are
    // allowed in a token.
    json["lease_token"] = std::string(32, 'a') + std::string(16, '_') + std::string(16, '-');
    EXPECT_NO_THROW(DesktopControlLease::fromJson(json, kNow)); // 64 characters
}

TEST(DesktopControlLeaseRecord, RejectsEveryBadField)
{
    const QString invalid =
        QStringLiteral("The Orvo server returned an invalid desktop control lease.");
    struct Case {
        const char *key;
        Json value;
    };
    // Token lengths 39 and 65 fall just outside the range of 40 to 64. The third row has 39
    // letters and a dot, so its length is right and only the character is wrong. The generation
    // must be a JSON integer of at least 1: even 1.0 is refused, although the screen version
    // accepts it. An expiry of 1e300 must be caught before it is converted to an instant.
    const Case cases[] = {
        {"lease_token", std::string(39, 'a')},
        {"lease_token", std::string(65, 'a')},
        {"lease_token", std::string(39, 'a') + "."},
        {"lease_token", 12},
        {"lease_token", nullptr},
        {"generation", 1.0},
        {"generation", 0},
        {"generation", -2},
        {"generation", "3"},
        {"expires_at", "1700000060"},
        {"expires_at", nullptr},
        {"expires_at", 1e300},
        {"next_sequence", 0},
        {"next_sequence", 2.5},
        {"next_sequence", nullptr},
    };
    for (const Case &c : cases) {
        // A new sample for each row keeps an earlier bad field from causing the next failure.
        Json json = validLease();
        json[c.key] = c.value;
        EXPECT_EQ(failure([&] { DesktopControlLease::fromJson(json, kNow); }), invalid)
            << c.key << " " << c.value.dump();
    }
    // A reply that is not an object gets the same sentence as a bad field.
    EXPECT_EQ(failure([&] { DesktopControlLease::fromJson(Json::array(), kNow); }), invalid);
}

TEST(DesktopControlLeaseRecord, ExpiredOnArrival)
{
    // Expiry has its own sentence because the reply itself is well formed and the user can act on
    // it by taking control again.
    const QString expired =
        QStringLiteral("The desktop control lease is already expired. Take control again.");
    Json json = validLease();
    // Three tenths ahead of now, but it truncates to a second before now.
    const Instant justBefore = Instant::fromMillis(1'700'000'000'600LL, true);
    json["expires_at"] = 1'700'000'000.9;
    // The comparison uses the truncated expiry. 1700000000.9 becomes 1700000000.000, which is 600
    // ms before the given time, so the lease counts as expired.
    EXPECT_EQ(failure([&] { DesktopControlLease::fromJson(json, justBefore); }), expired);
    json["expires_at"] = 1'700'000'000;
    // An expiry equal to the current time is already expired. One millisecond earlier, in the next
    // check, the same lease is accepted.
    EXPECT_EQ(failure([&] {
                  DesktopControlLease::fromJson(json,
                                                Instant::fromMillis(1'700'000'000'000LL, true));
              }),
              expired);
    EXPECT_EQ(failure([&] {
                  DesktopControlLease::fromJson(json,
                                                Instant::fromMillis(1'699'999'999'999LL, true));
              }),
              std::nullopt);
}

TEST(DesktopControlLeaseRecord, TextFormLeavesOutTheToken)
{
    Json json = validLease();
    // 17 + 30 gives 47 characters, within the accepted range, so the lease is built and the token
    // could show up in the text. The recognisable prefix lets the last check also catch a
    // shortened token.
    const std::string token = "secretTokenValue_" + std::string(30, 'Z');
    json["lease_token"] = token;
    const DesktopControlLease lease = DesktopControlLease::fromJson(json, kNow);
    const QString text = lease.toString();
    // The whole text is compared, so a field added to toString makes this fail and prompts a look
    // at whether it may appear in logs.
    EXPECT_EQ(text, QStringLiteral("DesktopControlLease(generation: 3, expiresAt: ") +
                        lease.expiresAt.toIso8601() +
                        QStringLiteral(", nextSequence: 5, nativeInPlace: false)"));
    EXPECT_FALSE(text.contains(QString::fromStdString(token)));
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
}

// ---- bot system

TEST(BotSystemRecord, EmptyObjectGivesDefaults)
{
    // With no fields at all, the result equals a default-constructed record, so the defaults in
    // the type and in the reader must stay the same.
    const BotSystem system = BotSystem::fromJson(Json::object());
    EXPECT_EQ(system, BotSystem());
    EXPECT_FALSE(system.enabled);
    EXPECT_EQ(system.usedBytes, 0);
    EXPECT_EQ(system.state, QStringLiteral("none"));
    EXPECT_TRUE(system.packages.isEmpty());
    EXPECT_EQ(system.recordedAt, std::nullopt);
    EXPECT_FALSE(system.updateWaiting());
}

TEST(BotSystemRecord, ReadsEachFieldLeniently)
{
    // Good and bad values are mixed in one reply to show that each field is read on its own. The
    // numeric package and the null in missing are skipped while their neighbours stay in order. An
    // object given for sources leaves that list empty without affecting the other fields.
    const BotSystem full = BotSystem::fromJson(parsed(R"({
        "enabled": true, "home_locked": true, "used_bytes": 1.9, "quota_bytes": 9007199254740991,
        "base_version": "2024-05-01T00:00:00Z", "current_base": "2024-06-01T00:00:00Z",
        "packages": ["git", 3, "curl"], "sources": {"a": "b"}, "local_files": true,
        "replay": {"state": "failed", "missing": ["x", null, "y"]}, "reset_pending": true,
        "record_updated_at": 1.5})"));
    EXPECT_TRUE(full.enabled);
    EXPECT_TRUE(full.homeLocked);
    // The fraction of a byte count is dropped, so 1.9 becomes 1.
    EXPECT_EQ(full.usedBytes, 1);
    EXPECT_EQ(full.quotaBytes, 9'007'199'254'740'991LL);
    EXPECT_EQ(full.packages, (QStringList{QStringLiteral("git"), QStringLiteral("curl")}));
    EXPECT_TRUE(full.sources.isEmpty());
    EXPECT_TRUE(full.localFiles);
    EXPECT_EQ(full.state, QStringLiteral("failed"));
    EXPECT_EQ(full.missing, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(full.resetPending);
    // The fraction of this time is kept to the millisecond, unlike a lease expiry, which is cut to
    // whole seconds.
    EXPECT_EQ(full.recordedAt, Instant::fromMillis(1500, true));
    EXPECT_TRUE(full.updateWaiting());

    struct ByteCase {
        Json value;
        std::int64_t expected;
    };
    // Counts from 0 to 9007199254740991, which is 2^53 - 1, are kept. Beyond that a double no
    // longer holds every integer exactly, and the value becomes 0, as do negative numbers and
    // text. It is not clamped to the limit.
    const ByteCase bytes[] = {{-1, 0},
                              {"5", 0},
                              {9'007'199'254'740'992LL, 0},
                              {9'007'199'254'740'991LL, 9'007'199'254'740'991LL},
                              {0, 0},
                              {1e300, 0},
                              {7, 7}};
    for (const ByteCase &c : bytes) {
        Json object = Json::object();
        object["used_bytes"] = c.value;
        EXPECT_EQ(BotSystem::fromJson(object).usedBytes, c.expected) << c.value.dump();
    }

    // The text "true", the number 1 and null all leave the flag off; there is no truthiness rule.
    const Json flags[] = {"true", 1, nullptr};
    for (const Json &flag : flags) {
        Json object = Json::object();
        object["enabled"] = flag;
        EXPECT_FALSE(BotSystem::fromJson(object).enabled) << flag.dump();
    }

    struct InstantCase {
        Json value;
        std::optional<Instant> expected;
    };
    // Zero and negative times mean that nothing was recorded, so none is returned and not an
    // instant at or before 1970. An activity's occurred_at follows another rule and accepts 0.
    const InstantCase instants[] = {{0, std::nullopt},
                                    {-5, std::nullopt},
                                    {1e300, std::nullopt},
                                    {"1700000000", std::nullopt},
                                    {2, Instant::fromMillis(2000, true)}};
    for (const InstantCase &c : instants) {
        Json object = Json::object();
        object["record_updated_at"] = c.value;
        EXPECT_EQ(BotSystem::fromJson(object).recordedAt, c.expected) << c.value.dump();
    }

    // The state and the list inside replay are read separately. "running" is not kept as a state
    // and gives "none", yet the missing entry "a" survives. A replay that is not an object leaves
    // both at their defaults.
    const char *replays[] = {R"({"replay":{"state":"running","missing":["a"]}})",
                             R"({"replay":"ready"})"};
    const BotSystem running = BotSystem::fromJson(parsed(replays[0]));
    EXPECT_EQ(running.state, QStringLiteral("none"));
    EXPECT_EQ(running.missing, QStringList{QStringLiteral("a")});
    const BotSystem notObject = BotSystem::fromJson(parsed(replays[1]));
    EXPECT_EQ(notObject.state, QStringLiteral("none"));
    EXPECT_TRUE(notObject.missing.isEmpty());
}

TEST(BotSystemRecord, UpdateWaiting)
{
    struct Case {
        const char *json;
        bool waiting;
    };
    // An update is reported only when both versions are non-empty text and are not the same. A
    // missing or numeric current_base counts as unknown and gives false, and so does an empty
    // base_version.
    const Case cases[] = {
        {R"({"base_version":"a","current_base":"b"})", true},
        {R"({"base_version":"a","current_base":"a"})", false},
        {R"({"base_version":"a"})", false},
        {R"({"base_version":"","current_base":"b"})", false},
        {R"({"base_version":"a","current_base":7})", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BotSystem::fromJson(parsed(c.json)).updateWaiting(), c.waiting) << c.json;
}

// ---- shared reply readers and bot activity

TEST(ReplyReaders, MemoryObjectAndTimestamp)
{
    // The name passed by the caller is placed into the sentence. This reader writes "invalid
    // memory note" without an article, while reply::object below writes "an invalid alert
    // setting", so names have to suit the reader.
    const QString invalidNote = QStringLiteral("The Orvo server returned invalid memory note.");
    EXPECT_EQ(reply::memoryObject(parsed(R"({"a":1})"), QStringLiteral("memory note")),
              parsed(R"({"a":1})"));
    EXPECT_EQ(failure([&] { reply::memoryObject(Json::array(), QStringLiteral("memory note")); }),
              invalidNote);

    struct Case {
        Json value;
        std::optional<Instant> expected; // none: fails
    };
    // Each time form is accepted by one reader: seconds as a number, and dates with a "T", with a
    // blank or without separators. The offset row lies one hour less 250 ms before the row above
    // it. The value true is refused and not read as 1 second.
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
            EXPECT_EQ(
                failure([&] { reply::memoryTimestamp(c.value, QStringLiteral("memory note")); }),
                invalidNote)
                << c.value.dump();
        }
    }
    const Instant local = reply::memoryTimestamp(Json("2024-01-02T03:04:05"), QStringLiteral("x"));
    EXPECT_FALSE(local.isUtc());
}

TEST(ReplyReaders, ObjectSecondsAndActivityTimestamp)
{
    EXPECT_EQ(failure([] { reply::object(Json(3), QStringLiteral("alert setting")); }),
              QStringLiteral("The Orvo server returned an invalid alert setting."));
    // An absent time is allowed and gives none, but text is an error even when it looks like a
    // number.
    EXPECT_EQ(reply::seconds(Json()), std::nullopt);
    EXPECT_EQ(reply::seconds(Json(2.5)), Instant::fromMillis(2500, true));
    EXPECT_EQ(failure([] { reply::seconds(Json("2")); }),
              QStringLiteral("The Orvo server returned an invalid repeating task."));

    struct Case {
        Json value;
        std::optional<Instant> expected;
    };
    // Zero is a valid time and not a sign of a missing one. 8640000000000 seconds is the last
    // accepted value in either direction, and anything unusable gives none, so the caller chooses
    // whether that is an error.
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
    // Month 13 and day 40 match, so code that needs a real calendar date has to check further
    // after this pattern.
    EXPECT_TRUE(fullMatch(reply::datePattern(), QStringLiteral("2024-13-40"))); // shape only
    EXPECT_FALSE(fullMatch(reply::datePattern(), QStringLiteral("2024-1-01")));
    const char *times[] = {"00:00", "23:59"};
    for (const char *time : times)
        EXPECT_TRUE(fullMatch(reply::timePattern(), QString::fromUtf8(time))) << time;
    const char *badTimes[] = {"24:00", "9:30", "12:60", "12:30\n"};
    for (const char *time : badTimes)
        EXPECT_FALSE(fullMatch(reply::timePattern(), QString::fromUtf8(time))) << time;
}

// Supplies an activity that is accepted as it stands. The padded title, empty summary, zero time
// and null run_id are deliberate edge cases, and scheduled_for is left out.
Json validActivity()
{
    return parsed(
        R"({"id":"a1","bot_id":"b","kind":"run","title":"  Did it  ","summary":"","status":"completed",
                      "occurred_at":0,"run_id":null,"schedule_id":"s1"})");
}

TEST(BotActivityRecord, ReadsAnItem)
{
    const BotActivity activity = BotActivity::fromJson(validActivity());
    // Outer blanks are removed from the title before it is stored.
    EXPECT_EQ(activity.title, QStringLiteral("Did it"));
    EXPECT_EQ(activity.occurredAt, Instant::fromMillis(0, true));
    // A null run_id and the absent scheduled_for below both read as none, so the optional fields
    // do not need to be sent.
    EXPECT_EQ(activity.runId, std::nullopt);
    EXPECT_EQ(activity.scheduleId, QStringLiteral("s1"));
    EXPECT_EQ(activity.scheduledFor, std::nullopt);
    Json scheduled = validActivity();
    scheduled["scheduled_for"] = 10;
    EXPECT_EQ(BotActivity::fromJson(scheduled).scheduledFor, Instant::fromMillis(10'000, true));
}

TEST(BotActivityRecord, RejectsEveryBadField)
{
    const QString invalid = QStringLiteral("The Orvo server returned invalid bot activity.");
    struct Case {
        const char *key;
        Json value;
    };
    // Blank text counts as empty for id and title. The lengths 257, 65, 513 and 4097 are refused
    // for id, kind, title and summary, and a run ID has the same 257 row as id. A summary may be
    // empty but not null. Optional fields are still strict once they hold a value: a date text for
    // scheduled_for, a number for run_id or false for schedule_id rejects the whole item. For
    // occurred_at, the none that the timestamp reader gives past its limit has to become an error.
    const Case cases[] = {
        {"id", "   "},
        {"id", std::string(257, 'i')},
        {"id", 1},
        {"bot_id", ""},
        {"kind", ""},
        {"kind", std::string(65, 'k')},
        {"title", "   "},
        {"title", std::string(513, 't')},
        {"summary", std::string(4097, 's')},
        {"summary", nullptr},
        {"status", "done"},
        {"occurred_at", "2024-01-01T00:00:00Z"},
        {"occurred_at", nullptr},
        {"occurred_at", 8'640'000'000'001LL},
        {"scheduled_for", "2024-01-01"},
        {"run_id", std::string(257, 'r')},
        {"run_id", 5},
        {"schedule_id", false},
    };
    for (const Case &c : cases) {
        // Rebuilt for each row, so a single field differs from the accepted sample.
        Json json = validActivity();
        json[c.key] = c.value;
        EXPECT_EQ(failure([&] { BotActivity::fromJson(json); }), invalid)
            << c.key << " " << c.value.dump();
    }
    EXPECT_EQ(failure([] { BotActivity::fromJson(Json::array()); }), invalid);
}

} // namespace
} // namespace orvo
