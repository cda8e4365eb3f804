/*
 * Drives a bot's business setup page through choosing a connector, adding monitors and scheduling
 * daily briefings, with a scripted client in place of the server. SetUp() fills a table of replies
 * keyed by method and path, a test overrides entries in it, and openPage() builds the page on top.
 * Clicks and key presses are followed by settle(), which runs the event loop until the page has
 * finished drawing, and then the test looks at widgets, painted rows and the recorded calls.
 * Confirmations are the exception: their dialog is looked up straight after the press that opens
 * it.
 */
#include "page_fixture.h"

#include "core/build_info.h"
#include "core/json.h"
#include "services/store/app_store.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"
#include "ui/account_pages/business_setup_page.h"

#include <QCoro/QCoroSignal>

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace orvo::test {
namespace {

// The reply keys below spell this id out in their paths, so a change here has to be made there
// too, or those requests get the empty default reply.
const QString kBusinessBot = QStringLiteral("support-bot");
const QString kLive = QStringLiteral("1a2b3c4d-0000-4000-8000-000000000001");
const QString kOff = QStringLiteral("1a2b3c4d-0000-4000-8000-000000000002");
const QString kMonitor = QStringLiteral("2b3c4d5e-0000-4000-8000-000000000001");
const QString kSeries = QStringLiteral("3c4d5e6f-0000-4000-8000-000000000001");

// Everything but the id, the label and the two flags is fixed. A disabled connector therefore
// still reads connected and ready, and what the page withholds from it comes from the flags.
Json connector(const QString &id, const char *label, bool enabled, bool available)
{
    return Json{{"id", json::fromString(id)},   {"label", label},
                {"slug", "helpdesk"},           {"endpoint", "https://mcp.example.test/dev"},
                {"transport", "http"},          {"auth_required", true},
                {"enabled", enabled},           {"available", available},
                {"tool_count", 4},              {"credential_status", "connected"},
                {"discovery_status", "ready"}};
}

// The interval is in seconds, while the page shows whole minutes.
Json preset(const char *name, const char *tool, int seconds)
{
    return Json{{"name", name},
                {"tool", tool},
                {"arguments", Json::object()},
                {"interval_seconds", seconds},
                {"rule", Json{{"pointer", "/count"}, {"operator", "gt"}, {"value", 0}}}};
}

// Builds an unpaused monitor on the live connector that has no last_at or last_error, which is how
// a monitor without a first check looks. The given fields are laid over it.
Json monitor(const QString &id, Json fields)
{
    Json object{{"id", json::fromString(id)}, {"bot_id", json::fromString(kBusinessBot)},
                {"name", "Urgent queue"},     {"version", 3},
                {"paused", false},            {"connector_id", json::fromString(kLive)},
                {"tool", "get-support-work"}};
    // A field replaces a default of the same name or is added: paused true overwrites false,
    // whereas last_at is new. A null is stored as null and not skipped.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        object[it.key()] = it.value();
    return object;
}

// The time and zone are the same for every series, so tests tell them apart by id, prompt and
// state.
Json series(const QString &id, const char *prompt, const char *state)
{
    return Json{{"id", json::fromString(id)}, {"bot_id", json::fromString(kBusinessBot)},
                {"prompt", prompt},           {"time", "09:00"},
                {"time_zone", "Europe/Berlin"}, {"state", state}};
}

// One request as the page made it, kept in the order of arrival so that tests can check the last
// path, a sent body, or that no POST went out.
struct BusinessCall {
    QString method;
    QString path;
    std::optional<Json> body;
};

class BusinessSetupPageTest : public ::testing::Test {
protected:
    // Sets up one usable connector with a preset, one switched off without presets, and no
    // monitors or series. Tests replace single entries under the same key before the request that
    // should see them.
    void SetUp() override
    {
        ControlPlaneSettings settings{QStringLiteral("https://orvo.example"), {}};
        store = await(AppStore::openForAccount(
            settings, QStringLiteral("0b6f3c1e-2d4a-4f5b-8c6d-7e8f9a0b1c2d")));
        replies[QStringLiteral("GET /v1/connectors")] =
            Json{{"connectors", Json::array({connector(kLive, "Helpdesk dev", true, true),
                                             connector(kOff, "Old CRM", false, false)})}};
        // 599 seconds is one short of ten minutes, so rounding up would show in the texts as 10
        // instead of 9.
        replies[QStringLiteral("GET /v1/connectors/") + kLive + QStringLiteral("/tools")] =
            Json{{"monitor_templates",
                  Json::array({preset("Unassigned urgent cases", "get-support-work", 599)})}};
        replies[QStringLiteral("GET /v1/connectors/") + kOff + QStringLiteral("/tools")] =
            Json{{"monitor_templates", Json::array()}};
        replies[QStringLiteral("GET /v1/computers/support-bot/monitors")] =
            Json{{"enabled", true}, {"monitors", Json::array()}};
        replies[QStringLiteral("GET /v1/computers/support-bot/schedule-series")] =
            Json{{"enabled", true}, {"time_zone", "Europe/Berlin"}, {"series", Json::array()}};
    }
    // Looks up the reply by method, a space and the path, the same form as the keys in SetUp().
    // The call is recorded before any wait, so a held request already counts in calls.
    QCoro::Task<Json> answer(QString method, QString path, std::optional<Json> body)
    {
        calls.append({method, path, body});
        // A held request answers when the test releases it.
        if (holding)
            co_await qCoro(&release, &QTimer::timeout);
        // The lookup comes after the wait, so a held request gets the reply in force at its
        // release. A request without an entry gets an empty object and does not fail.
        co_return replies.value(method + QLatin1Char(' ') + path, Json::object());
    }
    void openPage()
    {
        BusinessSetupPageInputs inputs;
        inputs.botId = kBusinessBot;
        inputs.botName = QStringLiteral("Sam");
        inputs.client = std::make_shared<BusinessSetupClient>(
            [this](QString method, QString path, std::optional<Json> body,
                   std::optional<form::QueryPairs>) { return answer(method, path, body); });
        inputs.isCurrent = [this] { return *current; };
        inputs.store = store;
        inputs.pickTime = [this](QWidget *, QTime) -> QCoro::Task<std::optional<QTime>> {
            return picked(pick);
        };
        page = std::make_unique<BusinessSetupPage>(std::move(inputs));
        page->resize(850, 1400);
        page->show();
        settle();
    }
    static QCoro::Task<std::optional<QTime>> picked(std::optional<QTime> time)
    {
        co_return time;
    }
    // The page drawn as far as its state goes, over as many turns as its parts take.
    void settle()
    {
        // Waits for drawing() and not for busy(), so it also returns while a request is held and
        // the page is still busy.
        processEventsUntil([this] {
            flushPage();
            return !page->drawing();
        });
        flushPage();
    }
    QString text(const QString &key) const
    {
        auto *label = findIn<QLabel>(page.get(), key);
        return label ? label->text() : QString();
    }
    // Returns null for a button that is not on the page. Tests use that to check absence; where
    // they go on to call a method on the result, the button has to be there.
    QAbstractButton *button(const QString &key) const
    {
        return findIn<QAbstractButton>(page.get(), key);
    }
    // Clicks the connector's row in the list of services.
    void choose(const QString &connectorId)
    {
        // The row is painted by a list view and is no widget of its own, so the click goes to the
        // viewport, at the centre of the rectangle that visualRect() gives in viewport
        // coordinates.
        const PaintedRowAt at =
            paintedRowAt(page.get(), QStringLiteral("business-connector-") + connectorId);
        ASSERT_TRUE(at.list);
        ASSERT_TRUE(at.list->isVisible());
        QTest::mouseClick(at.list->viewport(), Qt::LeftButton, {},
                          at.list->visualRect(at.list->model()->index(at.row, 0)).center());
        settle();
    }
    // Whether each connector's row reads as chosen, in the list's order.
    QList<std::optional<bool>> chosen() const
    {
        // A mark is nullopt when the row is not painted, which keeps a missing row apart from one
        // that is present but not chosen.
        QList<std::optional<bool>> marks;
        for (const QString &id : {kLive, kOff}) {
            const std::optional<account_pages::PageRowFace> row =
                paintedRow(page.get(), QStringLiteral("business-connector-") + id);
            marks.append(row ? row->chosen : std::nullopt);
        }
        return marks;
    }
    QDialog *confirmation() { return openDialog(QStringLiteral("business-confirm-dialog")); }
    QString confirmationText(QDialog *dialog)
    {
        return findIn<QLabel>(dialog, QStringLiteral("business-confirm-message"))->text();
    }

    // Declared before the store, so it is set up first and outlives it.
    ScopedAppDirectories dirs;
    std::shared_ptr<AppStore> store;
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    QMap<QString, Json> replies;
    QList<BusinessCall> calls;
    std::optional<QTime> pick;
    // Read when a request arrives: clearing it lets new requests through but does not free those
    // already waiting, which need the timer's timeout.
    bool holding = false;
    QTimer release;
    // Declared last so that it is destroyed before the store, the timer and the tables its
    // callbacks use.
    std::unique_ptr<BusinessSetupPage> page;
};

TEST_F(BusinessSetupPageTest, WithoutConnectorsTheRegistryLineShowsAndNothingCanBeScheduled)
{
    replies[QStringLiteral("GET /v1/connectors")] = Json{{"connectors", Json::array()}};
    openPage();
    // The three lists were read at once.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(text(QStringLiteral("business-title")), QStringLiteral("Sam · Business setup"));
    EXPECT_EQ(text(QStringLiteral("business-no-services")),
              QStringLiteral("No services registered. Ask an administrator to add ") +
                  QString::fromUtf8(build::businessServiceName) +
                  QStringLiteral(" development in the service registry."));
    EXPECT_EQ(text(QStringLiteral("business-missing-tool")),
              QStringLiteral("Choose a connected service with an approved tool for this role "
                             "before scheduling."));
    // Without a chosen connector there is no tool to build a briefing on, so the button is
    // disabled, and the connect button is not on the page at all.
    EXPECT_FALSE(button(QStringLiteral("business-schedule"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("business-connect")));
    // The zone named here comes from the schedule-series reply.
    EXPECT_EQ(text(QStringLiteral("business-time-zone")),
              QStringLiteral("Summaries include source links or record IDs, coverage, urgent "
                             "exceptions and decisions needed. Time zone: Europe/Berlin (follows "
                             "account)."));
}

TEST_F(BusinessSetupPageTest, AConnectorGoneAfterAReloadIsDeselectedWithItsPresets)
{
    openPage();
    choose(kLive);
    ASSERT_TRUE(paintedRow(page.get(), QStringLiteral("business-preset-0")));
    // 599 / 60 is 9 with 59 seconds left over, and the rest is dropped.
    EXPECT_EQ(paintedRow(page.get(), QStringLiteral("business-preset-0"))->subtitle,
              QStringLiteral("Every 9 minutes · get-support-work"));
    EXPECT_TRUE(button(QStringLiteral("business-schedule"))->isEnabled());
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("business-missing-tool")));

    // The reload returns a list without the chosen connector. Its presets and action buttons must
    // go with it, and the choice must not pass to the connector that remains.
    replies[QStringLiteral("GET /v1/connectors")] =
        Json{{"connectors", Json::array({connector(kOff, "Old CRM", false, false)})}};
    button(QStringLiteral("business-refresh"))->click();
    settle();
    EXPECT_FALSE(paintedRow(page.get(), QStringLiteral("business-preset-0")));
    EXPECT_FALSE(button(QStringLiteral("business-connect")));
    EXPECT_FALSE(paintedRow(page.get(), QStringLiteral("business-connector-") + kLive));
    EXPECT_EQ(paintedRow(page.get(), QStringLiteral("business-connector-") + kOff)->chosen,
              std::optional<bool>(false));
}

// The services are one list: Space or Enter on the keyboard's row chooses a connector as a click
// does, and Down then Enter moves the choice to the next one with its presets and actions.
TEST_F(BusinessSetupPageTest, ConnectorsAreChosenFromTheKeyboardOneAtATime)
{
    openPage();
    auto *list =
        findIn<account_pages::PageRowsView>(page.get(), QStringLiteral("business-connectors"));
    ASSERT_TRUE(list);
    EXPECT_EQ(chosen(), (QList<std::optional<bool>>{false, false}));
    // Focused, the list's first row is the keyboard's.
    list->setFocus();
    // The key presses below act on the current row, so the test stops here if focus did not make
    // the first row current.
    ASSERT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Space);
    settle();
    EXPECT_EQ(chosen(), (QList<std::optional<bool>>{true, false}));
    EXPECT_TRUE(paintedRow(page.get(), QStringLiteral("business-preset-0")));
    EXPECT_TRUE(button(QStringLiteral("business-connect"))->isEnabled());

    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Enter);
    settle();
    EXPECT_EQ(chosen(), (QList<std::optional<bool>>{false, true}));
    EXPECT_FALSE(paintedRow(page.get(), QStringLiteral("business-preset-0")));
    // The second connector is disabled: its connect button is drawn but cannot be pressed, and its
    // empty template list leaves no preset row.
    EXPECT_FALSE(button(QStringLiteral("business-connect"))->isEnabled());
    // Choosing a row reads that connector's tools, so the last request names the newly chosen id.
    EXPECT_EQ(calls.last().path,
              QStringLiteral("/v1/connectors/") + kOff + QStringLiteral("/tools"));
}

