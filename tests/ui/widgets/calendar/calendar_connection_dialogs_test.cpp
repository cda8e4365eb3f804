/*
 * Drives the calendar connection dialogs the way a user would and checks what each one returns,
 * stores or announces. A dialog call hands back a pending result at once. The test then waits
 * until a visible top-level widget with the expected object name appears, clicks or types in it,
 * and awaits the result. Closed dialogs are deleted later through the event queue, so tests flush
 * that queue before they open another of the same name or finish. The later tests run the whole
 * share and stop flows with real controllers over a fake host and gateway.
 */
#include "ui/widgets/calendar/calendar_connection_dialogs.h"

#include "core/clock.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/mac_calendar_controller.h"
#include "support/async.h"
#include "support/fake_mac_calendar_gateway.h"
#include "support/fake_mac_calendar_host.h"
#include "support/temp_dir.h"
#include "ui/design/theme.h"
#include "ui/widgets/calendar/calendar_dot.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kFlowAccount = QStringLiteral("https://orvo.example|alice");

// Hidden widgets are skipped because a closed dialog can linger until its deferred deletion, and
// its name may match the one just opened.
QWidget *connectionDialogNamed(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->objectName() == name)
            return top;
    }
    return nullptr;
}

// Callers assert on the result first, since the lookup that follows would otherwise give a null
// pointer that they dereference.
bool waitForConnectionDialog(const QString &name)
{
    return test::processEventsUntil([&] { return connectionDialogNamed(name) != nullptr; });
}

// processEvents alone does not carry out deleteLater requests, so the deferred deletions are sent
// explicitly. Pointers into a closed dialog must not be used after this.
void flushConnectionDialogs()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class CalendarConnectionDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        window.resize(900, 600);
        window.show();
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave its dialog open, and the next test
        // would then find it by name. The fixture's own window is left out because it is a member
        // and is destroyed with the fixture.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top != &window && top->isVisible())
                top->close();
        }
        flushConnectionDialogs();
    }

    // Parent of the dialogs. As a base class member it outlives the members of derived fixtures.
    QWidget window;
};

TEST_F(CalendarConnectionDialogsTest, TheStatusLineCountsWholeUnits)
{
    const Instant now = Instant::fromMillis(1'800'000'000'000, true);
    // Negative seconds put the last sync in the future, as happens when clocks disagree.
    const auto synced = [&now](std::int64_t secondsAgo, std::int64_t pending = 0) {
        return MacCalendarStatus{true, now.addMillis(-secondsAgo * 1000), pending, {}};
    };
    // Units are cut off, not rounded: 3599 s is 59 min and 49 h is 2 days. Below 60 s, and for a
    // sync in the future, the line says "just now". The pending part appears only above zero and
    // has its own singular.
    const std::pair<MacCalendarStatus, const char *> cases[] = {
        {synced(59), "Synced just now"},
        {synced(-300), "Synced just now"},
        {synced(60), "Synced 1 min ago"},
        {synced(3599), "Synced 59 min ago"},
        {synced(3 * 3600, 2), "Synced 3 h ago · 2 pending changes"},
        {synced(25 * 3600), "Synced 1 day ago"},
        {synced(49 * 3600, 1), "Synced 2 days ago · 1 pending change"},
        {MacCalendarStatus{true, std::nullopt, 0, {}}, "Waiting for this Mac"},
    };
    for (const auto &[status, expected] : cases)
        EXPECT_EQ(macCalendarStatusLine(status, now), QString::fromUtf8(expected)) << expected;
}

