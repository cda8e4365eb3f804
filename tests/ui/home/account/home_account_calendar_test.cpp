#include "home_account_fixture.h"

#include "core/json.h"
#include "platform/notification_backend.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/notifications/orvo_notifications.h"
#include "ui/home/dialogs/business_setup_dialog.h"
#include "ui/home/home_section_pages.h"

namespace orvo::test {
namespace {

// A share whose status the test sets, and a calendar that counts its reloads.
class SettableMacCalendar final : public MacCalendarController {
public:
    std::optional<MacCalendarStatus> current;
    std::optional<MacCalendarStatus> status() const override { return current; }
    // Stores the status before emitting, so a listener that calls status() from its slot sees the
    // new value.
    void change(std::optional<MacCalendarStatus> next)
    {
        current = std::move(next);
        emit changed();
    }
    // Calls the failure handler directly, so no real calendar write has to fail first.
    void reportFailures(QList<MacCalendarFailure> failures) { m_onFailures(std::move(failures)); }
};

// Both reload paths only log a word, "refresh" for the connections and "mac" for the provider, so
// a test can tell which one a change took. Neither suspends, so the entry is there as soon as the
// call returns.
class CountingCalendar final : public AccountCalendarController {
public:
    using AccountCalendarController::AccountCalendarController;
    QCoro::Task<> refreshConnections() override
    {
        log << QStringLiteral("refresh");
        co_return;
    }
    QCoro::Task<> reloadProvider() override
    {
        log << QStringLiteral("mac");
        co_return;
    }
    std::shared_ptr<FileCalendarViewPrefs> prefs() const { return viewPrefs(); }
    QStringList log;
};

class CalendarBackend final : public NotificationBackend {
public:
    QList<QPair<QString, QString>> posts;
    QCoro::Task<> initialize() override { co_return; }
    // Keeps the title and body in order of arrival; the other two arguments are dropped.
    QCoro::Task<> post(int, QString title, QString body, bool) override
    {
        posts.append({title, body});
        co_return;
    }
    QCoro::Task<> cancelAll() override { co_return; }
};

class HomeAccountCalendarTest : public HomeAccountTest {
protected:
    // The environment must be complete before startQuiet takes it, as it is moved away there. The
    // notifications are initialised first because the environment only carries a pointer to them.
    void SetUp() override
    {
        HomeAccountTest::SetUp();
        await(notifications.initialize());
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.notifications = &notifications;
        // The plain pointer is taken before ownership leaves with the return value. It is valid
        // only while the controller lives, so a test must not use it once the home has let the
        // controller go.
        environment.controllers.macCalendar = [this] {
            auto mac = std::make_unique<SettableMacCalendar>();
            this->mac = mac.get();
            return mac;
        };
        environment.controllers.calendar = [this](bool configured, SessionGuard guard) {
            auto calendar = std::make_unique<CountingCalendar>(configured, std::move(guard));
            this->calendar = calendar.get();
            return calendar;
        };
        // Records the request and finishes at once, so awaiting the setup flow never waits for a
        // user.
        environment.dialogs.businessSetup = [this](BusinessSetupRequest request) -> QCoro::Task<> {
            setups.append(request);
            co_return;
        };
        environment.dialogs.calendarConnection =
            [this](AccountCalendarController *shown) -> QCoro::Task<> {
            connectionDialogs.append(shown);
            co_return;
        };
        startQuiet(std::move(environment));
    }

    // The home clears its notifications when it goes, before they go.
    void TearDown() override { home.reset(); }

    // Builds a connected share in which only the sync time and the calendar ids vary, the two
    // things the share test plays against each other.
    static MacCalendarStatus share(std::int64_t syncedMs, QStringList ids)
    {
        MacCalendarStatus status;
        status.connected = true;
        status.syncedAt = Instant::fromMillis(syncedMs, true);
        status.calendarIds = std::move(ids);
        return status;
    }