// Going busy and coming back shows and hides the busy bar in a room kept for it: nothing under it
// moves, so the page is not painted again around it.
TEST_F(BusinessSetupPageTest, TheBusyBarComesAndGoesWithoutMovingThePage)
{
    openPage();
    // Positions are relative to the page, and (-1, -1) stands for a missing widget.
    const auto placeOf = [this](const QString &key) {
        QWidget *widget = findIn(page.get(), key);
        return widget ? widget->mapTo(page.get(), QPoint(0, 0)) : QPoint(-1, -1);
    };
    const QStringList keys = {QStringLiteral("business-role-support"),
                              QStringLiteral("business-connectors"),
                              QStringLiteral("business-time")};
    QList<QPoint> idle;
    for (const QString &key : keys)
        idle.append(placeOf(key));
    // Without this check a widget missing both before and after would compare equal and hide the
    // failure.
    ASSERT_FALSE(idle.contains(QPoint(-1, -1)));
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("business-progress")));

    // From here requests wait in answer(). The timer is prepared but not started, so the page
    // stays busy until the test lets it go; with an interval of 0 it then fires once, on a coming
    // turn of the event loop.
    holding = true;
    release.setSingleShot(true);
    release.setInterval(0);
    button(QStringLiteral("business-refresh"))->click();
    settle();
    ASSERT_TRUE(page->busy());
    auto *bar = findIn<QProgressBar>(page.get(), QStringLiteral("business-progress"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->height(), 0);
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(placeOf(keys[i]), idle[i]) << qPrintable(keys[i]) << " while busy";

    // Cleared before the timer starts: it fires a single time, so a request arriving afterwards
    // with the hold still on would wait for a timeout that does not come.
    holding = false;
    release.start();
    settle();
    ASSERT_FALSE(page->busy());
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("business-progress")));
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(placeOf(keys[i]), idle[i]) << qPrintable(keys[i]) << " after";
}

