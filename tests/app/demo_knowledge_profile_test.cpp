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
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Checks the same demo account at two levels. The first fixture logs in without a window and calls
// the gateway against a fake server whose clock the test moves by hand. The second signs in
// through the window and follows the pages as they load, poll and save, waiting on what is visible
// or on the page's own state. The window tests have no hand-moved clock, so their waits carry
// generous limits. Source ids and the password are shared by both levels.
const QString kKnowledgeProfilePassword = QStringLiteral("demo-account-pages-password");
const QString kBriefsSource = QStringLiteral("9a011223-4d5e-4f60-8b72-8d9e0f1a2b34");
const QString kResearchSource = QStringLiteral("7e8f9001-2b3c-4d4e-8f50-6b7c8d9e0f12");

// The second line of a source's card: its kind and location.
QString sourceLocation(QWidget *card)
{
    // The card is looked up while the page may still be loading, so null is an ordinary input. It
    // gives an empty text, which matches no expected location and lets the caller keep polling.
    if (!card)
        return {};
    for (QLabel *label : card->findChildren<QLabel *>())
        if (label->text().startsWith(QStringLiteral("Folder · ")) ||
            label->text().startsWith(QStringLiteral("File · ")))
            return label->text();
    return {};
}

// Counts the profile reads in the server's request record. Opening the page already adds to it, so
// callers compare a count taken before a step with one taken after, not with a fixed number.
int profileReads(const test::FakeControlPlane &server)
{
    int reads = 0;
    // Each comparison adds 1 or 0, so a PATCH to the same path or a GET of another one leaves the
    // count alone.
    for (const test::RecordedRequest &request : server.requests())
        reads += request.method == "GET" && request.path == "/v1/account/profile";
    return reads;
}

// Gives each test its own server, clock and signed-in gateway, so a change made to the profile in
// one test is not seen by the next.
class DemoKnowledgeProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::DemoRoutesOptions options;
        options.password = kKnowledgeProfilePassword;
        // The lambda reads the member at each call instead of copying it, so raising nowMs in a
        // test moves the server's time at once.
        options.clock = [this] { return nowMs; };
        test::installDemoRoutes(server, options);
        const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        HttpOrvoAuthApi auth;
        const OrvoAuthSession session =
            test::await(auth.login(settings, QStringLiteral("demo"), kKnowledgeProfilePassword));
        // Needs the token from the login above, so the routes must be installed and the login
        // finished first.
        gateway = std::make_unique<HttpControlPlaneGateway>(session.accessToken(), settings);
    }
    // Returns the task without waiting for it; the tests pass it to test::await to get the profile
    // that the service answers with.
    QCoro::Task<AccountProfile> update(AccountProfileUpdate change)
    {
        return gateway->accountProfile().updateAccountProfile(std::move(change));
    }

    // A fixed start, so that results do not depend on when the test runs. It is declared before
    // the server, whose clock reads it, and so is destroyed after it.
    qint64 nowMs = 1'800'000'000'000;
    test::FakeControlPlane server;
    std::unique_ptr<HttpControlPlaneGateway> gateway;
};

TEST_F(DemoKnowledgeProfileTest, TheSourcesShowEveryStateAndTheIndexingOneGetsReady)
{
    const QList<KnowledgeSourceReference> sources =
        test::await(gateway->knowledgeSources().listKnowledgeSources());
    QStringList statuses;
    // A source without a status becomes "none" and keeps its place, so the list comparison below
    // shows which one lacks it.
    for (const KnowledgeSourceReference &source : sources)
        statuses.append(source.status.value_or(QStringLiteral("none")));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("ready"), QStringLiteral("ready"),
                                     QStringLiteral("idle"), QStringLiteral("processing"),
                                     QStringLiteral("failed"), QStringLiteral("ready")}));
    EXPECT_EQ(sources[4].errorCode, QStringLiteral("file_not_found"));
    EXPECT_TRUE(sources[5].isAttachmentReference());
    // Seven seconds pass on the server's clock only, with no real waiting. That is enough for the
    // fourth source to go from "processing" to "ready" by the next listing.
    nowMs += 7'000;
    const QList<KnowledgeSourceReference> later =
        test::await(gateway->knowledgeSources().listKnowledgeSources());
    // Confirms that index 3 is still the same source, so the status and count below belong to the
    // one that was indexing.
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
    // The figure is signed: below zero means that the recent changes freed more than they added.
    EXPECT_LT(storage->recentChangesBytes, 0);
    // Fatal on a mismatch, because the lines below index into the list.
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
    // The whole list is sent, not just the new fact. The three existing facts plus one give 4 in
    // the answer; a service that appended what it received would give 7.
    facts.aboutMe = profile.aboutMe;
    facts.aboutMe->append(AccountFact{QStringLiteral("Pets"), QStringLiteral("A grey cat")});
    EXPECT_EQ(test::await(update(facts)).aboutMe.size(), 4);
    AccountProfileUpdate names;
    names.firstName = QStringLiteral("Maja");
    names.lastName = profile.lastName;
    names.email = profile.email;
    // The number itself is left unset. The flag tells an intended removal apart from a field that
    // the patch does not mention, and the phone number is gone afterwards.
    names.phoneNumberSpecified = true;
    profile = test::await(update(names));
    EXPECT_EQ(profile.firstName, QStringLiteral("Maja"));
    EXPECT_FALSE(profile.phoneNumber);
    // Read again, so the checks below see what the service kept and not just its answer to the
    // patch. The second patch left aboutMe out, and the four facts must survive it.
    profile = test::await(gateway->accountProfile().getAccountProfile());
    EXPECT_EQ(profile.aboutMe.size(), 4);
    // Neither patch sets a display name, so the new one has to come from the service.
    EXPECT_EQ(profile.displayName, QStringLiteral("Maja Lindqvist"));
}

