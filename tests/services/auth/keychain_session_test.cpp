#include "core/clock.h"
#include "core/crypto.h"
#include "platform/credential_store.h"
#include "services/auth/session_repository.h"
#include "support/async.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Against the real Secret Service. scripts/test starts a throwaway, unlocked gnome-keyring inside
// its private session bus and sets ORVO_TEST_KEYRING; elsewhere the test never touches the user's
// own keyring.
TEST(KeychainSession, WritesReadsBackAndDeletesOneSessionInTheSecretService)
{
    if (qEnvironmentVariable("ORVO_TEST_KEYRING") != u"1")
        GTEST_SKIP()
            << "No throwaway keyring (scripts/test provides one in its private session bus).";

    auto keychain = std::make_shared<KeychainCredentialStore>();
    SecureAuthSessionRepository repository(keychain, Clock::system());
    // A server of its own per run, so a left-over entry of an earlier run cannot be read instead.
    const ControlPlaneSettings settings{
        QStringLiteral("https://keyring-test-%1.invalid").arg(crypto::uuidV4()), QString()};
    const OrvoAuthSession session(QStringLiteral("tok-") + crypto::uuidV4(),
                                  Instant::nowUtc().addMillis(3'600'000),
                                  OrvoUser{QStringLiteral("3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b"),
                                           QStringLiteral("ada"), QStringLiteral("owner")});
    const OrvoAuthSession whole =
        session.withExpiry(Instant::fromMillis(session.expiresAt().millis() / 1000 * 1000, true));

    EXPECT_EQ(test::await(repository.read(settings)), std::nullopt);
    test::await(repository.write(settings, session)); // verifies the read-back itself
    const std::optional<QString> raw =
        test::await(keychain->read(SecureAuthSessionRepository::storageKey(settings)));
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->contains(session.accessToken()));
    EXPECT_EQ(test::await(repository.read(settings)), whole);

    test::await(repository.remove(settings));
    EXPECT_EQ(test::await(keychain->read(SecureAuthSessionRepository::storageKey(settings))),
              std::nullopt);
    EXPECT_EQ(test::await(repository.read(settings)), std::nullopt);
}

} // namespace
} // namespace orvo