// The chosen role's chip is drawn filled, the other outlined, so the choice shows.
TEST_F(BusinessSetupPageTest, OnlyTheChosenRoleChipIsFilled)
{
    openPage();
    // Reads the variant property of both chips, support first, so one comparison covers the chosen
    // chip and the other one.
    const auto variants = [this] {
        QStringList drawn;
        for (const char *role : {"support", "operations"})
            drawn.append(button(QStringLiteral("business-role-") + QLatin1String(role))
                             ->property("variant")
                             .toString());
        return drawn;
    };
    // The support role is the one chosen when the page opens.
    EXPECT_EQ(variants(), (QStringList{QStringLiteral("filled"), QStringLiteral("outlined")}));
    button(QStringLiteral("business-role-operations"))->click();
    settle();
    EXPECT_EQ(variants(), (QStringList{QStringLiteral("outlined"), QStringLiteral("filled")}));
    EXPECT_TRUE(button(QStringLiteral("business-role-operations"))->isChecked());
    EXPECT_FALSE(button(QStringLiteral("business-role-support"))->isChecked());
}

TEST_F(BusinessSetupPageTest, ADisabledConnectorKeepsOnlyDisconnectAndTheWrongRoleLacksItsTool)
{
    // Gives the disabled connector the support tool, so that a disabled schedule button further
    // down is due to the connector being unavailable and not to a missing tool.
    replies[QStringLiteral("GET /v1/connectors/") + kOff + QStringLiteral("/tools")] =
        Json{{"monitor_templates",
              Json::array({preset("Unassigned urgent cases", "get-support-work", 600)})}};
    openPage();
    choose(kOff);
    EXPECT_FALSE(button(QStringLiteral("business-connect"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("business-discover"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("business-disconnect"))->isEnabled());
    ASSERT_TRUE(paintedRow(page.get(), QStringLiteral("business-preset-0")));
    // value(0) yields a default action if the row has none, so the label check fails instead of
    // reading past the end.
    const account_pages::RowAction add =
        paintedRow(page.get(), QStringLiteral("business-preset-0"))->actions.value(0);
    EXPECT_EQ(add.label, QStringLiteral("Add"));
    EXPECT_EQ(add.name, QStringLiteral("Add Unassigned urgent cases"));
    EXPECT_FALSE(add.enabled);
    // Unavailable: no briefing, although the tool is there.
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("business-missing-tool")));
    EXPECT_FALSE(button(QStringLiteral("business-schedule"))->isEnabled());

    choose(kLive);
    EXPECT_TRUE(button(QStringLiteral("business-schedule"))->isEnabled());
    // The live connector offers get-support-work, which serves the support role. Under operations
    // the same connector counts as lacking its tool, and scheduling is blocked again.
    button(QStringLiteral("business-role-operations"))->click();
    settle();
    EXPECT_TRUE(findIn(page.get(), QStringLiteral("business-missing-tool")));
    EXPECT_FALSE(button(QStringLiteral("business-schedule"))->isEnabled());
}

