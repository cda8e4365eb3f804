/*
 * Checks the calendar sidebar: its filtered list of connections and calendars, connection states
 * and menus, toggling, removal, the bodies shown when there is nothing to list, tab order and the
 * mini month. A real controller runs on a fake gateway whose calls stay open until the test
 * answers or fails them, so each test decides what the sidebar sees and when. Tests call open()
 * first and then usually list() or standardList(), flushing pending replies before they check.
 * Most list widgets are found by object names or keys built from connection and calendar ids.
 */
#include "ui/widgets/calendar/account_calendar_sidebar.h"

#include "services/calendar/account_calendar_fixture.h"
#include "services/calendar/mac_calendar_controller.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_message.h"
#include "ui/widgets/calendar/calendar_mini_month.h"
#include "ui/widgets/calendar/calendar_view_events.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace orvo {
namespace {

const QString kFeed = QStringLiteral("44444444-4444-4444-8444-444444444444");

// This computer's calendars with a status the test sets.
class StatusMacCalendarController : public MacCalendarController {
public:
    std::optional<MacCalendarStatus> shown;
    std::optional<MacCalendarStatus> status() const override { return shown; }
};

// Without a group the calendar falls under its connection's own label, which the group title test
// relies on.
AccountCalendarInfo sidebarCalendar(const QString &id, const QString &name,
                                    std::optional<QString> group = std::nullopt)
{
    AccountCalendarInfo calendar;
    calendar.id = id;
    calendar.name = name;
    calendar.timeZone = QStringLiteral("Europe/Berlin");
    calendar.group = std::move(group);
    return calendar;
}

// Read only follows from the provider: an "ics" feed is read only, others aren't. The status stays
// "connected" unless a test wants a sign-in or error state.
AccountCalendarConnection sidebarConnection(const QString &id, const QString &provider,
                                            const QString &label,
                                            const QString &status = QStringLiteral("connected"))
{
    AccountCalendarConnection connection = controllerTestConnection(id, provider);
    connection.label = label;
    connection.status = status;
    connection.readOnly = provider == QLatin1String("ics");
    return connection;
}

class AccountCalendarSidebarTest : public AccountCalendarControllerTest {
protected:
    // The order matters. The sidebar uses the controller, so it goes first. The controller belongs
    // to the base class and outlives this class's members, so it must let go of mac before mac is
    // destroyed.
    ~AccountCalendarSidebarTest() override
    {
        sidebar.reset();
        if (controller)
            controller->setMacCalendarController(nullptr);
    }