TEST_F(CalendarConnectionDialogsTest, TheFormsRulesFollowTheirProvider)
{
    // é takes two bytes in UTF-8, so 60 of them fill the limit of 120 exactly and one more makes
    // 122. A limit counted in characters would let both through.
    const QString twoByte(60, QChar(0x00E9));
    const struct {
        const char *name;
        const char *provider;
        CalendarConnectionInput input;
        std::optional<QString> nameError;
        std::optional<QString> urlError;
    } cases[] = {
        {"ICS with a query", "ics", {"Feed", "https://example.com/cal.ics?key=1", "", ""}, {}, {}},
        {"CalDAV with a query", "caldav", {"Cal", "https://example.com/dav?x=1", "u", "p"}, {},
         QStringLiteral("Enter an HTTPS calendar address.")},
        {"http", "ics", {"Feed", "http://example.com/cal.ics", "", ""}, {},
         QStringLiteral("Enter an HTTPS calendar address.")},
        {"user information", "ics", {"Feed", "https://me:pw@example.com/cal.ics", "", ""}, {},
         QStringLiteral("Enter an HTTPS calendar address.")},
        {"a fragment", "ics", {"Feed", "https://example.com/cal.ics#top", "", ""}, {},
         QStringLiteral("Enter an HTTPS calendar address.")},
        {"no host", "ics", {"Feed", "https://", "", ""}, {},
         QStringLiteral("Enter an HTTPS calendar address.")},
        {"120 bytes", "ics", {twoByte, "https://example.com/a.ics", "", ""}, {}, {}},
        {"122 bytes", "ics", {twoByte + QChar(0x00E9), "https://example.com/a.ics", "", ""},
         QStringLiteral("Use up to 120 UTF-8 bytes."), {}},
        {"blank name", "ics", {"  ", "https://example.com/a.ics", "", ""},
         QStringLiteral("Enter a name."), {}},
    };
    // Only name and address are compared here, because the credential rules get their own check
    // below.
    for (const auto &c : cases) {
        const CalendarConnectionErrors errors =
            validateCalendarConnection(QString::fromLatin1(c.provider), c.input);
        EXPECT_EQ(errors.name, c.nameError) << c.name;
        EXPECT_EQ(errors.url, c.urlError) << c.name;
    }
    // 4097 ASCII characters are 4097 bytes, one over the limit. The empty username is reported in
    // the same call, so one bad field does not hide another.
    const CalendarConnectionErrors missing = validateCalendarConnection(
        "caldav", {"Cal", "https://caldav.icloud.com/", "", QString(4097, QLatin1Char('p'))});
    EXPECT_EQ(missing.username, QStringLiteral("Enter your calendar username."));
    EXPECT_EQ(missing.password, QStringLiteral("Use up to 4096 UTF-8 bytes."));
}