TEST_F(BusinessSetupPageTest, APresetOf599SecondsReadsNineMinutesInItsConfirmation)
{
    openPage();
    choose(kLive);
    // Action 0 of a preset row is Add. It opens the confirmation and must not create anything by
    // itself.
    pressRowAction(page.get(), QStringLiteral("business-preset-0"), 0);
    QDialog *dialog = confirmation();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(confirmationText(dialog),
              QStringLiteral("Unassigned urgent cases on Sam. Read get-support-work every 9 "
                             "minutes. Alert when the monitored condition changes. Unchanged "
                             "results remain quiet."));
    press(dialog, QStringLiteral("business-confirm-cancel"));
    settle();
    // Cancelling leaves the server untouched: no POST may be among the calls.
    for (const BusinessCall &call : calls)
        EXPECT_NE(call.method, QStringLiteral("POST"));
}

TEST_F(BusinessSetupPageTest, MonitorRowsReadTheirStatusAndCheckTime)
{
    const PinnedLocalZone zone("Asia/Tokyo");
    // The first monitor is paused with an error and a time, the second has neither field, and the
    // third has a negative time and a null error.
    replies[QStringLiteral("GET /v1/computers/support-bot/monitors")] = Json{
        {"enabled", true},
        {"monitors",
         Json::array({monitor(kMonitor, Json{{"paused", true},
                                             {"last_error", "timeout"},
                                             {"last_at", 0}}),
                      monitor(QStringLiteral("2b3c4d5e-0000-4000-8000-000000000002"), Json::object()),
                      monitor(QStringLiteral("2b3c4d5e-0000-4000-8000-000000000003"),
                              Json{{"last_at", -5}, {"last_error", nullptr}})})}};
    openPage();
    // The status line, and the failure hint under it after a failed check.
    const auto monitorLines = [this](const QString &id) {
        const auto face = paintedRow(page.get(), QStringLiteral("business-monitor-") + id);
        // A missing row gives an empty list, which matches none of the expected lines.
        return face ? face->subtitle.split(QLatin1Char('\n')) : QStringList();
    };
    // Paused takes the status line even though the last check failed, and the hint still follows
    // on a second line. Tokyo is nine hours ahead of UTC, so second 0 reads 09:00:00.
    EXPECT_EQ(monitorLines(kMonitor),
              (QStringList{QStringLiteral("Paused · 1970-01-01 09:00:00"),
                           QStringLiteral("Reconnect and discover tools if access changed, then "
                                          "resume. A failed check is not a healthy reading.")}));
    ASSERT_TRUE(paintedRow(page.get(), QStringLiteral("business-monitor-") + kMonitor));
    const QList<account_pages::RowAction> actions =
        paintedRow(page.get(), QStringLiteral("business-monitor-") + kMonitor)->actions;
    ASSERT_EQ(actions.size(), 2);
    // A paused monitor offers Resume as its first action. The accessible name adds the monitor's
    // name, so that equal labels on different rows can be told apart.
    EXPECT_EQ(actions[0].label, QStringLiteral("Resume"));
    EXPECT_EQ(actions[0].name, QStringLiteral("Resume Urgent queue"));
    EXPECT_EQ(actions[1].name, QStringLiteral("Remove Urgent queue"));
    EXPECT_EQ(monitorLines(QStringLiteral("2b3c4d5e-0000-4000-8000-000000000002")),
              QStringList{QStringLiteral("Waiting for first check · Not checked yet")});
    // A negative last_at gives no time, yet the status reads Watching and not Waiting for first
    // check.
    EXPECT_EQ(monitorLines(QStringLiteral("2b3c4d5e-0000-4000-8000-000000000003")),
              QStringList{QStringLiteral("Watching · Not checked yet")});
}

