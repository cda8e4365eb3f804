/*
 * Checks the result view, both embedded and inside its dialog, from the handed-in status through
 * loading to a result, an error or an ended session. The fixture's inputs() connects a view to a
 * scripted run loader, a recorder of opened files and a session flag, all of which the test can
 * change afterwards. Answers and hold have to be set before the view is built, because no test
 * starts the load itself. Events are then processed so that the coroutines and the widgets catch
 * up, and the outcome is read from child widgets by object name.
 */
#include "ui/activity/activity_result_view.h"

#include "activity_fakes.h"
#include "support/async.h"
#include "ui/activity/activity_parts.h"
#include "ui/activity/activity_result_list.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace orvo {
namespace {

const QString kResultNova = QStringLiteral("nova");
const QString kResultRun = QStringLiteral("5e0c7a3b-2f1d-4b8e-9c6a-7d4e3f2a1b0c");
// Written with capital hex digits so that a change of case on the way to the opener would show.
const QString kResultFile = QStringLiteral("3F2B8C1E-5A4D-4E6F-9B7A-1C2D3E4F5A6B");

struct ActivityResultFixture : ::testing::Test {
    std::shared_ptr<test::ScriptedRuns> runs = std::make_shared<test::ScriptedRuns>();
    std::shared_ptr<QList<ChatAttachmentRef>> opened = std::make_shared<QList<ChatAttachmentRef>>();
    // The view asks for this through a lambda that holds the fixture's pointer, so a change made
    // while a load is waiting is seen when the load ends.
    bool sessionCurrent = true;

    ActivityResultInputs inputs(const QString &status, std::optional<QString> runId, bool embedded)
    {
        ActivityResultInputs in;
        in.bot = test::namedBot(kResultNova, QStringLiteral("Nova"));
        in.title = QStringLiteral("Weekly report");
        in.summary = QStringLiteral("Sum up the week");
        in.status = status;
        in.runId = std::move(runId);
        in.loadRun = test::runLoader(runs);
        in.isSessionCurrent = [this] { return sessionCurrent; };
        in.downloadAttachment = test::attachmentRecorder(opened);
        in.embedded = embedded;
        return in;
    }

    // Expects the pill to exist in the tree, since the found pointer is used directly.
    static QString pillText(QWidget *root)
    {
        return root->findChild<activity::StatusPill *>(QStringLiteral("activity-result-status"))
            ->text();
    }
    static QString labelText(QWidget *root, const char *key)
    {
        const auto *label = root->findChild<QLabel *>(QString::fromUtf8(key));
        // A missing or hidden label gives an empty string, so text left in a hidden label can't
        // pass as shown.
        return label && label->isVisibleTo(root) ? label->text() : QString();
    }
};

TEST_F(ActivityResultFixture, AnItemWithoutARunSaysWhyAndLoadsNothing)
{
    // With no run id there is nothing to ask the loader for, so the sentence comes from the status
    // alone and the call list stays empty.
    ActivityResultView view(inputs(QStringLiteral("pending"), std::nullopt, true));
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(pillText(&view), QStringLiteral("Scheduled"));
    EXPECT_EQ(labelText(&view, "activity-result-no-run"),
              QStringLiteral("This scheduled task has not started. There is no result yet."));
    EXPECT_TRUE(runs->calls.isEmpty());
}

TEST_F(ActivityResultFixture, TheHandedStatusShowsUntilTheRunLoadsThenTheRunsOwn)
{
    // Has to be set before the view is made; otherwise the answer would arrive at once and the
    // loading state could not be observed.
    runs->hold = true;
    // One message, one file, and a start and finish that share the call id "t" and so make one
    // step. The handed status is "running" and the run says completed, which lets the pill show
    // which of the two it follows.
    runs->answers.append([] {
        ActivityRunDetails details = test::runDetails(
            kResultRun, kResultNova, AgentRunStatus::completed,
            {test::runEvent(1, "assistant_message", Json{{"content", "All done."}}),
             test::runEvent(2, "assistant_attachment",
                            Json{{"id", kResultFile.toStdString()}, {"filename", "week.pdf"}}),
             test::runEvent(3, "tool_started", Json{{"name", "web_search"}, {"tool_call_id", "t"}}),
             test::runEvent(4, "tool_finished", Json{{"tool_call_id", "t"}})});
        details.truncated = true;
        return details;
    });
    ActivityResultView view(inputs(QStringLiteral("running"), kResultRun, true));
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(pillText(&view), QStringLiteral("Running"));
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("activity-result-loading")));
    runs->release();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents(); // the new rows show after the frame
    EXPECT_EQ(pillText(&view), QStringLiteral("Completed"));
    activity::ActivityResultList *list = view.scrollArea();
    // Three sections with one entry apiece, plus the truncation note, which sits between the
    // Result heading and the first text.
    EXPECT_EQ(list->partKeys(),
              (QStringList{"activity-result-section-result", "activity-result-truncated",
                           "activity-result-text-0", "activity-result-section-files",
                           "activity-result-file-" + kResultFile, "activity-result-section-steps",
                           "activity-result-step-0"}));
    EXPECT_EQ(list->partText(QStringLiteral("activity-result-text-0")),
              QStringLiteral("All done."));
    EXPECT_EQ(list->partText(QStringLiteral("activity-result-truncated")),
              QStringLiteral("Showing the first 5,000 public events from this run."));
    const std::optional<QRect> file =
        list->partRect(QStringLiteral("activity-result-file-") + kResultFile);
    // Stops the test here if the file has no rectangle, as the click below reads it.
    ASSERT_TRUE(file);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, file->center());
    QCoreApplication::processEvents();
    ASSERT_EQ(opened->size(), 1);
    EXPECT_EQ(opened->at(0).id,
              kResultFile); // kept as written; the opener checks and lower-cases it
    EXPECT_EQ(opened->at(0).botId, kResultNova);
    // A single call also shows that neither redrawing nor opening the file loaded the run again.
    EXPECT_EQ(runs->calls, (QList<std::pair<QString, QString>>{{kResultRun, kResultNova}}));
}