    // Builds the controller, attaches the fake Mac calendars, and only then creates and shows the
    // sidebar. Passing false gives a controller for a server without calendars. Afterwards a
    // connection listing may already be waiting for its answer, which list() takes into account.
    void open(bool configured = true)
    {
        make(configured);
        controller->setMacCalendarController(&mac);
        emptyEventsAtOnce();
        sidebar = std::make_unique<AccountCalendarSidebar>(clock);
        sidebar->resize(288, 700);
        AccountCalendarSidebarInputs inputs;
        inputs.controller = controller.get();
        // The callbacks only count, so tests can check that a click reached the right one exactly
        // once.
        inputs.onAddConnection = [this] { ++adds; };
        inputs.onNavigate = [this] { ++navigations; };
        inputs.onInvitationSettings = [this] { ++invitations; };
        inputs.onChooseMacCalendars = [this] { ++chooses; };
        inputs.onStopSharingMacCalendars = [this] { ++stops; };
        inputs.macStatusLine = [](const MacCalendarStatus &status, Instant) {
            return QStringLiteral("Synced with %1 pending").arg(status.pending);
        };
        sidebar->setInputs(inputs);
        sidebar->show();
        test::flushCalendarReplies();
    }
    // Answers the connection listing and then one calendar listing per connection. Both lists must
    // have the same order, and calendars needs an entry for each connection. A failed ASSERT in
    // here ends only this helper, not the calling test.
    void list(const QList<AccountCalendarConnection> &connections,
              const QList<QList<AccountCalendarInfo>> &calendars)
    {
        // A new refresh starts only when no listing is waiting. Otherwise the open one is
        // answered, such as the one left by a click on the retry button.
        if (gateway->connectionCalls.isEmpty() || gateway->connectionCalls.back()->answered())
            home_tasks::detach(controller->refreshConnections(), "listing in a test");
        test::flushCalendarReplies();
        ASSERT_FALSE(gateway->connectionCalls.isEmpty());
        // Remembered before answering, because the answer is what triggers the calendar requests.
        // With 3 earlier calls, the new ones are at index 3, 4 and so on, in the order of the
        // connections.
        const qsizetype before = gateway->calendarCalls.size();
        AccountCalendarConnections listed;
        listed.connections = connections;
        gateway->connectionCalls.back()->answer(listed);
        for (qsizetype i = 0; i < connections.size(); ++i)
            gateway->calendarCalls.at(before + i)->answer(calendars.at(i));
        // The set of hidden calendars loads separately, and the helper waits for it so that later
        // checks start from a settled state.
        ASSERT_TRUE(test::processEventsUntil([&] { return controller->hiddenLoaded(); }));
        test::flushCalendarReplies();
    }
    // Three connections with two, two and one calendars, which makes eight lines in the unfiltered
    // list. "Team" and "Team trips" sit in different connections so that one filter word can match
    // in both.
    void standardList()
    {
        list({sidebarConnection(kWork, "google", "Work"),
              sidebarConnection(kHome, "caldav", "Family"),
              sidebarConnection(kFeed, "ics", "Holidays feed")},
             {{sidebarCalendar("team", "Team"), sidebarCalendar("me", "Personal")},
              {sidebarCalendar("kids", "Kids"), sidebarCalendar("trips", "Team trips")},
              {sidebarCalendar("public", "Public holidays")}});
    }
    void type(const QString &text)
    {
        sidebar->searchField()->setText(text);
        QApplication::processEvents();
    }
    // Builds the key of a calendar's line from both ids, since a calendar id needs its connection
    // to be found: "team" in kWork gives "calendar-source-", the connection id, then "/team".
    QString line(const QString &connection, const QString &calendar) const
    {
        return QStringLiteral("calendar-source-") + connection + u'/' + calendar;
    }
    template <typename T> T *find(const QString &key) const { return sidebar->findChild<T *>(key); }
    // Reads the state from the header's accessible name, in the form "Work, Sign in needed". A
    // header that isn't listed gives an empty string, so the comparison fails instead of crashing.
    QString statusOf(const QString &connectionId) const
    {
        QWidget *header = sidebar->lineFor(QStringLiteral("calendar-connection-") + connectionId);
        return header ? header->accessibleName() : QString();
    }

