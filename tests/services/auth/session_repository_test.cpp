/*
 * Checks how sign-in sessions are stored per server, under a key hashed from the server's
 * normalized address. The repository runs on an in-memory credential store and a manual clock that
 * stands still, so a test can plant or compare stored text directly and decide expiry to the
 * second. A read also cleans up, since it deletes entries it cannot use, and a write reads its
 * value back. Two misbehaving stores show that a lost value and a failing store are reported in
 * different ways.
 */
#include "core/clock.h"
#include "core/json.h"
#include "platform/credential_store.h"
#include "services/auth/auth_errors.h"
#include "services/auth/session_repository.h"
#include "support/async.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The manual clock stands at this second, and the tests give expiry times as offsets from it.
constexpr std::int64_t kRepositoryNowSeconds = 1'700'000'000;
const QString kRepositoryUserId = QStringLiteral("3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b");

// Takes whole seconds, because the stored expires_at is in seconds and a fraction would not
// survive the round trip that the tests compare.
OrvoAuthSession sessionExpiringAt(std::int64_t seconds,
                                  const QString &token = QStringLiteral("tok"))
{
    return OrvoAuthSession(
        token, Instant::fromMillis(seconds * 1000, true),
        OrvoUser{kRepositoryUserId, QStringLiteral("ada"), QStringLiteral("owner")});
}

// Serves both as the expected result of a write and as the planted input of a read, so both sides
// use the same compact form.
QString storedText(const OrvoAuthSession &session)
{
    return QString::fromUtf8(json::dumpCompact(session.toJson()));
}

// Gives back something other than what was written, as a broken keyring might.
class LossyStore final : public InMemoryCredentialStore {
public:
    QCoro::Task<> write(QString key, QString value) override
    {
        // Keeps only the first half of the text and still reports success, so only reading the
        // value back can reveal the loss.
        entries().insert(key, value.left(value.size() / 2));
        co_return;
    }
};

class FailingStore final : public InMemoryCredentialStore {
public:
    // This is a plain function without co_return, so the exception leaves the call itself and not
    // a later await.
    QCoro::Task<std::optional<QString>> read(QString) override { throw CredentialStoreError(); }
};

class SessionRepositoryTest : public ::testing::Test {
protected:
    // The clock and the store come before the repository because its initializer uses them, and
    // members are constructed in the order of their declaration.
    ManualClock clock{Instant::fromMillis(kRepositoryNowSeconds * 1000, true)};
    std::shared_ptr<InMemoryCredentialStore> store = std::make_shared<InMemoryCredentialStore>();
    SecureAuthSessionRepository repository{store, clock};
    ControlPlaneSettings settings{QStringLiteral("https://orvo.example"), QString()};
};

TEST(SessionStorageKey, IsTheHashOfTheServerIdentity)
{
    const auto key = [](const char *baseUrl) {
        return SecureAuthSessionRepository::storageKey(
            ControlPlaneSettings{QString::fromLatin1(baseUrl), QString()});
    };
    EXPECT_EQ(key("https://orvo.example"),
              // SHA-256 of the UTF-8 bytes of "https://orvo.example:443", lower-case hex.
              QStringLiteral("orvo_session_"
                             "3be390fde5a284c1f10d407b3599595e407a41bade8b44ce76184dd13f5c32e3"));
    // These spellings differ only in letter case of scheme and host, the default port, trailing
    // slashes or outer spaces, so they must lead to the same entry.
    for (const char *same : {"HTTPS://Orvo.EXAMPLE", "https://orvo.example:443",
                             "https://orvo.example///", " https://orvo.example "})
        EXPECT_EQ(key(same), key("https://orvo.example")) << same;
    // Unlike the host, the path keeps its letter case, and a port other than 443 makes a different
    // server.
    EXPECT_NE(key("https://orvo.example/Team"), key("https://orvo.example/team"));
    EXPECT_NE(key("https://orvo.example:8443"), key("https://orvo.example"));
    // The trusted authority is not part of the key.
    EXPECT_EQ(SecureAuthSessionRepository::storageKey(ControlPlaneSettings{
                  QStringLiteral("https://orvo.example"), QStringLiteral("pem")}),
              key("https://orvo.example"));
}