// Signed in to the demo account in the window.
class DemoKnowledgeProfileWindow : public ::testing::Test {
protected:
    // A failed assertion inside a helper only leaves that helper. The macros pass it on and end
    // the set-up here, and GoogleTest then does not run the test body.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(host.start());
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
        home = host.home();
        ASSERT_TRUE(home);
    }

    // Declared before the host, so that the window is gone before its service is destroyed.
    test::DemoAppService service{kKnowledgeProfilePassword};
    test::DemoAppHost host;
    // Belongs to the host's window, not to the fixture; null until the sign-in has finished.
    OrvoHome *home = nullptr;
};

TEST_F(DemoKnowledgeProfileWindow, KnowledgeAndStorageWorkInTheWindow)
{
    // Knowledge: the indexing source is polled until it reads "Ready".
    home->state()->showAccountSettings();
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-knowledge")));
    const QString details = QStringLiteral("knowledge-details-") + kBriefsSource;
    ASSERT_TRUE(test::processEventsUntil([&] { return host.visible(details) != nullptr; }, 30000));
    // Read as soon as the label appears, because the page's polling will replace this text once
    // indexing ends.
    EXPECT_TRUE(qobject_cast<QLabel *>(host.visible(details))
                    ->text()
                    .contains(QStringLiteral("Indexing in progress")));
    test::demoAppSettle();
    // Has to come before the wait below, so that the picture still shows a source being indexed.
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-knowledge.png"));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Looked up again on each poll, so the test does not hold a pointer to a label that a
            // refresh may have replaced.
            auto *label = qobject_cast<QLabel *>(host.visible(details));
            return label && label->text().contains(QStringLiteral("Ready"));
        },
        30000));

    // Storage: the largest folder opens in Files.
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-storage")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("storage-total")) != nullptr; }, 30000));
    // The third folder is one that the report marks as not openable, so its row must offer no open
    // button.
    EXPECT_FALSE(host.visible(QStringLiteral("storage-open-2")));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-storage.png"));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("storage-open-0")));
    test::demoAppSettle();
    EXPECT_EQ(home->state()->selection.activeSection, OrvoSection::files);
    EXPECT_EQ(home->state()->pages.filesOpenPath, QStringLiteral("research"));
}

// Nova's computer runs in the demo: its workspace sources carry its name and the folder form
// offers it as a running bot.
TEST_F(DemoKnowledgeProfileWindow, KnowledgeNamesAndOffersTheRunningBot)
{
    home->state()->showAccountSettings(AccountSettingsSection::knowledge);
    const QString card = QStringLiteral("knowledge-source-") + kResearchSource;
    // Polls for the full text, bot name included, so a label that first shows without the name
    // does not end the wait. A failure here is not fatal, and the form below is still checked.
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            return sourceLocation(host.visible(card)) ==
                   QStringLiteral("Folder · Workspace · Nova");
        },
        30000))
        << sourceLocation(host.visible(card)).toStdString();

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-add-folder-source")));
    QComboBox *scope = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The assignment is also the condition: null keeps the poll going, and the last lookup
            // leaves the pointer for the lines below.
            return (scope = qobject_cast<QComboBox *>(
                        host.visible(QStringLiteral("settings-source-scope"))));
        },
        10000));
    scope->setCurrentIndex(scope->findData(QStringLiteral("workspace")));
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is sent
    // by hand to make the form react as it would to a click.
    emit scope->activated(scope->currentIndex());
    QComboBox *bots = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return (bots = qobject_cast<QComboBox *>(
                        host.visible(QStringLiteral("settings-source-bot-nova"))));
        },
        10000));
    EXPECT_EQ(bots->currentText(), QStringLiteral("Nova"));
    EXPECT_FALSE(host.visible(QStringLiteral("settings-source-no-bot")));
    auto *start =
        qobject_cast<QPushButton *>(host.visible(QStringLiteral("settings-create-folder-source")));
    ASSERT_TRUE(start);
    // Only checks that the form could be sent; it is never submitted, so no source is added.
    EXPECT_TRUE(start->isEnabled());
}

