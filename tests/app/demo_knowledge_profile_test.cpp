// The demo account's Knowledge sources, storage report and profile, read and changed the way the
// client does: through its gateway, and in the window, where Knowledge polls an indexing source
// to "Ready", Storage opens a folder in Files and the profile saves its sections.
#include "demo_app_host.h"

#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/control_plane/account_profile/account_profile_editor.h"
#include "services/control_plane/account_storage/account_storage_gateway.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "ui/account_profile/account_profile_editors.h"
#include "ui/account_profile/account_profile_page.h"
#include "ui/design/theme.h"
#include "ui/home/home_state.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/docs_picture.h"
#include "support/gateway_fixture.h"
#include "support/fake_control_plane.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kKnowledgeProfilePassword = QStringLiteral("demo-account-pages-password");
const QString kBriefsSource = QStringLiteral("9a011223-4d5e-4f60-8b72-8d9e0f1a2b34");

class DemoKnowledgeProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::DemoRoutesOptions options;
        options.password = kKnowledgeProfilePassword;
        options.clock = [this] { return nowMs; };
        test::installDemoRoutes(server, options);
        const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        HttpOrvoAuthApi auth;
        const OrvoAuthSession session =
            test::await(auth.login(settings, QStringLiteral("demo"), kKnowledgeProfilePassword));
        gateway = std::make_unique<HttpControlPlaneGateway>(session.accessToken(), settings);
    }
    QCoro::Task<AccountProfile> update(AccountProfileUpdate change)
    {
        return gateway->accountProfile().updateAccountProfile(std::move(change));
    }

    qint64 nowMs = 1'800'000'000'000;
    test::FakeControlPlane server;
    std::unique_ptr<HttpControlPlaneGateway> gateway;
};

TEST_F(DemoKnowledgeProfileTest, TheSourcesShowEveryStateAndTheIndexingOneGetsReady)
{
    const QList<KnowledgeSourceReference> sources =
        test::await(gateway->knowledgeSources().listKnowledgeSources());
    QStringList statuses;
    for (const KnowledgeSourceReference &source : sources)
        statuses.append(source.status.value_or(QStringLiteral("none")));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("ready"), QStringLiteral("ready"),
                                     QStringLiteral("idle"), QStringLiteral("processing"),
                                     QStringLiteral("failed"), QStringLiteral("ready")}));
    EXPECT_EQ(sources[4].errorCode, QStringLiteral("file_not_found"));
    EXPECT_TRUE(sources[5].isAttachmentReference());
    nowMs += 7'000;
    const QList<KnowledgeSourceReference> later =
        test::await(gateway->knowledgeSources().listKnowledgeSources());
    EXPECT_EQ(later[3].id, kBriefsSource);
    EXPECT_EQ(later[3].status, QStringLiteral("ready"));
    EXPECT_EQ(later[3].indexedCount, 9);
}

TEST_F(DemoKnowledgeProfileTest, TheStorageReportHasRowsChangesAndFolders)
{
    const std::optional<AccountStorage> storage =
        test::await(gateway->storageReport().accountStorage());
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->bots.size(), 4);
    EXPECT_LT(storage->recentChangesBytes, 0);
    ASSERT_EQ(storage->largestFolders.size(), 6);
    EXPECT_TRUE(storage->largestFolders[0].openable);
    EXPECT_FALSE(storage->largestFolders[2].openable); // a hidden folder is never opened
    EXPECT_FALSE(storage->largestFolders[4].openable); // the server says no
}

TEST_F(DemoKnowledgeProfileTest, TheProfileKeepsWhatAPatchChanges)
{
    AccountProfile profile = test::await(gateway->accountProfile().getAccountProfile());
    EXPECT_EQ(profile.phoneNumber, QStringLiteral("+46 70 123 45 67"));
    EXPECT_EQ(profile.aboutMe.size(), 3);
    EXPECT_EQ(profile.addresses.size(), 2);

    AccountProfileUpdate facts;
    facts.aboutMe = profile.aboutMe;
    facts.aboutMe->append(AccountFact{QStringLiteral("Pets"), QStringLiteral("A grey cat")});
    EXPECT_EQ(test::await(update(facts)).aboutMe.size(), 4);
    AccountProfileUpdate names;
    names.firstName = QStringLiteral("Maja");
    names.lastName = profile.lastName;
    names.email = profile.email;
    names.phoneNumberSpecified = true;
    profile = test::await(update(names));
    EXPECT_EQ(profile.firstName, QStringLiteral("Maja"));
    EXPECT_FALSE(profile.phoneNumber);
    profile = test::await(gateway->accountProfile().getAccountProfile());
    EXPECT_EQ(profile.aboutMe.size(), 4);
    EXPECT_EQ(profile.displayName, QStringLiteral("Maja Lindqvist"));
}

TEST(DemoKnowledgeProfileWindow, KnowledgeAndStorageWorkInTheWindow)
{
    test::DemoAppService service(kKnowledgeProfilePassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    OrvoHome *home = host.home();
    ASSERT_TRUE(home);

    // Knowledge: the indexing source is polled until it reads "Ready".
    home->state()->showAccountSettings();
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-knowledge")));
    const QString details = QStringLiteral("knowledge-details-") + kBriefsSource;
    ASSERT_TRUE(test::processEventsUntil([&] { return host.visible(details) != nullptr; }, 30000));
    EXPECT_TRUE(qobject_cast<QLabel *>(host.visible(details))
                    ->text()
                    .contains(QStringLiteral("Indexing in progress")));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-knowledge.png"));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            auto *label = qobject_cast<QLabel *>(host.visible(details));
            return label && label->text().contains(QStringLiteral("Ready"));
        },
        30000));

    // Storage: the largest folder opens in Files.
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-storage")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("storage-total")) != nullptr; }, 30000));
    EXPECT_FALSE(host.visible(QStringLiteral("storage-open-2")));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-storage.png"));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("storage-open-0")));
    test::demoAppSettle();
    EXPECT_EQ(home->state()->selection.activeSection, OrvoSection::files);
    EXPECT_EQ(home->state()->pages.filesOpenPath, QStringLiteral("research"));
}

TEST(DemoKnowledgeProfileWindow, TheSidebarChoosesTheProfileSection)
{
    test::DemoAppService service(kKnowledgeProfilePassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    OrvoHome *home = host.home();
    ASSERT_TRUE(home);

    home->state()->showAccountProfile();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("account-profile-section-profile")) != nullptr; },
        30000));
    // Each entry of the sidebar brings its own section onto the page.
    for (const char *name : {"aboutMe", "addresses", "profile"}) {
        const QString section = QString::fromLatin1(name);
        ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("account-section-") + section));
        EXPECT_TRUE(test::processEventsUntil(
            [&] {
                return host.visible(QStringLiteral("account-profile-section-") + section) !=
                       nullptr;
            },
            10000))
            << name;
        EXPECT_EQ(home->state()->pages.accountProfileSection == AccountProfileSection::profile,
                  section == QLatin1String("profile"));
    }
}

} // namespace
} // namespace orvo