TEST_F(CalendarConnectionDialogsTest, WithoutProvidersOrSharingEveryRowIsUnavailable)
{
    auto choosing = showCalendarProviderDialog(&window, {}, false);
    ASSERT_TRUE(waitForConnectionDialog("calendar-provider-dialog"));
    QWidget *dialog = connectionDialogNamed("calendar-provider-dialog");
    // Without sharing the Mac row is missing altogether, whereas the server's providers stay
    // visible but disabled.
    EXPECT_FALSE(dialog->findChild<QPushButton *>("calendar-provider-mac"));
    for (const char *id : {"google", "caldav", "ics"}) {
        auto *row = dialog->findChild<QPushButton *>(QStringLiteral("calendar-provider-") + id);
        ASSERT_TRUE(row) << id;
        EXPECT_FALSE(row->isEnabled()) << id;
        EXPECT_EQ(row->accessibleDescription(), QStringLiteral("Unavailable on this server"));
    }
    auto *note = dialog->findChild<QLabel *>("calendar-provider-note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("This server has not provided calendar options."));
    // Escape ends the dialog without a choice, which the caller sees as nullopt.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(test::await(std::move(choosing)), std::nullopt);

    // With sharing and an available ICS provider, those two choose.
    auto second = showCalendarProviderDialog(
        &window,
        {AccountCalendarProvider{"ics", true, std::nullopt},
         AccountCalendarProvider{"google", false, QStringLiteral("Google is not set up here.")}},
        true);
    ASSERT_TRUE(waitForConnectionDialog("calendar-provider-dialog"));
    dialog = connectionDialogNamed("calendar-provider-dialog");
    EXPECT_TRUE(dialog->findChild<QPushButton *>("calendar-provider-mac")->isEnabled());
    // A reason supplied with the provider replaces the general "Unavailable on this server" text.
    EXPECT_EQ(dialog->findChild<QPushButton *>("calendar-provider-google")->accessibleDescription(),
              QStringLiteral("Google is not set up here."));
    // A click on a row is the whole choice: it closes the dialog and returns the provider's id
    // with no further confirmation.
    dialog->findChild<QPushButton *>("calendar-provider-ics")->click();
    EXPECT_EQ(test::await(std::move(second)), QStringLiteral("ics"));
    flushConnectionDialogs();
}

TEST_F(CalendarConnectionDialogsTest, TheCalDavFormChecksOnSubmitAndForgetsItsFields)
{
    auto asking = showCalendarConnectionDialog(&window, "caldav");
    ASSERT_TRUE(waitForConnectionDialog("calendar-connection-dialog"));
    QWidget *dialog = connectionDialogNamed("calendar-connection-dialog");
    auto *name = dialog->findChild<QLineEdit *>("calendar-connection-name");
    auto *url = dialog->findChild<QLineEdit *>("calendar-connection-url");
    auto *user = dialog->findChild<QLineEdit *>("calendar-connection-username");
    auto *password = dialog->findChild<QLineEdit *>("calendar-connection-password");
    ASSERT_TRUE(name && url && user && password);
    // The CalDAV form comes prefilled with iCloud values, so the first submit below fails on the
    // credentials alone.
    EXPECT_EQ(name->text(), QStringLiteral("iCloud calendar"));
    EXPECT_EQ(url->text(), QStringLiteral("https://caldav.icloud.com/"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Keeps input methods from offering or learning what is typed as a password.
    EXPECT_TRUE(password->inputMethodHints() & Qt::ImhNoPredictiveText);
    EXPECT_EQ(user->accessibleName(), QStringLiteral("Username"));
    EXPECT_EQ(password->accessibleName(), QStringLiteral("App-specific password"));

    // Pressed with empty credentials: the messages show and the dialog stays.
    auto *submit = dialog->findChild<QPushButton *>("calendar-connection-submit");
    // Being the default button is what lets Return in a field submit the form further down.
    EXPECT_TRUE(submit->isDefault());
    submit->click();
    auto *userError = dialog->findChild<QLabel *>("calendar-connection-username-error");
    EXPECT_TRUE(userError->isVisible());
    EXPECT_EQ(userError->text(), QStringLiteral("Enter your calendar username."));
    EXPECT_EQ(dialog->findChild<QLabel *>("calendar-connection-password-error")->text(),
              QStringLiteral("Enter an app-specific password."));
    EXPECT_TRUE(dialog->isVisible());

    // The padding is deliberate: the username must come back exactly as typed, while the padded
    // name set below is trimmed to "Family".
    QTest::keyClicks(user, "  me@icloud.com ");
    QTest::keyClicks(password, "abcd-efgh");
    name->setText(QStringLiteral("  Family  "));
    QTest::keyClick(password, Qt::Key_Return);
    const std::optional<CalendarConnectionInput> input = test::await(std::move(asking));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->name, QStringLiteral("Family"));
    EXPECT_EQ(input->url, QStringLiteral("https://caldav.icloud.com/"));
    EXPECT_EQ(input->username, QStringLiteral("  me@icloud.com "));
    EXPECT_EQ(input->password, QStringLiteral("abcd-efgh"));
    // The dialog has given its result but is not deleted yet, so the old field pointers can still
    // be read. This has to stay ahead of the flush.
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(user->text().isEmpty());
    flushConnectionDialogs();

    auto ics = showCalendarConnectionDialog(&window, "ics");
    ASSERT_TRUE(waitForConnectionDialog("calendar-connection-dialog"));
    dialog = connectionDialogNamed("calendar-connection-dialog");
    EXPECT_FALSE(dialog->findChild<QLineEdit *>("calendar-connection-password"));
    // The prefilled scheme only saves typing. Submitted as it is, it has no host and would be
    // refused by the address rule.
    EXPECT_EQ(dialog->findChild<QLineEdit *>("calendar-connection-url")->text(), "https://");
    EXPECT_EQ(dialog->findChild<QPushButton *>("calendar-connection-submit")->text(),
              QStringLiteral("Add read-only feed"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(test::await(std::move(ics)), std::nullopt);
    flushConnectionDialogs();
}

TEST_F(CalendarConnectionDialogsTest, ThePickerGroupsBySourceAndCountsTheChoice)
{
    // The list mixes the awkward cases: an empty source, a colour with five digits, a colour given
    // as a word, and sources that are not all the same.
    const QList<MacCalendarInfo> calendars = {
        {"work", "Work", "iCloud", true, "#336699", ""},
        {"local", "Local", "", true, "#12345", ""},
        {"team", "Team", "iCloud", false, "blue", ""},
        {"home", "Home", "Google", true, "#AABBCC", ""},
    };
    // "gone" matches no calendar in the list, so it is neither shown nor counted, and the button
    // starts at one calendar.
    auto picking = showMacCalendarPicker(&window, calendars, {"home", "gone"});
    ASSERT_TRUE(waitForConnectionDialog("mac-calendar-picker"));
    QWidget *dialog = connectionDialogNamed("mac-calendar-picker");
    auto *share = dialog->findChild<QPushButton *>("mac-calendar-share");
    EXPECT_EQ(share->text(), QStringLiteral("Share 1 calendar"));
    // The group's object name ends in its source, so the calendar without a source has nothing
    // after the last hyphen.
    EXPECT_EQ(dialog->findChild<QLabel *>("mac-calendar-group-")->text(),
              QStringLiteral("On this Mac"));
    // Only a # with six hex digits is taken as a colour here. "#12345" and "blue" both fall back
    // to the same grey, and a valid colour is made fully opaque.
    EXPECT_EQ(dialog->findChild<CalendarDot *>("mac-calendar-dot-local")->color(), 0xFFA5A5AFu);
    EXPECT_EQ(dialog->findChild<CalendarDot *>("mac-calendar-dot-team")->color(), 0xFFA5A5AFu);
    EXPECT_EQ(dialog->findChild<CalendarDot *>("mac-calendar-dot-home")->color(), 0xFFAABBCCu);

    // Unchecking the last calendar disables sharing, so the picker cannot return an empty choice
    // through this button.
    dialog->findChild<QCheckBox *>("mac-calendar-home")->click();
    EXPECT_EQ(share->text(), QStringLiteral("Choose a calendar"));
    EXPECT_FALSE(share->isEnabled());
    for (const char *id : {"team", "work", "local"})
        dialog->findChild<QCheckBox *>(QStringLiteral("mac-calendar-") + id)->click();
    EXPECT_EQ(share->text(), QStringLiteral("Share 3 calendars"));
    share->click();
    // In the order of the list, whatever the order of the clicks.
    EXPECT_EQ(test::await(std::move(picking)), (QStringList{"work", "local", "team"}));
    flushConnectionDialogs();
}

// The share flow with the real sharing controller over a scripted host.
class MacShareFlowTest : public CalendarConnectionDialogsTest {
protected:
    // The base runs first because the flows need the shown window as parent. The sharing
    // controller gets its gateway, preferences and clock before the calendar controller is pointed
    // at it.
    void SetUp() override
    {
        CalendarConnectionDialogsTest::SetUp();
        host.grant({test::macCalendarMap("work", "Work", true, "iCloud"),
                    test::macCalendarMap("team", "Team", false, "iCloud"),
                    test::macCalendarMap("home", "Home", true)});
        mac.setGateway(gateway);
        mac.setPrefs(prefs);
        mac.setClock(clock);
        calendar.setMacCalendarController(&mac);
    }
    // Controllers are disposed before the base closes the remaining dialogs and before the
    // messenger and host they rely on are destroyed.
    void TearDown() override
    {
        mac.dispose();
        calendar.dispose();
        CalendarConnectionDialogsTest::TearDown();
    }
    // Gives object names, prefix included, not calendar ids. The picker must already be open, as
    // the lookup is not checked for null.
    QStringList checkedInPicker()
    {
        QStringList checked;
        for (QCheckBox *box : connectionDialogNamed("mac-calendar-picker")->findChildren<QCheckBox *>()) {
            if (box->isChecked())
                checked << box->objectName();
        }
        return checked;
    }
    // The notice can appear after the flow itself has finished, so this waits for it. If none
    // comes, the empty string makes the comparison fail instead of crashing the test.
    QString noticeText()
    {
        test::processEventsUntil(
            [&] { return window.findChild<QLabel *>("transient-notice") != nullptr; });
        auto *notice = window.findChild<QLabel *>("transient-notice");
        return notice ? notice->text() : QString();
    }

    // Members are built in this order and destroyed in reverse. The directories therefore exist
    // before the file-backed preferences, and the messenger before the host and the bridge that
    // keep its address.
    test::ScopedAppDirectories directories;
    ManualClock clock;
    HostMessenger messenger;
    test::FakeMacCalendarHost host{messenger};
    std::shared_ptr<test::FakeMacCalendarGateway> gateway =
        std::make_shared<test::FakeMacCalendarGateway>();
    std::shared_ptr<FileMacCalendarPrefs> prefs = std::make_shared<FileMacCalendarPrefs>(kFlowAccount);
    MacCalendarController mac{std::make_shared<MethodChannelMacCalendarBridge>(&messenger)};
    // Not configured: its refresh after a share asks no server.
    AccountCalendarController calendar{false, [] { return true; }};
};

TEST_F(MacShareFlowTest, AFirstShareStartsFromTheWritableCalendarsAndSaysHowManyAreShared)
{
    // This flag decides which sentence the flow ends in: the count of shared calendars, or the
    // promise to share them later.
    gateway->status.connected = true;
    auto flow = chooseMacCalendars(&window, &calendar);
    ASSERT_TRUE(waitForConnectionDialog("mac-calendar-picker"));
    // Nothing is stored yet, so the writable calendars are preselected. "team" was granted as
    // read-only and starts unchecked.
    EXPECT_EQ(checkedInPicker(), (QStringList{"mac-calendar-work", "mac-calendar-home"}));
    connectionDialogNamed("mac-calendar-picker")->findChild<QCheckBox *>("mac-calendar-home")->click();
    connectionDialogNamed("mac-calendar-picker")->findChild<QPushButton *>("mac-calendar-share")->click();
    test::await(std::move(flow));
    // The stored ids are exactly what was left checked; "home" is gone although it was
    // preselected.
    EXPECT_EQ(test::await(prefs->sharedCalendarIds()), QStringList{"work"});
    EXPECT_EQ(noticeText(), QStringLiteral("Your bots can now use 1 calendar from this Mac."));
    flushConnectionDialogs();

    // An entry that holds an empty list preselects nothing; unreachable: the saved sentence.
    test::await(prefs->setSharedCalendarIds(QStringList{}));
    gateway->status.connected = false;
    auto again = chooseMacCalendars(&window, &calendar);
    ASSERT_TRUE(waitForConnectionDialog("mac-calendar-picker"));
    EXPECT_TRUE(checkedInPicker().isEmpty());
    // A read-only calendar is not preselected but can still be picked by hand.
    connectionDialogNamed("mac-calendar-picker")->findChild<QCheckBox *>("mac-calendar-team")->click();
    connectionDialogNamed("mac-calendar-picker")->findChild<QPushButton *>("mac-calendar-share")->click();
    test::await(std::move(again));
    EXPECT_EQ(noticeText(),
              QStringLiteral("Saved. Orvo will share your calendars when it can reach the server."));
}

TEST_F(MacShareFlowTest, WithoutTheHostsBridgeTheFlowEndsInItsSentence)
{
    // No fake host is attached to this messenger, so the bridge's calls find nobody to answer
    // them.
    HostMessenger bare;
    MacCalendarController hostless(std::make_shared<MethodChannelMacCalendarBridge>(&bare));
    hostless.setPrefs(prefs);
    calendar.setMacCalendarController(&hostless);
    // No dialog is waited for: the flow has to end by itself, before any picker opens.
    test::await(chooseMacCalendars(&window, &calendar));
    EXPECT_EQ(noticeText(), QStringLiteral("Could not share this Mac's calendars. Try again."));
    // The calendar controller must point back at the fixture's controller before the local one is
    // disposed and goes out of scope, because TearDown still uses it.
    calendar.setMacCalendarController(&mac);
    hostless.dispose();
}

TEST_F(MacShareFlowTest, DeniedAccessShowsHowToAllowIt)
{
    // Replaces the granted access from SetUp for this one question, so the flow stops at the
    // explanation.
    host.answerValue("authorizationStatus", "denied");
    auto flow = chooseMacCalendars(&window, &calendar);
    ASSERT_TRUE(waitForConnectionDialog("mac-access-dialog"));
    QWidget *dialog = connectionDialogNamed("mac-access-dialog");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Allow Orvo to use Calendar"));
    // No settings pane exists here to lead to, so the button says why instead of doing nothing.
    auto *open = dialog->findChild<QPushButton *>("mac-access-open-settings");
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->isEnabled());
    EXPECT_EQ(open->toolTip(),
              QStringLiteral("This computer has no privacy settings for calendars: Orvo reads "
                             "them from the desktop's calendar service, which is not running."));
    EXPECT_TRUE(dialog->findChild<QPushButton *>("mac-access-close")->isDefault());
    dialog->findChild<QPushButton *>("mac-access-close")->click();
    test::await(std::move(flow));
    // Once access is denied the host must not even be asked for its calendars.
    EXPECT_EQ(host.count("calendars"), 0);
    flushConnectionDialogs();
}

TEST_F(MacShareFlowTest, StoppingAsksFirstAndAFailedRemovalShowsTheServersSentence)
{
    // Shares through the controller directly, without the picker, so that there is something to
    // stop.
    test::await(mac.share({"work"}));
    auto kept = stopSharingMacCalendars(&window, &calendar);
    ASSERT_TRUE(waitForConnectionDialog("mac-stop-sharing"));
    // Keeping is a full cancel: the stored ids stay as they were.
    connectionDialogNamed("mac-stop-sharing")->findChild<QPushButton *>("mac-stop-keep")->click();
    test::await(std::move(kept));
    EXPECT_EQ(test::await(prefs->sharedCalendarIds()), QStringList{"work"});
    flushConnectionDialogs();

    // The fake refuses one removal, which is the one the flow below makes.
    gateway->failingRemovals = 1;
    auto stopping = stopSharingMacCalendars(&window, &calendar);
    ASSERT_TRUE(waitForConnectionDialog("mac-stop-sharing"));
    // Return goes to the dialog itself, without a button being named, and has to confirm the stop.
    QTest::keyClick(connectionDialogNamed("mac-stop-sharing"), Qt::Key_Return);
    test::await(std::move(stopping));
    // The local choice is cleared although the server's removal failed. It becomes nullopt, not an
    // empty list: with nullopt the next picker preselects the writable calendars, with an empty
    // list it preselects none.
    EXPECT_EQ(test::await(prefs->sharedCalendarIds()), std::nullopt);
    EXPECT_EQ(noticeText(), QStringLiteral("The Orvo server is unreachable."));
}

} // namespace
} // namespace orvo
