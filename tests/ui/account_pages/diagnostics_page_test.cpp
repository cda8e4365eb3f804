/*
 * Drives the diagnostics page and the local data page as a user would, by pressing keyed buttons
 * and reading labels back, and checks the result against the stores and the calls each page made.
 * Both fixtures feed their page through an inputs struct of callbacks: requests end in a scripted
 * answer that is also logged, and a shared flag stands behind the page's guard. Tests set up
 * store, clock, reply or failure first, then open the page, act and let the event loop run. Pages
 * work in coroutines and draw themselves again, so a control is looked up anew after each step.
 */
#include "page_fixture.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/file_system.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/diagnostics/diagnostic_store.h"
#include "services/store/chat_recovery_store.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"
#include "ui/account_pages/diagnostics_page.h"
#include "ui/account_pages/local_data_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

namespace orvo::test {
namespace {

const QString kFrame = QStringLiteral("package:orvo/app/services/auth/auth_api.cpp:120");

// An unset body means the request carried none, which is not the same as an empty JSON object.
struct RecordedCall {
    QString method;
    QString path;
    std::optional<Json> body;
};

// Opens a real diagnostic store in a temporary directory, with only the file system, clock and
// network answer under the test's control. Recording is not turned on here; tests that need
// reports call setEnabled(true) before record().
class DiagnosticsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The version given here comes back in each report's heading, so the expected text of the
        // local time test depends on it.
        store = await(DiagnosticStore::open(dirs.path(QStringLiteral("diag")),
                                            QStringLiteral("1.4.0+88"), faulty, clock));
    }
    void record(const QString &type)
    {
        await(store->capture(type, kFrame, QStringLiteral("qt")));
    }
    // Stands in for the server. The arguments are taken by value because a coroutine keeps its own
    // copies of value parameters, while references could outlive what they name.
    QCoro::Task<Json> answer(QString method, QString path, std::optional<Json> body)
    {
        calls.append({method, path, body});
        if (failWith)
            throw ControlPlaneException(*failWith);
        co_return Json(reply); // a copy: the promise takes its value by moving
    }
    // Pages opened in one test share the fixture's store, so a second page shows what carries over
    // through the store and what was held by the first page alone. With storeOpens false the page
    // meets a failing open instead.
    std::unique_ptr<DiagnosticsPage> openPage(bool storeOpens = true)
    {
        DiagnosticsPageInputs inputs;
        // Read through the flag at each call, so a test can withdraw the guard from a page that is
        // already open.
        inputs.isCurrent = [this] { return *current; };
        inputs.request = [this](QString method, QString path, std::optional<Json> body) {
            return answer(method, path, body);
        };
        const auto opened = store;
        // A plain lambda that hands its captures on as arguments. Were it a coroutine itself, its
        // body would reach the captures through the lambda object, which may be gone by the time
        // it resumes.
        inputs.openStore = [opened, storeOpens]() -> QCoro::Task<std::shared_ptr<DiagnosticStore>> {
            return storeOpening(opened, storeOpens);
        };
        auto page = std::make_unique<DiagnosticsPage>(std::move(inputs));
        page->resize(800, 900);
        page->show();
        // Gives the opening of the store and the drawing that follows it turns of the event loop,
        // so callers get a page that has settled.
        flushPage();
        return page;
    }
    static QCoro::Task<std::shared_ptr<DiagnosticStore>>
    storeOpening(std::shared_ptr<DiagnosticStore> store, bool opens)
    {
        // Thrown inside a coroutine, so the error reaches the page when it awaits the task and not
        // at the call itself.
        if (!opens)
            throw StateError(QString::fromUtf8("No directory."));
        co_return store;
    }
    // Needs at least one captured report. The id is the suffix of every control key that belongs
    // to the report.
    QString firstId() const { return json::toQString(store->reports().first().report()["id"]); }
    // Tests open a report this way before they reach for its send or copy button.
    void expand(QWidget *page, const QString &id)
    {
        press(page, QStringLiteral("diagnostic-toggle-") + id);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the store before the
    // clock, file system and directories it was opened with.
    ScopedAppDirectories dirs;
    // Shared with the store, so a test can arm a failure after the store is already open.
    std::shared_ptr<FaultInjectingFileSystem> faulty =
        std::make_shared<FaultInjectingFileSystem>();
    ManualClock clock;
    std::shared_ptr<DiagnosticStore> store;
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    QList<RecordedCall> calls;
    // Read when the request runs, so it must be set before the button is pressed. The empty
    // default confirms nothing.
    Json reply = Json::object();
    std::optional<QString> failWith;
};

TEST_F(DiagnosticsPageTest, RecordingOffWithoutReportsShowsTheSwitchOffAndTheEmptyLine)
{
    auto page = openPage();
    auto *toggle = findIn<QCheckBox>(page.get(), QStringLiteral("diagnostics-recording"));
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Record app errors on this device"));
    EXPECT_TRUE(showsText(page.get(), QStringLiteral("No recorded app errors.")));
    // The privacy paragraph names what is captured and what is not.
    auto *privacy = findIn<QLabel>(page.get(), QStringLiteral("diagnostics-privacy"));
    ASSERT_TRUE(privacy);
    EXPECT_TRUE(privacy->text().contains(QStringLiteral("Qt and the C++ runtime")));
    EXPECT_TRUE(privacy->text().contains(QStringLiteral("native crash reports are separate")));
}

TEST_F(DiagnosticsPageTest, TurningRecordingOffEmptiesTheListAndOnAgainBringsNothingBack)
{
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto page = openPage();
    const QString id = firstId();
    EXPECT_TRUE(findIn(page.get(), QStringLiteral("diagnostic-") + id));

    findIn<QCheckBox>(page.get(), QStringLiteral("diagnostics-recording"))->click();
    // The click only starts the change. Waiting on the store first and flushing afterwards makes
    // sure the page has drawn the new state before it is read.
    processEventsUntil([&] { return !store->enabled(); });
    flushPage();
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("diagnostic-") + id));
    EXPECT_TRUE(showsText(page.get(), QStringLiteral("No recorded app errors.")));

    findIn<QCheckBox>(page.get(), QStringLiteral("diagnostics-recording"))->click();
    processEventsUntil([&] { return store->enabled(); });
    flushPage();
    EXPECT_TRUE(findIn<QCheckBox>(page.get(), QStringLiteral("diagnostics-recording"))->isChecked());
    // Still empty with recording on again: switching off removed the reports and did not merely
    // hide them.
    EXPECT_TRUE(showsText(page.get(), QStringLiteral("No recorded app errors.")));
}

