/*
 * Drives the alert settings view with stub loaders and reads its lines back by label object name.
 * Each test hands setInputs a loader coroutine, runs the event loop until the load is over, then
 * compares label texts. The loaders either deliver settings after a timer delay or throw, which
 * covers held values, missing settings, failures and overlapping loads.
 */
#include "ui/account_settings/alert_settings_view.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/async.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace orvo::test {
namespace {

QString alertLineOf(const AlertSettingsView &view, const char *key)
{
    // Labels replaced by the view may still be its children while their deferred deletion is
    // queued. Flushing those deletions first keeps a stale line from being read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QLabel *label : view.findChildren<QLabel *>(QString::fromUtf8(key)))
        return label->text();
    // A label that does not exist reads as an empty string, so the cases can express absence by
    // expecting empty text.
    return {};
}

// The settings are taken by value so that they live in the coroutine frame across the wait,
// whatever happens to the loader that made the call.
QCoro::Task<std::optional<OwnerAlertSettings>> alertsAfter(int millis,
                                                     std::optional<OwnerAlertSettings> settings)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(millis);
    co_await timer;
    co_return settings;
}

QCoro::Task<std::optional<OwnerAlertSettings>> alertsFailing(int status, QString message)
{
    if (status == 0)
        throw std::runtime_error("broken");
    throw ControlPlaneException(message, status);
    // Never reached, but it makes this function a coroutine: the exception then travels through
    // the task and not out of the call itself.
    co_return std::nullopt;
}

TEST(AlertSettingsView, LinesSayWhatTheSettingsHold)
{
    struct Case {
        std::optional<QString> phone;
        std::optional<bool> sms;
        std::optional<bool> pushAvailable;
        std::optional<std::int64_t> devices;
        const char *phoneLine;
        const char *pushLine; // empty: no phone notifications block
        bool smsLine;
    };
    // Only an explicit false for sms brings the unavailable line; an unset value does not. A phone
    // of blanks counts as none, and a known device count shows the push block even when
    // pushAvailable is unset.
    const Case cases[] = {
        {QStringLiteral("+15551230000"), true, true, 0,
         "Alerts are texted to your profile number +15551230000", "Not set up yet", false},
        {std::nullopt, false, std::nullopt, 1,
         "Add a phone number to your profile to get alert texts", "1 phone set up", true},
        {QStringLiteral("+1"), std::nullopt, true, 2,
         "Alerts are texted to your profile number +1", "2 phones set up", false},
        {QStringLiteral("   "), std::nullopt, std::nullopt, std::nullopt,
         "Add a phone number to your profile to get alert texts", "", false},
    };
    for (const Case &c : cases) {
        AlertSettingsView view;
        OwnerAlertSettings settings{c.phone, c.sms, c.pushAvailable, c.devices};
        view.setInputs({[settings] { return alertsAfter(0, settings); }, {}, 0});
        processEventsUntil([&] { return !view.isLoading(); });
        EXPECT_EQ(alertLineOf(view, "alerts-phone"), QString::fromUtf8(c.phoneLine));
        EXPECT_EQ(alertLineOf(view, "alerts-push"), QString::fromUtf8(c.pushLine));
        EXPECT_EQ(!alertLineOf(view, "alerts-sms-unavailable").isEmpty(), c.smsLine);
    }
}

TEST(AlertSettingsView, FailuresAndMissingSettingsHaveTheirOwnLines)
{
    struct Case {
        std::function<QCoro::Task<std::optional<OwnerAlertSettings>>()> load;
        const char *key;
        const char *text;
    };
    const Case cases[] = {
        {[] { return alertsAfter(0, std::nullopt); }, "alerts-unavailable",
         "Update the Orvo server to use alerts"},
        {[] { return alertsFailing(500, QStringLiteral("The server is busy.")); }, "alerts-error",
         "The server is busy."},
        {[] { return alertsFailing(0, {}); }, "alerts-error", "Alert settings could not be loaded."},
    };
    for (const Case &c : cases) {
        AlertSettingsView view;
        view.setInputs({c.load, {}, 0});
        processEventsUntil([&] { return !view.isLoading(); });
        EXPECT_EQ(alertLineOf(view, c.key), QString::fromUtf8(c.text));
    }
}

TEST(AlertSettingsView, OnlyTheNewestOfOverlappingLoadsShows)
{
    AlertSettingsView view;
    OwnerAlertSettings older{QStringLiteral("+1000"), {}, {}, {}};
    OwnerAlertSettings newer{QStringLiteral("+2000"), {}, {}, {}};
    // The older load answers after 300 ms and the newer after 10 ms, so the stale answer arrives
    // last and must not overwrite +2000. The 500 ms wait outlasts both.
    view.setInputs({[older] { return alertsAfter(300, older); }, {}, 1});
    view.setInputs({[newer] { return alertsAfter(10, newer); }, {}, 2});
    QTest::qWait(500);
    EXPECT_FALSE(view.isLoading());
    EXPECT_EQ(alertLineOf(view, "alerts-phone"),
              QStringLiteral("Alerts are texted to your profile number +2000"));
}

} // namespace
} // namespace orvo::test