TEST_F(ActivityResultFixture, FailuresShowInlineWithRetry)
{
    struct Case {
        std::function<ActivityRunDetails()> answer;
        QString error;
    };
    // The first two answers load without an error but carry a wrong run id or a wrong bot id, and
    // both are refused with the same sentence. A ControlPlaneException has its own message shown,
    // while the text of another exception, "boom" here, is replaced by a general one.
    const QList<Case> cases = {
        {[] {
             return test::runDetails(QStringLiteral("other"), kResultNova,
                                     AgentRunStatus::completed);
         },
         QStringLiteral("The server returned a result for another teammate.")},
        {[] {
             return test::runDetails(kResultRun, QStringLiteral("atlas"),
                                     AgentRunStatus::completed);
         },
         QStringLiteral("The server returned a result for another teammate.")},
        {[]() -> ActivityRunDetails {
             throw ControlPlaneException(
                 QStringLiteral("The server returned invalid task activity."));
         },
         QStringLiteral("The server returned invalid task activity.")},
        {[]() -> ActivityRunDetails { throw std::runtime_error("boom"); },
         QStringLiteral("Could not load this task result.")},
    };
    for (const Case &c : cases) {
        // Assigned rather than appended, so nothing left from the previous case can answer this
        // one.
        runs->answers = {c.answer};
        ActivityResultView view(inputs(QStringLiteral("completed"), kResultRun, true));
        view.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(labelText(&view, "activity-result-error"), c.error);
        // The first load used up its answer, so the retry needs a new one, this time with the ids
        // that were asked for.
        runs->answers = {
            [] { return test::runDetails(kResultRun, kResultNova, AgentRunStatus::completed); }};
        QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("activity-result-retry")),
                          Qt::LeftButton);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // A retry that works has to clear the old error as well as store the details.
        EXPECT_FALSE(view.error());
        EXPECT_TRUE(view.details());
    }
}

TEST_F(ActivityResultFixture, ASessionThatEndsWhileLoadingClosesTheModalFormOnly)
{
    runs->hold = true;
    runs->answers = {
        [] { return test::runDetails(kResultRun, kResultNova, AgentRunStatus::completed); }};
    ActivityResultDialog dialog(inputs(QStringLiteral("completed"), kResultRun, false));
    dialog.open();
    QCoreApplication::processEvents();
    // The flag drops while the answer is still held, so the load started in a current session and
    // ends in an expired one. The answer itself is good, which leaves the session as the reason
    // for dropping it.
    sessionCurrent = false;
    runs->release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.view()->details());
    EXPECT_FALSE(dialog.isVisible());

    // release() turned hold off and the dialog's load took its answer, so both are set again for
    // the embedded view.
    runs->hold = true;
    runs->answers = {
        [] { return test::runDetails(kResultRun, kResultNova, AgentRunStatus::completed); }};
    sessionCurrent = true;
    ActivityResultView pane(inputs(QStringLiteral("completed"), kResultRun, true));
    pane.show();
    QCoreApplication::processEvents();
    sessionCurrent = false;
    runs->release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.details());
    EXPECT_TRUE(pane.isLoading()); // the embedded form does nothing more
}

TEST_F(ActivityResultFixture, TheModalFormHasItsTitleAndCloseControls)
{
    // A pending item without a run needs no scripted answer, which keeps this test to the dialog's
    // frame.
    ActivityResultDialog dialog(inputs(QStringLiteral("pending"), std::nullopt, false));
    dialog.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("activity-result-title"))->text(),
              QStringLiteral("Weekly report"));
    auto *close = dialog.findChild<QPushButton *>(QStringLiteral("activity-result-close"));
    // The accessible name is what a screen reader says for the button, so it is checked apart from
    // the button's look.
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close result"));
    // The modal form's scroll area carries no pane key.
    EXPECT_FALSE(dialog.findChild<QWidget *>(QStringLiteral("activity-result-content")));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
} // namespace orvo
