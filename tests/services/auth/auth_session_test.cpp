/*
 * Checks how sign-in replies, accounts and stored sessions are read from JSON and written back,
 * without a network. The helpers build a valid reply, a test spoils one part of it, and
 * failureOf() turns the resulting exception into the sentence to compare. Time comes from a clock
 * that stands still, so the border between valid and expired is exact. The checks inside a reply
 * run in a fixed order, with the expiry judged before the account.
 */
#include "core/clock.h"
#include "core/json.h"
#include "services/auth/auth_errors.h"
#include "services/auth/auth_session.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kInvalidSignIn =
    QStringLiteral("The Orvo server returned an invalid sign-in response.");
const QString kExpired = QStringLiteral("The sign-in response has already expired.");
const QString kInvalidAccount = QStringLiteral("The Orvo server returned an invalid account.");
const char *const kSessionUserId = "3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b";

// "Now" is 1,700,000,000 s after the epoch.
constexpr std::int64_t kNowSeconds = 1'700'000'000;

// The defaults form a valid account, so a test overrides just the field it is about.
Json userJson(const char *id = kSessionUserId, const char *username = "ada",
              const char *role = "owner")
{
    return Json{{"id", id}, {"username", username}, {"role", role}};
}

// Token, expiry and user are taken as Json so that tests can pass wrong types, such as the number
// 42 or null. A null argument leaves the member in place with the value null.
Json reply(Json expiresAt, Json token = "tok-1", Json user = userJson())
{
    Json object = Json::object();
    object["access_token"] = std::move(token);
    object["expires_at"] = std::move(expiresAt);
    object["user"] = std::move(user);
    return object;
}

// Returns nothing when read() does not throw, so comparing with an expected sentence then fails.
// It also checks that these failures carry no HTTP status, since no request is involved.
template <typename F> std::optional<QString> failureOf(F &&read)
{
    try {
        read();
    } catch (const OrvoAuthException &error) {
        EXPECT_EQ(error.statusCode(), std::nullopt);
        return error.message();
    }
    return std::nullopt;
}

class AuthSessionTest : public ::testing::Test {
protected:
    ManualClock clock{Instant::fromMillis(kNowSeconds * 1000, true)};
};

// An expiry must have an accepted form, be at least 1 after dropping a fraction, and fit the
// instant range. Failing that gives the invalid sign-in sentence; a readable time that is not
// later than now gives the expired one.
TEST_F(AuthSessionTest, ReadsTheExpiryInEveryAcceptedFormAndRefusesTheRest)
{
    struct Case {
        const char *name;
        Json expiresAt;
        std::optional<std::int64_t> seconds; // none: refused with `failure`
        QString failure = {};
    };
    const std::int64_t later = kNowSeconds + 3600;
    // With later at 1,700,003,600, the hexadecimal text 0x6553FF10 is the same number. A fraction
    // is cut off for a JSON number but refused in text. 0.9 is cut to 0 and so is not positive.
    // The largest 64-bit integer is readable as seconds but cannot be multiplied by 1000 for
    // milliseconds. "Exactly now" is already expired.
    const Case cases[] = {
        {"integer", later, later},
        {"decimal string", std::to_string(later), later},
        {"string with blanks and a plus", " +" + std::to_string(later) + "\n", later},
        {"hexadecimal string", "0x6553FF10", 0x6553FF10},
        {"negative hexadecimal string", "-0x6553FF10", std::nullopt, kInvalidSignIn},
        {"fraction truncated", static_cast<double>(later) + 0.9, later},
        {"zero", 0, std::nullopt, kInvalidSignIn},
        {"negative", -5, std::nullopt, kInvalidSignIn},
        {"fraction below one", 0.9, std::nullopt, kInvalidSignIn},
        {"non-numeric string", "soon", std::nullopt, kInvalidSignIn},
        {"decimal text with a fraction", "1700003600.5", std::nullopt, kInvalidSignIn},
        {"empty string", "", std::nullopt, kInvalidSignIn},
        {"bare hex prefix", "0x", std::nullopt, kInvalidSignIn},
        {"missing", nullptr, std::nullopt, kInvalidSignIn},
        {"boolean", true, std::nullopt, kInvalidSignIn},
        {"beyond the instant range", 1e300, std::nullopt, kInvalidSignIn},
        {"beyond 64 bits", "99999999999999999999999", std::nullopt, kInvalidSignIn},
        {"largest integer", std::numeric_limits<std::int64_t>::max(), std::nullopt, kInvalidSignIn},
        {"in the past", kNowSeconds - 1, std::nullopt, kExpired},
        {"exactly now", kNowSeconds, std::nullopt, kExpired},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = reply(c.expiresAt);
        if (c.seconds) {
            const OrvoAuthSession session = OrvoAuthSession::fromLoginJson(value, clock);
            EXPECT_EQ(session.expiresAt(), Instant::fromMillis(*c.seconds * 1000, true));
        } else {
            EXPECT_EQ(failureOf([&] { OrvoAuthSession::fromLoginJson(value, clock); }), c.failure);
        }
    }
}