TEST_F(DiagnosticsPageTest, AFailedWriteSpringsTheSwitchBackAndShowsTheFailure)
{
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto page = openPage();
    const QString id = firstId();
    // Armed only now, so the writes of setEnabled() and record() above go through and the failure
    // meets the one the switch causes.
    faulty->failAt(FileOperation::write, 1);
    findIn<QCheckBox>(page.get(), QStringLiteral("diagnostics-recording"))->click();
    // Waits for the error label, since a failed write leaves the store's enabled flag as it was
    // and gives nothing else to wait for.
    processEventsUntil([&] { return findIn(page.get(), QStringLiteral("diagnostics-error")); });
    flushPage();
    EXPECT_TRUE(store->enabled());
    EXPECT_TRUE(findIn<QCheckBox>(page.get(), QStringLiteral("diagnostics-recording"))->isChecked());
    EXPECT_TRUE(findIn(page.get(), QStringLiteral("diagnostic-") + id));
}

TEST_F(DiagnosticsPageTest, AConfirmedSendMarksTheReportSentAndShowsItsReference)
{
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto page = openPage();
    const QString id = firstId();
    expand(page.get(), id);
    // Echoes the report's own id, which the page needs besides "accepted" before it calls the
    // report sent.
    reply = Json{{"accepted", true}, {"id", json::fromString(id)}};
    press(page.get(), QStringLiteral("diagnostic-send-") + id);
    flushPage();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("POST"));
    EXPECT_EQ(calls[0].path, QStringLiteral("/v1/account/diagnostics"));
    ASSERT_TRUE(calls[0].body);
    // The body is the stored report as a whole, with nothing added or left out on the way.
    EXPECT_EQ(*calls[0].body, store->reports().first().report());
    auto *sent = findIn<QPushButton>(page.get(), QStringLiteral("diagnostic-send-") + id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->text(), QStringLiteral("Sent"));
    EXPECT_FALSE(sent->isEnabled());
    auto *message = findIn<QLabel>(page.get(), QStringLiteral("diagnostics-message"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Report sent. Reference: ") + id);
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);

    // A fresh page (the section opened again) offers the send once more.
    page.reset();
    // Both pages share one store, so the sent mark belongs to the page and is not saved with the
    // report.
    auto again = openPage();
    expand(again.get(), id);
    EXPECT_EQ(findIn<QPushButton>(again.get(), QStringLiteral("diagnostic-send-") + id)->text(),
              QStringLiteral("Send report"));
}