    StatusMacCalendarController mac;
    std::unique_ptr<AccountCalendarSidebar> sidebar;
    int adds = 0;
    int navigations = 0;
    int invitations = 0;
    int chooses = 0;
    int stops = 0;
};

TEST_F(AccountCalendarSidebarTest, TheFilterListsMatchingConnectionsWholeAndOthersByCalendar)
{
    open();
    standardList();
    const QString work = "calendar-connection-" + kWork;
    const QString family = "calendar-connection-" + kHome;
    const QString feed = "calendar-connection-" + kFeed;
    struct Case {
        const char *filter;
        QStringList keys;
    };
    // "WORK" matches a connection's label, so all its calendars stay, even "Personal". "team"
    // matches no label, so just the matching calendars stay, under their headers. Case and
    // surrounding spaces are ignored. The empty filter appears again at the end to show that the
    // full list returns after a filter that matched nothing.
    const Case cases[] = {
        {"",
         {work, line(kWork, "team"), line(kWork, "me"), family, line(kHome, "kids"),
          line(kHome, "trips"), feed, line(kFeed, "public")}},
        {"WORK", {work, line(kWork, "team"), line(kWork, "me")}},
        {"team", {work, line(kWork, "team"), family, line(kHome, "trips")}},
        {"  TeAm  ", {work, line(kWork, "team"), family, line(kHome, "trips")}},
        {"holidays", {feed, line(kFeed, "public")}},
        {"nothing like it", {"calendar-list-empty"}},
        {"",
         {work, line(kWork, "team"), line(kWork, "me"), family, line(kHome, "kids"),
          line(kHome, "trips"), feed, line(kFeed, "public")}},
    };
    for (const Case &c : cases) {
        type(QString::fromUtf8(c.filter));
        EXPECT_EQ(sidebar->shownKeys(), c.keys) << c.filter;
    }
    type("nothing like it");
    auto *empty = qobject_cast<QLabel *>(sidebar->lineFor("calendar-list-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No calendars match your search.");
    QAction *clear = find<QAction>("calendar-sidebar-clear-search");
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isVisible());
    clear->trigger();
    EXPECT_EQ(sidebar->filter(), "");
    // Three headers and five calendars.
    EXPECT_EQ(sidebar->shownKeys().size(), 8);
}

TEST_F(AccountCalendarSidebarTest, GroupTitlesShowOnlyWhenACalendarIsInAnotherGroup)
{
    open();
    // Calendar "b" names the group "Work", the same as its connection's label, so that connection
    // gets no titles. In "Family", "d" belongs to "Shared", so both groups there get a title.
    list({sidebarConnection(kWork, "google", "Work"), sidebarConnection(kHome, "caldav", "Family")},
         {{sidebarCalendar("a", "A"), sidebarCalendar("b", "B", QStringLiteral("Work"))},
          {sidebarCalendar("c", "C"), sidebarCalendar("d", "D", QStringLiteral("Shared")),
           sidebarCalendar("e", "E")}});
    // Calendars are gathered by group and not left in listed order: "e" comes after "d" in the
    // answer but moves up to join "c" under the first title.
    EXPECT_EQ(sidebar->shownKeys(),
              QStringList({"calendar-connection-" + kWork, line(kWork, "a"), line(kWork, "b"),
                           "calendar-connection-" + kHome, "calendar-group-" + kHome + "-0",
                           line(kHome, "c"), line(kHome, "e"), "calendar-group-" + kHome + "-1",
                           line(kHome, "d")}));
    auto *first = qobject_cast<QLabel *>(sidebar->lineFor("calendar-group-" + kHome + "-0"));
    auto *second = qobject_cast<QLabel *>(sidebar->lineFor("calendar-group-" + kHome + "-1"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), "Family");
    EXPECT_EQ(second->text(), "Shared");
}

TEST_F(AccountCalendarSidebarTest, HeadersTellTheConnectionsStateAndRowsTheirLocks)
{
    open();
    // Set before the list arrives, so the headers are built with it. The 2 is the pending count
    // that the fixture's macStatusLine puts into its text.
    mac.shown = MacCalendarStatus{true, std::nullopt, 2, {}};
    list({sidebarConnection(kWork, "google", "Work", "needs_auth"),
          sidebarConnection(kHome, "caldav", "Family", "error"),
          sidebarConnection(kFeed, "ics", "Holidays feed"), sidebarConnection(kMac, "mac", "mac")},
         {{sidebarCalendar("team", "Team")},
          {sidebarCalendar("kids", "Kids")},
          {sidebarCalendar("public", "Public holidays")},
          {sidebarCalendar("home", "Home")}});
    EXPECT_EQ(statusOf(kWork), "Work, Sign in needed");
    EXPECT_EQ(statusOf(kHome), "Family, Connection issue");
    EXPECT_EQ(statusOf(kFeed), "Holidays feed, Read only");
    // The Mac connection is shown as "Mac calendars" whatever its label says, here "mac", and its
    // state comes from the status line callback instead of the connection's status.
    EXPECT_EQ(statusOf(kMac), "Mac calendars, Synced with 2 pending");
    // A missing row or a missing lock counts as not shown, just like a hidden lock.
    const auto lockShown = [&](const QString &key) {
        QWidget *row = sidebar->lineFor(key);
        auto *lock = row ? row->findChild<QLabel *>("calendar-read-only") : nullptr;
        return lock && lock->isVisible();
    };
    EXPECT_TRUE(lockShown(line(kFeed, "public")));
    EXPECT_FALSE(lockShown(line(kWork, "team")));
    auto *toggle = find<QCheckBox>("calendar-toggle-" + kFeed + "/public");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), "Public holidays");

    auto *options = find<QToolButton>("calendar-connection-options-" + kMac);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->toolTip(), "Calendar connection options");
    QStringList items;
    // Hidden actions remain in the menu, so only the visible ones are compared with what the user
    // would see.
    for (QAction *action : options->menu()->actions())
        if (action->isVisible())
            items.append(action->text());
    EXPECT_EQ(items, QStringList({"Choose calendars", "Stop sharing"}));
    // Triggering the actions directly avoids opening the menu, which would need its own event
    // handling.
    options->menu()->actions().at(0)->trigger();
    options->menu()->actions().at(1)->trigger();
    EXPECT_EQ(chooses, 1);
    EXPECT_EQ(stops, 1);
    auto *workOptions = find<QToolButton>("calendar-connection-options-" + kWork);
    items.clear();
    for (QAction *action : workOptions->menu()->actions())
        if (action->isVisible())
            items.append(action->text());
    EXPECT_EQ(items, QStringList{"Remove connection"});

    // Not connected: the connection's own status.
    mac.shown = MacCalendarStatus{false, std::nullopt, 0, {}};
    // Changing the fake's value notifies nobody, so the signal has to be sent by hand for the
    // header to be refreshed.
    emit mac.changed();
    EXPECT_EQ(statusOf(kMac), "Mac calendars, Connected");
}