// A token must be text with at least one character that is not blank. Blanks around it are kept,
// as the last check shows with "  tok  ". A null user is reported as an invalid account, not as an
// invalid sign-in.
TEST_F(AuthSessionTest, TokenAndReplyShapeRules)
{
    const Json later = kNowSeconds + 60;
    EXPECT_EQ(failureOf([&] { OrvoAuthSession::fromLoginJson(reply(later, " \t\n"), clock); }),
              kInvalidSignIn);
    EXPECT_EQ(failureOf([&] { OrvoAuthSession::fromLoginJson(reply(later, 42), clock); }),
              kInvalidSignIn);
    EXPECT_EQ(failureOf([&] { OrvoAuthSession::fromLoginJson(Json::array(), clock); }),
              kInvalidSignIn);
    EXPECT_EQ(failureOf([&] { OrvoAuthSession::fromLoginJson(reply(later, "t", nullptr), clock); }),
              kInvalidAccount);
    // The expiry is checked before the account.
    EXPECT_EQ(failureOf([&] {
                  OrvoAuthSession::fromLoginJson(reply(kNowSeconds - 1, "t", nullptr), clock);
              }),
              kExpired);

    const OrvoAuthSession session = OrvoAuthSession::fromLoginJson(reply(later, "  tok  "), clock);
    EXPECT_EQ(session.accessToken(), QStringLiteral("  tok  "));
}

// No clock is needed, so this test does without the fixture. An account needs an id of the right
// shape and a user name and role that are non-empty strings.
TEST(OrvoUser, AccountIdRules)
{
    struct Case {
        const char *name;
        Json value;
        std::optional<QString> id; // none: invalid account
    };
    // The digit opening the third group is the version, accepted from 1 to 8 and refused at 0 and
    // 9. The digit opening the fourth is the variant: 8 and b pass here, their neighbours 7 and c
    // do not. The trailing line feed matters because a pattern ending in $ would let it through. A
    // user name of one blank counts as non-empty.
    const Case cases[] = {
        {"lower case", userJson(), QString::fromLatin1(kSessionUserId)},
        {"upper case is stored lower-cased", userJson("3F1C2B4A-5D6E-4F70-8A9B-0C1D2E3F4A5B"),
         QString::fromLatin1(kSessionUserId)},
        {"version 1", userJson("3f1c2b4a-5d6e-1f70-ba9b-0c1d2e3f4a5b"),
         QStringLiteral("3f1c2b4a-5d6e-1f70-ba9b-0c1d2e3f4a5b")},
        {"version 8", userJson("3f1c2b4a-5d6e-8f70-ba9b-0c1d2e3f4a5b"),
         QStringLiteral("3f1c2b4a-5d6e-8f70-ba9b-0c1d2e3f4a5b")},
        {"version 0", userJson("3f1c2b4a-5d6e-0f70-8a9b-0c1d2e3f4a5b"), std::nullopt},
        {"version 9", userJson("3f1c2b4a-5d6e-9f70-8a9b-0c1d2e3f4a5b"), std::nullopt},
        {"variant c", userJson("3f1c2b4a-5d6e-4f70-ca9b-0c1d2e3f4a5b"), std::nullopt},
        {"variant 7", userJson("3f1c2b4a-5d6e-4f70-7a9b-0c1d2e3f4a5b"), std::nullopt},
        {"trailing line feed", userJson("3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b\n"), std::nullopt},
        {"empty user name", userJson(kSessionUserId, ""), std::nullopt},
        {"empty role", userJson(kSessionUserId, "ada", ""), std::nullopt},
        {"blank user name is kept", userJson(kSessionUserId, " "),
         QString::fromLatin1(kSessionUserId)},
        {"role not a string", Json{{"id", kSessionUserId}, {"username", "ada"}, {"role", 1}},
         std::nullopt},
        {"not an object", Json::array({kSessionUserId}), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.id) {
            EXPECT_EQ(OrvoUser::fromJson(c.value).id, *c.id);
        } else {
            EXPECT_EQ(failureOf([&] { OrvoUser::fromJson(c.value); }), kInvalidAccount);
        }
    }
}

TEST_F(AuthSessionTest, StoredFormRoundTripsWithWholeSeconds)
{
    const OrvoAuthSession session =
        OrvoAuthSession::fromLoginJson(reply(kNowSeconds + 10, " tok "), clock);
    // The extra 999 ms cannot survive storage, which holds whole seconds: 1,700,007,200.999 is
    // stored as 1700007200 and comes back as exactly that second.
    const OrvoAuthSession renewed =
        session.withExpiry(Instant::fromMillis((kNowSeconds + 7200) * 1000 + 999, true));
    const Json stored = renewed.toJson();
    // Compared as bytes, so the order of the members is part of the stored form, and the expiry is
    // written as a number even if the server sent text.
    EXPECT_EQ(json::dumpCompact(stored),
              QByteArray(R"({"access_token":" tok ","expires_at":1700007200,"user":{"id":")") +
                  kSessionUserId + R"(","username":"ada","role":"owner"}})");
    const OrvoAuthSession restored = OrvoAuthSession::fromStoredJson(stored, clock);
    EXPECT_EQ(restored.accessToken(), QStringLiteral(" tok "));
    EXPECT_EQ(restored.expiresAt(), Instant::fromMillis((kNowSeconds + 7200) * 1000, true));
    EXPECT_EQ(restored.user(), session.user());

    // The same id with another name and role shows that withUser() replaces the whole account and
    // keeps the token.
    const OrvoUser other{QString::fromLatin1(kSessionUserId), QStringLiteral("grace"),
                         QStringLiteral("member")};
    EXPECT_EQ(renewed.withUser(other).user(), other);
    EXPECT_EQ(renewed.withUser(other).accessToken(), renewed.accessToken());

    // Stored data that is not an object has a sentence of its own. An expired stored session uses
    // the same sentence as an expired sign-in, because restoring checks the time against the clock
    // again.
    EXPECT_EQ(failureOf([&] { OrvoAuthSession::fromStoredJson(Json("text"), clock); }),
              QStringLiteral("The saved sign-in is invalid."));
    EXPECT_EQ(failureOf([&] { OrvoAuthSession::fromStoredJson(reply(kNowSeconds - 1), clock); }),
              kExpired);
}

} // namespace
} // namespace orvo