// A check time reads the device's clock in the zone in force, summer time included, to the
// second, up to the latest time a check may carry.
TEST(BusinessSetupCheckTimeTest, ReadsTheDeviceClockInTheZoneInForce)
{
    struct Case {
        const char *zone;
        Json seconds;
        const char *text;
    };
    // 1.5 loses its fraction. 1736856000 is 12:00 UTC in January and 1741950000 is 11:00 UTC in
    // March; New York is five hours behind for the first and four for the second, so both read
    // 07:00:00. 8640000000000 is the last second accepted, and one more reads as not checked.
    const Case cases[] = {
        {"Asia/Tokyo", 0, "1970-01-01 09:00:00"},
        {"Asia/Tokyo", 1.5, "1970-01-01 09:00:01"},
        {"America/New_York", 1736856000, "2025-01-14 07:00:00"},
        {"America/New_York", 1741950000, "2025-03-14 07:00:00"},
        {"UTC", 8640000000000, "275760-09-13 00:00:00"},
        {"UTC", 8640000000001, "Not checked yet"},
    };
    for (const Case &c : cases) {
        // Lives for one pass of the loop, so every case is read in its own zone.
        const PinnedLocalZone zone(c.zone);
        EXPECT_EQ(BusinessSetupPage::checkedAt(c.seconds), QString::fromUtf8(c.text))
            << c.zone << " " << c.seconds.dump();
    }
}