TEST_F(SessionRepositoryTest, WritesTheCompactSessionAndReadsItBack)
{
    // The spaces around the token must come back untouched, which shows that it is not trimmed on
    // the way.
    const OrvoAuthSession session =
        sessionExpiringAt(kRepositoryNowSeconds + 3600, QStringLiteral(" tok "));
    test::await(repository.write(settings, session));
    const QString key = SecureAuthSessionRepository::storageKey(settings);
    EXPECT_EQ(store->entries().value(key), storedText(session));
    const std::optional<OrvoAuthSession> read = test::await(repository.read(settings));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, session);

    test::await(repository.remove(settings));
    EXPECT_FALSE(store->entries().contains(key));
    EXPECT_EQ(test::await(repository.read(settings)), std::nullopt);
    // Deleting what is not there is no failure.
    EXPECT_NO_THROW(test::await(repository.remove(settings)));
}

TEST_F(SessionRepositoryTest, SessionsOfDifferentServersCoexist)
{
    const ControlPlaneSettings other{QStringLiteral("https://other.example:8443"), QString()};
    test::await(repository.write(
        settings, sessionExpiringAt(kRepositoryNowSeconds + 60, QStringLiteral("a"))));
    test::await(repository.write(
        other, sessionExpiringAt(kRepositoryNowSeconds + 60, QStringLiteral("b"))));
    EXPECT_EQ(test::await(repository.read(settings))->accessToken(), QStringLiteral("a"));
    EXPECT_EQ(test::await(repository.read(other))->accessToken(), QStringLiteral("b"));
}

TEST_F(SessionRepositoryTest, DamagedOrExpiredEntriesAreDeletedWhenRead)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        bool found;
        bool keptAfterRead;
    };
    // An entry that expires exactly now is already expired, while one second later is still good.
    // The bad account expires at 1800000000, well after the clock's 1700000000, so its user data
    // is what rejects it. An empty value reads as no session but is not deleted.
    const Case cases[] = {
        {"absent", std::nullopt, false, false},
        {"empty value stays", QString(), false, true},
        {"valid", storedText(sessionExpiringAt(kRepositoryNowSeconds + 1)), true, true},
        {"expired", storedText(sessionExpiringAt(kRepositoryNowSeconds)), false, false},
        {"not JSON", QStringLiteral("{\"access_token\":"), false, false},
        {"not an object", QStringLiteral("[1,2]"), false, false},
        {"bad account",
         QStringLiteral(R"({"access_token":"t","expires_at":1800000000,"user":{"id":"x"}})"), false,
         false},
    };
    const QString key = SecureAuthSessionRepository::storageKey(settings);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->entries().clear();
        if (c.stored)
            store->entries().insert(key, *c.stored);
        EXPECT_EQ(test::await(repository.read(settings)).has_value(), c.found);
        // Checked after the read, because the read itself does the deleting.
        EXPECT_EQ(store->entries().contains(key), c.keptAfterRead);
    }
}

TEST_F(SessionRepositoryTest, AStoreThatDoesNotGiveBackTheValueFailsTheWrite)
{
    auto lossy = std::make_shared<LossyStore>();
    SecureAuthSessionRepository lossyRepository(lossy, clock);
    try {
        // The store accepts the write without complaint, so the exception has to come from the
        // repository's own comparison.
        test::await(lossyRepository.write(settings, sessionExpiringAt(kRepositoryNowSeconds + 60)));
        FAIL() << "the write was not verified";
    } catch (const OrvoAuthException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Orvo could not verify the saved sign-in."));
        // No server took part in this failure, so there is no status code to report.
        EXPECT_EQ(error.statusCode(), std::nullopt);
    }
}

TEST_F(SessionRepositoryTest, FailuresOfTheStoreItselfPropagate)
{
    SecureAuthSessionRepository failing(std::make_shared<FailingStore>(), clock);
    // The store's error passes through unchanged. It is neither read as a missing session nor
    // wrapped in an OrvoAuthException.
    EXPECT_THROW(test::await(failing.read(settings)), CredentialStoreError);
}

} // namespace
} // namespace orvo