TEST_F(AccountCalendarSidebarTest, TheNameOrTheCheckBoxTogglesACalendar)
{
    open();
    standardList();
    const QString key = kWork + "/team";
    QWidget *row = sidebar->lineFor(line(kWork, "team"));
    ASSERT_NE(row, nullptr);
    // The press lands in the middle of the row, on the name and away from the check box. A press
    // alone is enough to toggle; no release is sent.
    test::sendCalendarMouse(row, QEvent::MouseButtonPress, QPointF(row->width() / 2.0, 14),
                            Qt::LeftButton);
    test::flushCalendarReplies();
    // The controller stores hidden calendars, so a calendar that is switched off appears in the
    // set, and its check box is unchecked.
    EXPECT_TRUE(controller->hidden().contains(key));
    auto *toggle = find<QCheckBox>("calendar-toggle-" + key);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    test::flushCalendarReplies();
    EXPECT_FALSE(controller->hidden().contains(key));
    // The box is looked up again instead of reusing the pointer, so the check holds even if
    // toggling rebuilt the row.
    EXPECT_TRUE(find<QCheckBox>("calendar-toggle-" + key)->isChecked());
}

// Handles pending events first so that a dialog just requested can appear, then returns the
// visible one. Dialogs that were dismissed but not yet deleted are skipped, which lets a test open
// it several times. Returns null when none is open.
QWidget *openRemoveDialog()
{
    QApplication::processEvents();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("calendar-remove-dialog") && widget->isVisible())
            return widget;
    return nullptr;
}

TEST_F(AccountCalendarSidebarTest, RemovingAsksFirstAndShowsAFailure)
{
    open();
    standardList();
    auto *options = find<QToolButton>("calendar-connection-options-" + kWork);
    // Index 1 because the menu keeps a hidden action in first place for this connection; "Remove
    // connection" is the only visible one.
    QAction *remove = options->menu()->actions().at(1);
    remove->trigger();
    QWidget *dialog = openRemoveDialog();
    ASSERT_NE(dialog, nullptr);
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_EQ(texts, QStringList({"Remove calendar?",
                                  "Remove Work from your account? Events in the original "
                                  "calendar will not be deleted."}));
    // Both ways of backing out, the keep button and then Escape, must leave the gateway without a
    // removal request.
    dialog->findChild<QPushButton *>("calendar-remove-keep")->click();
    test::flushCalendarReplies();
    EXPECT_TRUE(gateway->connectionRemovals.isEmpty());

    remove->trigger();
    QTest::keyClick(openRemoveDialog(), Qt::Key_Escape);
    test::flushCalendarReplies();
    EXPECT_TRUE(gateway->connectionRemovals.isEmpty());

    remove->trigger();
    openRemoveDialog()->findChild<QPushButton *>("calendar-remove-confirm")->click();
    test::flushCalendarReplies();
    ASSERT_EQ(gateway->connectionRemovals.size(), 1);
    // The request stays unanswered here, which holds the sidebar in its removing state for the
    // next checks.
    EXPECT_EQ(gateway->connectionRemovals[0]->args.connectionId, kWork);
    // While it runs, no connection can be added.
    EXPECT_FALSE(find<QToolButton>("calendar-add-connection")->isEnabled());
    EXPECT_TRUE(find<QToolButton>("calendar-invitations-settings")->isEnabled());
    // The failure must both unlock adding and leave a notice.
    gateway->connectionRemovals[0]->failPlainly();
    test::flushCalendarReplies();
    EXPECT_TRUE(find<QToolButton>("calendar-add-connection")->isEnabled());
    QStringList notices;
    // Counts visible labels with the exact text, so a missing notice and a duplicated one both
    // fail.
    for (QLabel *label : sidebar->findChildren<QLabel *>())
        if (label->isVisible() && label->text() == QLatin1String("Could not remove this calendar."))
            notices.append(label->text());
    EXPECT_EQ(notices.size(), 1);
}