TEST_F(BusinessSetupPageTest, OnlyDailyBriefingsAreListedAndOnlyLiveOnesCanBeCancelled)
{
    // The first and third series are both active at the same time of day, so it is the prompt that
    // decides which is listed. The second has a briefing prompt but has ended.
    replies[QStringLiteral("GET /v1/computers/support-bot/schedule-series")] = Json{
        {"enabled", true},
        {"time_zone", "Europe/Berlin"},
        {"series",
         Json::array({series(kSeries, "Daily support briefing. Use only…", "active"),
                      series(QStringLiteral("3c4d5e6f-0000-4000-8000-000000000002"),
                             "Daily operations briefing. Use only…", "ended"),
                      series(QStringLiteral("3c4d5e6f-0000-4000-8000-000000000003"),
                             "Water the plants", "active")})}};
    openPage();
    const auto live = paintedRow(page.get(), QStringLiteral("business-briefing-") + kSeries);
    ASSERT_TRUE(live);
    // The title is taken from the kind of briefing and does not repeat the whole prompt.
    EXPECT_EQ(live->title, QStringLiteral("Support briefing"));
    EXPECT_EQ(live->subtitle, QStringLiteral("active · 09:00 Europe/Berlin"));
    ASSERT_EQ(live->actions.size(), 1);
    EXPECT_EQ(live->actions[0].label, QStringLiteral("Cancel"));
    EXPECT_EQ(live->actions[0].name, QStringLiteral("Cancel Support briefing"));
    const auto ended = paintedRow(
        page.get(), QStringLiteral("business-briefing-3c4d5e6f-0000-4000-8000-000000000002"));
    ASSERT_TRUE(ended);
    // An ended briefing stays in the list but has nothing left to cancel.
    EXPECT_TRUE(ended->actions.isEmpty());
    EXPECT_FALSE(paintedRow(
        page.get(), QStringLiteral("business-briefing-3c4d5e6f-0000-4000-8000-000000000003")));
}