// A detail added and saved in the window is still there when the page loads the profile again.
TEST_F(DemoKnowledgeProfileWindow, AnAboutMeDetailSavedInTheWindowOutlastsAReload)
{
    home->state()->showAccountProfile();
    auto *page = host.window.findChild<AccountProfilePage *>();
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::processEventsUntil([&] { return page->profile().has_value(); }, 30000));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("account-section-aboutMe")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("add-account-fact")) != nullptr; }, 10000));
    ASSERT_EQ(page->facts().size(), 3);

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("add-account-fact")));
    FactEditorDialog *editor = nullptr;
    // The editor is a window of its own, so it is searched for among the application's top-level
    // widgets and taken only once it is visible.
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<FactEditorDialog *>(top); dialog && dialog->isVisible())
                editor = dialog;
        return editor != nullptr;
    }));
    auto *label = editor->findChild<QLineEdit *>(QStringLiteral("fact-editor-label"));
    QTest::keyClicks(label, QStringLiteral("Pets"));
    QTest::keyClicks(editor->findChild<QPlainTextEdit *>(QStringLiteral("fact-editor-value")),
                     QStringLiteral("A grey cat"));
    // Sent to the one-line label field, since Return in the plain text field would add a line
    // break to the value instead of accepting the dialog.
    QTest::keyClick(label, Qt::Key_Return);
    // At this point the new fact exists only in the page; nothing is stored until the save button
    // is pressed.
    ASSERT_TRUE(test::processEventsUntil([&] { return page->factsChanged(); }, 10000));

    auto *save = qobject_cast<QPushButton *>(host.visible(QStringLiteral("save-account-aboutMe")));
    ASSERT_TRUE(save);
    ASSERT_TRUE(save->isEnabled());
    save->click();
    // Both parts are needed: saving is also false before a save begins, and the three loaded facts
    // plus the new one make 4 only when the saved profile has come back.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !page->saving() && page->profile()->aboutMe.size() == 4; }, 30000));
    EXPECT_FALSE(page->factsChanged());
    EXPECT_FALSE(page->error());
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("account-profile.png"));

    // Leaving the account area and coming back loads the profile from the server again.
    const int readsBefore = profileReads(service.server);
    home->state()->changeActiveSection(OrvoSection::files);
    test::demoAppSettle();
    home->state()->showAccountProfile();
    // A higher count shows that a new request has reached the server, and loading being false that
    // the page is done with it. Checking only the loading flag could pass before the reload had
    // begun. The page pointer from the start is used again, so this relies on the page outliving
    // the change of section.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return profileReads(service.server) > readsBefore && !page->loading(); }, 30000));
    ASSERT_EQ(page->facts().size(), 4);
    EXPECT_EQ(page->facts()[3]->label, QStringLiteral("Pets"));
    EXPECT_EQ(page->facts()[3]->value, QStringLiteral("A grey cat"));
    EXPECT_FALSE(page->factsChanged());
    // Rows are numbered from 0, so 3 is the fourth fact, the one added above.
    auto *shown = qobject_cast<QLabel *>(host.visible(QStringLiteral("account-fact-3-body")));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), QStringLiteral("A grey cat"));
}

TEST_F(DemoKnowledgeProfileWindow, TheSidebarChoosesTheProfileSection)
{
    home->state()->showAccountProfile();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("account-profile-section-profile")) != nullptr; },
        30000));
    // Each entry of the sidebar brings its own section onto the page.
    for (const char *name : {"aboutMe", "addresses", "profile"}) {
        // "profile" comes last because the page opens on that section; its click then has to bring
        // it back from another one.
        const QString section = QString::fromLatin1(name);
        ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("account-section-") + section));
        EXPECT_TRUE(test::processEventsUntil(
            [&] {
                return host.visible(QStringLiteral("account-profile-section-") + section) !=
                       nullptr;
            },
            10000))
            << name;
        // Compares two yes-or-no answers: for "aboutMe" both sides must be false, for "profile"
        // both true. This ties the home's state to the entry clicked, besides what the page shows.
        EXPECT_EQ(home->state()->pages.accountProfileSection == AccountProfileSection::profile,
                  section == QLatin1String("profile"));
    }
}

} // namespace
} // namespace orvo