TEST_F(DiagnosticsPageTest, AReplyForAnotherReportIsNotConfirmed)
{
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto page = openPage();
    const QString id = firstId();
    expand(page.get(), id);
    // Accepted, but under a different id, so only the comparison of ids can turn this reply down.
    reply = Json{{"accepted", true}, {"id", "00000000-0000-4000-8000-000000000000"}};
    press(page.get(), QStringLiteral("diagnostic-send-") + id);
    flushPage();
    auto *error = findIn<QLabel>(page.get(), QStringLiteral("diagnostics-error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), QStringLiteral("Report submission was not confirmed."));
    auto *send = findIn<QPushButton>(page.get(), QStringLiteral("diagnostic-send-") + id);
    EXPECT_EQ(send->text(), QStringLiteral("Send report"));
    // An unconfirmed send must leave the button usable for another try.
    EXPECT_TRUE(send->isEnabled());
}

TEST_F(DiagnosticsPageTest, DeletingSubmittedReportsAsksFirstAndThenOffersEverySendAgain)
{
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto page = openPage();
    const QString id = firstId();
    expand(page.get(), id);
    reply = Json{{"accepted", true}, {"id", json::fromString(id)}};
    press(page.get(), QStringLiteral("diagnostic-send-") + id);

    // "Cancel" sends nothing.
    press(page.get(), QStringLiteral("diagnostics-delete-submitted"));
    QDialog *dialog = openDialog(QStringLiteral("diagnostics-delete-dialog"));
    ASSERT_TRUE(dialog);
    press(dialog, QStringLiteral("diagnostics-delete-cancel"));
    // The one call is the earlier send.
    EXPECT_EQ(calls.size(), 1);

    press(page.get(), QStringLiteral("diagnostics-delete-submitted"));
    // The second press opens the dialog anew, so it is looked up again; the pointer from the
    // cancelled round may no longer be valid.
    dialog = openDialog(QStringLiteral("diagnostics-delete-dialog"));
    ASSERT_TRUE(dialog);
    // The reply is swapped between the two requests, as a deletion is confirmed by "cleared" and
    // not by an id.
    reply = Json{{"cleared", true}};
    press(dialog, QStringLiteral("diagnostics-delete-confirm"));
    flushPage();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].method, QStringLiteral("DELETE"));
    EXPECT_FALSE(calls[1].body);
    EXPECT_EQ(findIn<QLabel>(page.get(), QStringLiteral("diagnostics-message"))->text(),
              QStringLiteral("Submitted reports deleted."));
    EXPECT_EQ(findIn<QPushButton>(page.get(), QStringLiteral("diagnostic-send-") + id)->text(),
              QStringLiteral("Send report"));
    // Local reports stay.
    EXPECT_EQ(store->reports().size(), 1);
}