TEST_F(BusinessSetupPageTest, TheBriefingIsConfirmedWithItsPromptAndSentWithoutAZone)
{
    openPage();
    choose(kLive);
    // A dismissed picker keeps the time; a picked one replaces it.
    pick.reset();
    button(QStringLiteral("business-time"))->click();
    settle();
    EXPECT_EQ(button(QStringLiteral("business-time"))->text(), QStringLiteral("Time: 09:00"));
    // Single digits are padded, so 7:05 must read 07:05 on the button.
    pick = QTime(7, 5);
    button(QStringLiteral("business-time"))->click();
    settle();
    EXPECT_EQ(button(QStringLiteral("business-time"))->text(), QStringLiteral("Time: 07:05"));
    // Back to 09:00, the time that the confirmation and the sent body are checked for below.
    pick = QTime(9, 0);
    button(QStringLiteral("business-time"))->click();
    settle();

    button(QStringLiteral("business-schedule"))->click();
    QDialog *dialog = confirmation();
    ASSERT_TRUE(dialog);
    // The expected prompt is built from the role and the connector's id, label and tool, so the
    // test fails if the page passes different values.
    const QString prompt =
        businessBriefingPrompt(QStringLiteral("support"), kLive, QStringLiteral("Helpdesk dev"),
                               QStringLiteral("get-support-work"));
    EXPECT_EQ(confirmationText(dialog),
              QStringLiteral("Every day at 09:00 in Europe/Berlin. This creates model work and "
                             "uses your provider allowance. Results appear in this bot’s chat.\n\n") +
                  prompt);
    // Added before OK is pressed, because the reply is looked up when the POST arrives; without it
    // the page would get an empty object.
    replies[QStringLiteral("POST /v1/computers/support-bot/schedule-series")] =
        Json{{"series", series(kSeries, prompt.toUtf8().constData(), "active")}};
    press(dialog, QStringLiteral("business-confirm-ok"));
    settle();
    const auto sent = std::find_if(calls.cbegin(), calls.cend(),
                                   [](const BusinessCall &call) { return call.method == u"POST"; });
    // sent is dereferenced next, so a missing POST has to end the test here.
    ASSERT_NE(sent, calls.cend());
    // The body holds prompt, repeat and time and nothing else. The zone appears in the
    // confirmation but is not sent.
    EXPECT_EQ(json::dumpCompact(*sent->body),
              json::dumpCompact(Json{{"prompt", json::fromString(prompt)},
                                     {"repeat", Json{{"pattern", "daily"}}},
                                     {"time", "09:00"}}));
    EXPECT_EQ(text(QStringLiteral("business-notice")),
              QStringLiteral("Daily briefing configured. Manage it below or in Scheduled tasks."));
}

TEST_F(BusinessSetupPageTest, TheBotRemovedWhileAConfirmationIsOpenClosesItAndSaysSo)
{
    openPage();
    choose(kLive);
    button(QStringLiteral("business-disconnect"))->click();
    ASSERT_TRUE(confirmation());
    *current = false;
    // The guard is already false when the signal goes out. Clearing the flag notifies nobody, so
    // it is this signal that makes the page look again and close the dialog.
    emit store->changed();
    settle();
    EXPECT_FALSE(anyDialogOpen(QStringLiteral("business-confirm-dialog")));
    EXPECT_EQ(text(QStringLiteral("business-changed")),
              QStringLiteral("Your account or bot changed. Go back and reopen settings."));
    // The title no longer names the bot: "Sam · " is gone from it.
    EXPECT_EQ(text(QStringLiteral("business-title")), QStringLiteral("Business setup"));
}

} // namespace
} // namespace orvo::test