    // Declared before the notifications, whose initialiser uses it. Both are destroyed before the
    // inherited home would be, since a derived class's members go before its base's, which is why
    // TearDown resets the home explicitly.
    std::shared_ptr<CalendarBackend> backend = std::make_shared<CalendarBackend>();
    OrvoNotifications notifications{backend};
    SettableMacCalendar *mac = nullptr;
    CountingCalendar *calendar = nullptr;
    QList<BusinessSetupRequest> setups;
    QList<AccountCalendarController *> connectionDialogs;
};

TEST_F(HomeAccountCalendarTest, TheSidebarsAddActionOpensTheConnectionFlowOverTheCalendar)
{
    const HomeWorkspaceOperations operations = homeWorkspaceOperations(*home);
    ASSERT_TRUE(operations.addCalendarConnection);
    operations.addCalendarConnection();
    // Compares pointers: the dialog has to receive the very controller the factory made.
    EXPECT_EQ(connectionDialogs, QList<AccountCalendarController *>{calendar});
    // The Mac controller is the calendar's link.
    EXPECT_EQ(calendar->mac(), mac);
}

TEST_F(HomeAccountCalendarTest, ShareChangesReachTheAccountCalendar)
{
    const QStringList work{QStringLiteral("work")};
    const QStringList both{QStringLiteral("work"), QStringLiteral("home")};
    struct Step {
        const char *name;
        std::optional<MacCalendarStatus> status;
        QStringList log;
    };
    // The steps build on each other, so their order matters. A first status or a changed set of
    // ids refreshes the connections, even when the sync time stays at 2000. A later sync alone,
    // 1000 to 2000, reloads just the provider, and an identical status does nothing. Losing the
    // status logs nothing but forgets the share, so the same one counts as new afterwards.
    const Step steps[] = {
        {"a first connected status", share(1000, work), {QStringLiteral("refresh")}},
        {"a newer sync", share(2000, work), {QStringLiteral("mac")}},
        {"the same again", share(2000, work), {}},
        {"a calendar added", share(2000, both), {QStringLiteral("refresh")}},
        {"no status", std::nullopt, {}},
        {"the same share, now a first one again", share(2000, both), {QStringLiteral("refresh")}},
    };
    for (const Step &step : steps) {
        // Clearing first leaves only this step's entries. The log is read straight after the
        // change with no event processing, so the reaction has to happen within the signal.
        calendar->log.clear();
        mac->change(step.status);
        EXPECT_EQ(calendar->log, step.log) << step.name;
    }
}

TEST_F(HomeAccountCalendarTest, ThePreferencesAreKeyedByTheTrimmedServerAndTheUser)
{
    OrvoHomeInputs spaced = serverInputs();
    // The spaces and newline around the address must not reach the key, which is the trimmed
    // address, a bar and the user name. The callback, the calendar's preferences and the Mac
    // preferences all have to agree on it after the inputs change on a running home.
    spaced.settings.baseUrl = QStringLiteral("  ") + server.baseUrl() + QStringLiteral(" \n");
    spaced.username = QStringLiteral("Grace");
    spaced.accessToken = QStringLiteral("token-2");
    home->updateInputs(spaced);
    const QString key = server.baseUrl() + QStringLiteral("|Grace");
    EXPECT_EQ(home->accountCallbacks.calendarAccountKey(), key);
    ASSERT_TRUE(calendar->prefs());
    EXPECT_EQ(calendar->prefs()->accountKey(), key);
    const auto macPrefs = std::dynamic_pointer_cast<FileMacCalendarPrefs>(mac->prefs());
    ASSERT_TRUE(macPrefs);
    EXPECT_EQ(macPrefs->accountKey(), key);
}

TEST_F(HomeAccountCalendarTest, OnlyTheFirstThreeFailedWritesAreTold)
{
    QList<MacCalendarFailure> failures;
    // Five failures go in and the first three are told, in order. The empty title comes first so
    // that the general wording, used when there is no title to quote, is among them.
    for (const char *title : {"", "Dentist", "Board meeting", "Lunch", "Gym"})
        failures.append(MacCalendarFailure{QString::fromLatin1(title),
                                           QStringLiteral("The calendar is read-only.")});
    mac->reportFailures(failures);
    const QStringList expected{
        QStringLiteral("A calendar change couldn’t be saved to Calendar: The calendar is "
                       "read-only."),
        QStringLiteral("\"Dentist\" couldn’t be saved to Calendar: The calendar is read-only."),
        QStringLiteral("\"Board meeting\" couldn’t be saved to Calendar: The calendar is "
                       "read-only."),
    };
    EXPECT_EQ(noticeTexts(), expected);
    // Posts may arrive later than the notices, so this waits for three. The extra round of events
    // after it gives a fourth post the chance to appear before the exact count is checked.
    ASSERT_TRUE(processEventsUntil([&] { return backend->posts.size() >= 3; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(backend->posts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(backend->posts.at(i).first, QStringLiteral("Calendar"));
        EXPECT_EQ(backend->posts.at(i).second, expected.at(i));
    }
}

TEST_F(HomeAccountCalendarTest, BusinessSetupOpensForAStoredBotAndGuardsItsRequests)
{
    // No bot of this name is stored yet, so no dialog request is made.
    await(home->accountCallbacks.openBusinessSetup(QStringLiteral("bot-x")));
    EXPECT_TRUE(setups.isEmpty());
    world.addBot(QStringLiteral("bot-a"));
    await(home->accountCallbacks.openBusinessSetup(QStringLiteral("bot-a")));
    ASSERT_EQ(setups.size(), 1);
    // This copy is used to the end of the test, across the account change, so its guard has to
    // notice the change by itself.
    const BusinessSetupRequest setup = setups.first();
    EXPECT_EQ(setup.botName, QStringLiteral("bot-a"));
    EXPECT_TRUE(setup.isCurrent());

    server.reply("GET", "/v1/connectors", ScriptedReply::json(200, R"({"connectors":[]})"));
    const Json listed = await(setup.request(QStringLiteral("GET"), QStringLiteral("/v1/connectors"),
                                            std::nullopt, std::nullopt));
    EXPECT_TRUE(listed.contains("connectors"));
    // A path outside business setup is refused by the gateway, unchanged.
    EXPECT_EQ(accountFailureOf(setup.request(QStringLiteral("GET"), QStringLiteral("/v1/runs"),
                                             std::nullopt, std::nullopt)),
              QStringLiteral("Invalid business setup request."));

    // The account changed while the reply was on its way.
    switchUserDuring("GET", "/v1/connectors", ScriptedReply::json(200, R"({"connectors":[]})"));
    // The server does answer with 200, but the user was switched in the meantime, so the caller
    // gets a failure instead of the reply.
    EXPECT_EQ(
        accountFailureOf(setup.request(QStringLiteral("GET"), QStringLiteral("/v1/connectors"),
                                       std::nullopt, std::nullopt)),
        QStringLiteral("Your account changed."));
    // From then on nothing is sent.
    server.clearRequests();
    // The message differs from the one above because the account is already stale before sending.
    // The request log was just cleared, so the empty list below shows that this call never reached
    // the server.
    EXPECT_EQ(
        accountFailureOf(setup.request(QStringLiteral("GET"), QStringLiteral("/v1/connectors"),
                                       std::nullopt, std::nullopt)),
        QStringLiteral("Business setup is unavailable."));
    EXPECT_TRUE(server.requestsTo("GET", "/v1/connectors").isEmpty());
    EXPECT_FALSE(setup.isCurrent());
}

TEST(BusinessSetupDialogSizeTest, Is850WideAnd85PercentOfTheWindowHigh)
{
    // The height follows the window, 800 x 0.85 = 680 and 1000 x 0.85 = 850, while the width is
    // the same for both.
    EXPECT_EQ(businessSetupDialogSize(QSize(1280, 800)), QSize(850, 680));
    EXPECT_EQ(businessSetupDialogSize(QSize(1920, 1000)), QSize(850, 850));
}

} // namespace
} // namespace orvo::test