TEST_F(DiagnosticsPageTest, AStoreThatCannotOpenStillLetsSubmittedReportsBeDeleted)
{
    auto page = openPage(false);
    EXPECT_TRUE(showsText(page.get(), QStringLiteral(
                                          "Local diagnostics could not be opened. Reopen Orvo "
                                          "and try again.")));
    // The switch is left out altogether, not just disabled, while the clear button stays in place
    // but locked.
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("diagnostics-recording")));
    EXPECT_FALSE(findIn<QPushButton>(page.get(), QStringLiteral("diagnostics-clear"))->isEnabled());
    // Deleting submitted reports goes through the request callback and needs no local store.
    EXPECT_TRUE(findIn<QPushButton>(page.get(), QStringLiteral("diagnostics-delete-submitted"))
                    ->isEnabled());
}

TEST_F(DiagnosticsPageTest, ARecordingTimeShowsInLocalTimeToTheSecond)
{
    // Pinned for the whole test, so the expected text does not depend on the machine's own zone.
    const PinnedLocalZone zone("America/New_York");
    // 2025-03-14 23:59:59.999 UTC.
    clock.setNow(Instant::fromMillis(1'741'996'799'999LL, true));
    // The clock was set first because the report takes its time from it when captured.
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto page = openPage();
    auto *toggle = findIn<QAbstractButton>(page.get(), QStringLiteral("diagnostic-toggle-") +
                                                           firstId());
    ASSERT_TRUE(toggle);
    // New York is four hours behind UTC on this date, so 23:59:59.999 becomes 19:59:59.999. The
    // milliseconds are cut off; rounding would show 20:00:00.
    EXPECT_EQ(toggle->text(), QStringLiteral("QtCriticalMsg\n2025-03-14 19:59:59 · 1.4.0+88"));
}

TEST_F(DiagnosticsPageTest, CopyReportPutsTheIndentedJsonOnTheClipboard)
{
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto page = openPage();
    const QString id = firstId();
    expand(page.get(), id);
    press(page.get(), QStringLiteral("diagnostic-copy-") + id);
    const QString copied = QGuiApplication::clipboard()->text();
    // Fixes the indent at two spaces and the id as the first key, so a change in key order fails
    // here too.
    EXPECT_TRUE(copied.startsWith(QStringLiteral("{\n  \"id\": \"") + id + QStringLiteral("\",")));
    EXPECT_TRUE(copied.contains(QStringLiteral("\"error_type\": \"QtCriticalMsg\"")));
}

TEST_F(DiagnosticsPageTest, WithoutTheGuardThePageIsEmptyAndALateAnswerChangesNothing)
{
    *current = false;
    auto page = openPage();
    EXPECT_TRUE(labelTexts(page.get()).isEmpty());

    *current = true;
    await(store->setEnabled(true));
    record(QStringLiteral("QtCriticalMsg"));
    auto shown = openPage();
    const QString id = firstId();
    expand(shown.get(), id);
    // A reply that would confirm the send, so a missing message can only come from the guard.
    reply = Json{{"accepted", true}, {"id", json::fromString(id)}};
    // The guard turns false while the request runs.
    auto *send = findIn<QPushButton>(shown.get(), QStringLiteral("diagnostic-send-") + id);
    // QAbstractButton emits pressed before clicked, so the flag is already false when handlers of
    // clicked run.
    QObject::connect(send, &QPushButton::pressed, [this] { *current = false; });
    send->click();
    flushPage();
    EXPECT_FALSE(findIn(shown.get(), QStringLiteral("diagnostics-message")));
}

// --- Local data --------------------------------------------------------------------------------