// On a server without calendars the message replaces the content: both buttons are disabled and
// the mini month is hidden.
TEST_F(AccountCalendarSidebarTest, TheBodySaysWhatIsMissing)
{
    open(false);
    EXPECT_EQ(find<CalendarMessage>("calendar-message")->text(),
              "Calendar is unavailable on this Orvo server.");
    EXPECT_FALSE(find<QToolButton>("calendar-invitations-settings")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("calendar-add-connection")->isEnabled());
    EXPECT_FALSE(find<CalendarMiniMonth>("mini-month")->isVisible());
}

TEST_F(AccountCalendarSidebarTest, LoadingFailingAndEmptyListsHaveTheirOwnBodies)
{
    open();
    // Makes sure a listing is open, whether or not opening the sidebar already started one, so
    // that the loading state can be seen.
    if (gateway->connectionCalls.isEmpty())
        home_tasks::detach(controller->refreshConnections(), "listing in a test");
    test::flushCalendarReplies();
    ASSERT_TRUE(controller->loadingConnections());
    EXPECT_TRUE(find<QWidget>("calendar-sidebar-spinner")->isVisible());
    // Fails every open call, so none is left that could keep the sidebar loading. The gateway's
    // own message is shown to the user.
    for (const auto &call : gateway->connectionCalls)
        if (!call->answered())
            call->fail("The calendar service is down.");
    auto *message = find<CalendarMessage>("calendar-message");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "The calendar service is down.");
    ASSERT_TRUE(message->retryButton()->isVisible());
    EXPECT_EQ(message->retryButton()->text(), "Try again");
    const qsizetype calls = gateway->connectionCalls.size();
    message->retryButton()->click();
    test::flushCalendarReplies();
    // One click makes exactly one new request. It stays open, and the following list() answers
    // that one.
    EXPECT_EQ(gateway->connectionCalls.size(), calls + 1);
    // A successful but empty answer replaces the error with the hint on what can be connected, and
    // there is nothing to retry.
    list({}, {});
    EXPECT_EQ(message->text(),
              "Connect this Mac's calendars, Google Calendar, CalDAV, or a read-only ICS feed.");
    EXPECT_FALSE(message->retryButton()->isVisible());
}

TEST_F(AccountCalendarSidebarTest, TabGoesFromTheSearchThroughTheListToTheMiniMonth)
{
    open();
    standardList();
    QStringList chain;
    // Qt's focus chain is a ring, so the walk ends when it is back at the search field. The limit
    // of 400 stops it if it never gets there.
    for (QWidget *next = sidebar->searchField()->nextInFocusChain();
         next && next != sidebar->searchField() && chain.size() < 400;
         next = next->nextInFocusChain()) {
        if (next->focusPolicy() & Qt::TabFocus)
            chain.append(next->objectName());
    }
    const qsizetype firstToggle = chain.indexOf("calendar-toggle-" + kWork + "/team");
    const qsizetype lastToggle = chain.indexOf("calendar-toggle-" + kFeed + "/public");
    const qsizetype mini = chain.indexOf("mini-previous");
    // A name that isn't found gives -1. Requiring the first to be at least 0 also covers the
    // others, since each must be greater than the one before it.
    ASSERT_GE(firstToggle, 0);
    EXPECT_LT(firstToggle, lastToggle);
    EXPECT_LT(lastToggle, mini);
}

TEST_F(AccountCalendarSidebarTest, PickingADayMovesTheCalendarThenNavigates)
{
    open();
    standardList();
    find<QToolButton>("calendar-add-connection")->click();
    find<QToolButton>("calendar-invitations-settings")->click();
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(invitations, 1);
    // Days are named by date, so this needs the mini month to cover 27 May 2026 when the sidebar
    // opens.
    auto *day = find<CalendarMiniDay>("mini-day-2026-05-27");
    ASSERT_NE(day, nullptr);
    day->click();
    // The controller's anchor moves to midnight local time of the picked day, and the navigation
    // callback fires once; the two button clicks above must not have fired it.
    EXPECT_EQ(controller->anchor(), localDateTime(2026, 5, 27));
    EXPECT_EQ(navigations, 1);
}

} // namespace
} // namespace orvo
