/*
 * Checks how two desktop records are read from server JSON: the screen transport, whose unusable
 * input simply leaves the path empty, and the control lease, which throws a fixed sentence
 * instead. The lease tests start from one valid lease and change a field at a time, so a failure
 * points at that field. Time is passed in as an argument, which lets expiry be tested to the
 * millisecond without a real clock.
 */
#include "core/json.h"
#include "services/control_plane/desktop/desktop_session.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// Transport, version and path must all fit, or the path stays unset. A version written 1.0 counts
// as 1, but the string "1" does not. The path must match to its very end: the `\n` case holds a
// real newline once parsed, which a pattern that tolerates a trailing line break would let
// through.
TEST(ScreenTransportInfoRecord, OnlyWebRtcVersionOneWithAScreenPath)
{
    struct Case {
        const char *json;
        bool usable;
    };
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

const Instant kSessionNow = Instant::fromMillis(1'700'000'000'500LL, true);

// Returns a new object on each call, so a test can spoil a field without touching the next case.
// The 40-character token has the shortest accepted length, and the expiry lies about a minute
// after kSessionNow.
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
    const DesktopControlLease lease = DesktopControlLease::fromJson(json, kSessionNow);
    EXPECT_EQ(lease.leaseToken, QString(40, QLatin1Char('T')));
    EXPECT_EQ(lease.generation, 3);
    EXPECT_EQ(lease.expiresAt,
              Instant::fromMillis(1'700'000'060'000LL, true)); // truncated to the second
    EXPECT_EQ(lease.nextSequence, 5);
    EXPECT_TRUE(lease.nativeInPlace);

    // A flag of the wrong type reads as false and does not reject the lease, unlike the other
    // fields.
    json["native_in_place"] = "true";
    EXPECT_FALSE(DesktopControlLease::fromJson(json, kSessionNow).nativeInPlace);
    // 32 + 16 + 16 characters reach the upper length bound and show that `_` and `-` belong to the
    // token alphabet.
    json["lease_token"] = std::string(32, 'a') + std::string(16, '_') + std::string(16, '-');
    EXPECT_NO_THROW(DesktopControlLease::fromJson(json, kSessionNow)); // 64 characters
}

TEST(DesktopControlLeaseRecord, RejectsEveryBadField)
{
    const QString invalid =
        QStringLiteral("The Orvo server returned an invalid desktop control lease.");
    struct Case {
        const char *key;
        Json value;
    };
    // Lengths 39 and 65 sit just outside the accepted 40 to 64, and the token with the dot is 40
    // long, so its character alone is at fault. Counters must be JSON integers of at least 1: even
    // 1.0 is refused. 1e300 is a valid number but fits no integer time, so it has to be caught
    // before conversion.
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
        Json json = validLease();
        json[c.key] = c.value;
        EXPECT_EQ(localFailure([&] { DesktopControlLease::fromJson(json, kSessionNow); }), invalid)
            << c.key << " " << c.value.dump();
    }
    EXPECT_EQ(localFailure([&] { DesktopControlLease::fromJson(Json::array(), kSessionNow); }),
              invalid);
}

TEST(DesktopControlLeaseRecord, ExpiredOnArrival)
{
    const QString expired =
        QStringLiteral("The desktop control lease is already expired. Take control again.");
    Json json = validLease();
    // Three tenths ahead of now, but it truncates to a second before now.
    const Instant justBefore = Instant::fromMillis(1'700'000'000'600LL, true);
    json["expires_at"] = 1'700'000'000.9;
    EXPECT_EQ(localFailure([&] { DesktopControlLease::fromJson(json, justBefore); }), expired);
    // An expiry equal to now already counts as expired, while one millisecond earlier the same
    // lease is accepted. The std::nullopt means that nothing was thrown.
    json["expires_at"] = 1'700'000'000;
    EXPECT_EQ(localFailure([&] {
                  DesktopControlLease::fromJson(json,
                                                Instant::fromMillis(1'700'000'000'000LL, true));
              }),
              expired);
    EXPECT_EQ(localFailure([&] {
                  DesktopControlLease::fromJson(json,
                                                Instant::fromMillis(1'699'999'999'999LL, true));
              }),
              std::nullopt);
}

TEST(DesktopControlLeaseRecord, TextFormLeavesOutTheToken)
{
    Json json = validLease();
    // 17 + 30 = 47 characters, a valid length, with a recognisable start so that the last check
    // also catches a text form that prints just the beginning of the token.
    const std::string token = "secretTokenValue_" + std::string(30, 'Z');
    json["lease_token"] = token;
    const DesktopControlLease lease = DesktopControlLease::fromJson(json, kSessionNow);
    const QString text = lease.toString();
    EXPECT_EQ(text, QStringLiteral("DesktopControlLease(generation: 3, expiresAt: ") +
                        lease.expiresAt.toIso8601() +
                        QStringLiteral(", nextSequence: 5, nativeInPlace: false)"));
    EXPECT_FALSE(text.contains(QString::fromStdString(token)));
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
}

} // namespace
} // namespace orvo