class LocalDataPageTest : public ::testing::Test {
protected:
    // A null store is allowed and stands for one that could not be opened.
    std::unique_ptr<LocalDataPage> openPage(std::shared_ptr<ChatRecoveryStore> store)
    {
        LocalDataPageInputs inputs;
        inputs.recoveryStore = std::move(store);
        inputs.isCurrent = [this] { return *current; };
        inputs.clearDraftsAndSignOut = [this]() { return clearing(); };
        auto page = std::make_unique<LocalDataPage>(std::move(inputs));
        page->resize(800, 700);
        page->show();
        flushPage();
        return page;
    }
    QCoro::Task<> clearing()
    {
        // Counted before the failure check, so a refused attempt counts as well.
        ++clears;
        if (failWith)
            throw StateError(*failWith);
        // Makes this function a coroutine, so the error above travels in the task to whoever
        // awaits it.
        co_return;
    }
    // Runs the whole round from button to dialog to answer. A failed ASSERT here leaves only this
    // helper, and the calling test goes on.
    void confirm(QWidget *page, bool yes)
    {
        press(page, QStringLiteral("local-data-clear"));
        QDialog *dialog = openDialog(QStringLiteral("local-data-clear-dialog"));
        ASSERT_TRUE(dialog);
        press(dialog, yes ? QStringLiteral("local-data-clear-confirm")
                          : QStringLiteral("local-data-clear-cancel"));
        flushPage();
    }

    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    int clears = 0;
    std::optional<QString> failWith;
};

TEST_F(LocalDataPageTest, CountsDraftsAndPendingSendsWithFixedWords)
{
    auto store = ChatRecoveryStore::memory();
    await(store->putDraft(QStringLiteral("chat-1"), Json{{"text", "Hello"}}));
    auto page = openPage(store);
    // The words do not bend with the number: one draft still reads "1 saved drafts".
    EXPECT_EQ(findIn<QLabel>(page.get(), QStringLiteral("local-data-counts"))->text(),
              QStringLiteral("1 saved drafts · 0 pending sends"));
}

TEST_F(LocalDataPageTest, WithoutAStoreTheButtonIsDisabled)
{
    auto page = openPage(nullptr);
    EXPECT_EQ(findIn<QLabel>(page.get(), QStringLiteral("local-data-counts"))->text(),
              QStringLiteral("Saved drafts could not be opened. Reopen Orvo and try again."));
    EXPECT_FALSE(findIn<QPushButton>(page.get(), QStringLiteral("local-data-clear"))->isEnabled());
}

TEST_F(LocalDataPageTest, CancelChangesNothingAndARefusalShowsUnderTheButton)
{
    auto store = ChatRecoveryStore::memory();
    auto page = openPage(store);
    confirm(page.get(), false);
    EXPECT_EQ(clears, 0);
    EXPECT_TRUE(findIn<QPushButton>(page.get(), QStringLiteral("local-data-clear"))->isEnabled());

    // Set after the cancelled round, so the refusal meets only the confirmed one. The page must
    // show this text unchanged.
    failWith = QStringLiteral("Wait for the current send to finish before clearing drafts.");
    confirm(page.get(), true);
    // Exactly one over both rounds, as cancelling never reached the callback.
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(findIn<QLabel>(page.get(), QStringLiteral("local-data-error"))->text(), *failWith);
    auto *button = findIn<QPushButton>(page.get(), QStringLiteral("local-data-clear"));
    // The usual wording and an enabled button show that the page left its busy state after the
    // refusal.
    EXPECT_EQ(button->text(), QStringLiteral("Clear drafts and sign out"));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(LocalDataPageTest, WithoutTheGuardThePageIsEmpty)
{
    *current = false;
    // The store is a working one, so the empty page is due to the guard alone.
    auto page = openPage(ChatRecoveryStore::memory());
    EXPECT_TRUE(labelTexts(page.get()).isEmpty());
}

} // namespace
} // namespace orvo::test
