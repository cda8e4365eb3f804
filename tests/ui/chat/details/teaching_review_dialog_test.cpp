/*
 * Exercises the dialog in which a recorded demonstration is explained, trimmed of steps and saved
 * as a skill. The fixture's request functions note their arguments and then play a script, one
 * shared by explanation changes and removals and another for saving. The dialog's result is
 * awaited by a detached coroutine that writes to the fixture, so every test has to let the dialog
 * close and that coroutine finish before the fixture goes; TearDown sees to it. Tests set the
 * scripts, call open(), act on widgets by name and then settle.
 */
#include "ui/chat/details/teaching_review_dialog.h"

#include "details_fakes.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/design/theme.h"
#include "ui/home/home_tasks.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test::details {
namespace {

// What the dialog asked for, by kind of request and in call order. It is not cleared by open(), so
// a test that opens several reviews sees all their calls.
struct ReviewCalls {
    // Step id and new text; nullopt as the text means that the explanation is to be removed.
    QList<QPair<QString, std::optional<QString>>> explanations;
    QStringList removals;
    // Name first, then instructions.
    QList<QPair<QString, QString>> saves;
};

// The parameters are copies that live in the coroutine, so they stay valid while the answer is
// held. Noting them comes first, so a refused or pending request is counted as well.
QCoro::Task<TeachingSession> explainThrough(Scripted<TeachingSession> *script, ReviewCalls *calls,
                                            QString stepId, std::optional<QString> explanation)
{
    calls->explanations.append({stepId, explanation});
    co_return co_await answer(script);
}

QCoro::Task<TeachingSession> removeThrough(Scripted<TeachingSession> *script, ReviewCalls *calls,
                                           QString stepId)
{
    calls->removals.append(stepId);
    co_return co_await answer(script);
}

// Notes the values as the dialog sends them, after its own trimming, which lets tests check that
// trimming.
QCoro::Task<TeachingSkill> saveThrough(Scripted<TeachingSkill> *script, ReviewCalls *calls,
                                       QString name, QString instructions)
{
    calls->saves.append({name, instructions});
    co_return co_await answer(script);
}

// Fills the outer optional once the review has ended, whatever its result. The inner one then
// tells the cases apart: a skill if one was saved, nullopt if the review closed without saving.
// The pointer must stay valid until then.
QCoro::Task<> keepOutcome(QCoro::Task<std::optional<TeachingSkill>> result,
                          std::optional<std::optional<TeachingSkill>> *outcome)
{
    outcome->emplace(co_await std::move(result));
}

class TeachingReviewDialogTest : public ::testing::Test {
protected:
    // The review's answer reaches its waiter after the event that closed it: it lands here while
    // the fixture lives.
    void TearDown() override
    {
        // A test may have closed the dialog already, in which case the pointer is null and only
        // the remaining events are run.
        if (dialog)
            dialog->reject();
        afterFrame();
    }
    // May be called several times in one test, but the previous review should be rejected first,
    // since the fixture follows only the newest dialog.
    void open(TeachingSession reviewed)
    {
        window.resize(1000, 800);
        window.show();
        TeachingReviewInputs inputs;
        inputs.session = std::move(reviewed);
        inputs.updateExplanation = [this](QString step, std::optional<QString> text) {
            return explainThrough(&changed, &calls, step, text);
        };
        inputs.removeStep = [this](QString step) { return removeThrough(&changed, &calls, step); };
        inputs.saveSkill = [this](QString name, QString instructions) {
            return saveThrough(&saved, &calls, name, instructions);
        };
        inputs.registry = registry;
        dialog = new TeachingReviewDialog(std::move(inputs), &window);
        // The dialog deletes itself after closing, which is why the fixture holds it in a
        // QPointer.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Cleared before the new wait begins, so a result left by an earlier review cannot pass
        // for this one's.
        outcome.reset();
        // The wait is started before the dialog opens, so that even an immediate close is
        // recorded. Detaching lets it run on by itself while the test continues.
        home_tasks::detach(keepOutcome(dialog->result(), &outcome), "awaiting a review");
        // QDialog::open() returns at once, unlike exec(), so the test can go on to press the
        // dialog's buttons.
        dialog->open();
        QCoreApplication::processEvents();
    }
    // Gives null when the dialog has been deleted, because visibleChild() accepts a null root.
    template <typename W = QWidget> W *key(const QString &name) const
    {
        return visibleChild<W>(dialog.data(), name);
    }
    bool shown(const QString &name) const { return key(name) != nullptr; }
    QPushButton *save() const { return key<QPushButton>(QStringLiteral("teaching-review-save")); }
    // Takes the step's number as built by session(), so explanation(2) looks for the field of
    // uuid(102). It gives null once that step has been removed.
    QPlainTextEdit *explanation(int step) const
    {
        return key<QPlainTextEdit>(QStringLiteral("teaching-review-explanation-") +
                                   uuid(100 + step));
    }
    void settle()
    {
        // A deleted dialog counts as settled, since a successful save closes it and leaves nothing
        // to ask.
        ASSERT_TRUE(processEventsUntil([&] { return !dialog || !dialog->isBusy(); }));
        afterFrame();
    }

    // Before the window, which outlives it: closing the review at the end still writes here.
    std::optional<std::optional<TeachingSkill>> outcome; // set once the review has closed
    QWidget window;
    // Turns null by itself when the dialog is deleted, so checks after a close need to test it
    // first.
    QPointer<TeachingReviewDialog> dialog;
    Scripted<TeachingSession> changed;
    Scripted<TeachingSkill> saved;
    ReviewCalls calls;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
};

TEST_F(TeachingReviewDialogTest, WhatCannotBeSavedSaysWhy)
{
    TeachingSession overflowed = session(2);
    // The session has two steps and would otherwise be fit to save, so the overflow alone must be
    // what disables the button.
    overflowed.captureOverflow = true;
    open(overflowed);
    EXPECT_TRUE(shown(QStringLiteral("teaching-review-overflow")));
    EXPECT_EQ(key<QLabel>(QStringLiteral("teaching-review-overflow"))->text(),
              QStringLiteral("Input capture overflowed. This demonstration is incomplete and "
                             "cannot be saved as a skill."));
    EXPECT_FALSE(save()->isEnabled());
    // Closed before the second review opens, because open() overwrites the only pointer to this
    // one.
    dialog->reject();

    open(session(0));
    EXPECT_TRUE(shown(QStringLiteral("teaching-review-no-steps")));
    EXPECT_FALSE(save()->isEnabled());
}

TEST_F(TeachingReviewDialogTest, AStepShowsItsFirstTwelveEvents)
{
    TeachingSession reviewed = session(1);
    // Twenty equal events, of which the label below must show twelve lines.
    reviewed.steps[0].events =
        events(20, Json{{"type", "key"}, {"pressed", true}, {"key", "Enter"}});
    open(reviewed);
    const QString lines =
        key<QLabel>(QStringLiteral("teaching-review-events-") + uuid(101))->text();
    EXPECT_EQ(lines.split('\n').size(), 12);
    // The line break in the expected start shows that each event has a line of its own.
    EXPECT_TRUE(lines.startsWith(QStringLiteral("Pressed Enter\n")));
    EXPECT_EQ(
        key<QToolButton>(QStringLiteral("teaching-review-remove-") + uuid(101))->accessibleName(),
        QStringLiteral("Remove step 1"));
}

TEST_F(TeachingReviewDialogTest, ABlankNameIsRefusedWithoutARequest)
{
    open(session(1));
    // Three spaces count as no name, so the dialog has to answer by itself; the empty list of
    // saves shows that nothing was sent.
    key<QLineEdit>(QStringLiteral("teaching-review-name"))->setText(QStringLiteral("   "));
    save()->click();
    afterFrame();
    EXPECT_EQ(dialog->error(), QStringLiteral("Enter a name for this skill."));
    EXPECT_TRUE(calls.saves.isEmpty());
}

TEST_F(TeachingReviewDialogTest, ExplanationsAreTrimmedAndOtherStepsKeepWhatWasTyped)
{
    open(session(2));
    // Blank text is trimmed to nothing and must be sent as nullopt, not as an empty string.
    explanation(1)->setPlainText(QStringLiteral("   "));
    explanation(2)->setPlainText(QStringLiteral("Typed, not saved"));
    TeachingSession answered = session(2);
    answered.steps[0].explanation = std::nullopt;
    // The answer brings its own text for the second step, to prove that it does not overwrite what
    // was typed there but not yet saved.
    answered.steps[1].explanation = QStringLiteral("From the server");
    changed.value = answered;
    changed.hold();
    key<QToolButton>(QStringLiteral("teaching-review-explain-") + uuid(101))->click();
    // Only one round of events, because settle() would wait for the held change to finish.
    QCoreApplication::processEvents();
    // While a change runs.
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(key<QPushButton>(QStringLiteral("teaching-review-close"))->isEnabled());
    // The button of the second step is checked although the change concerns the first: one running
    // change blocks the whole dialog.
    EXPECT_FALSE(
        key<QToolButton>(QStringLiteral("teaching-review-remove-") + uuid(102))->isEnabled());
    // The button shows this label during any change, here an explanation, and gets its usual text
    // back afterwards.
    EXPECT_EQ(save()->text(), QString::fromUtf8("Saving…"));
    changed.release();
    settle();
    ASSERT_EQ(calls.explanations.size(), 1);
    EXPECT_EQ(calls.explanations[0].first, uuid(101));
    EXPECT_EQ(calls.explanations[0].second, std::nullopt);
    EXPECT_EQ(explanation(2)->toPlainText(), QStringLiteral("Typed, not saved"));
    EXPECT_EQ(save()->text(), QStringLiteral("Save skill"));
}

TEST_F(TeachingReviewDialogTest, RemovingAStepAsksAndFollowsTheServer)
{
    open(session(2));
    key<QToolButton>(QStringLiteral("teaching-review-remove-") + uuid(101))->click();
    QDialog *question = openDialog(&window, QStringLiteral("teaching-step-remove-dialog"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("teaching-step-remove-text"))->text(),
              QStringLiteral("It will be removed from this demonstration."));
    // A refused question must not send a request, so the list of removals stays empty and the step
    // can be removed again below.
    answerQuestion(&window, QStringLiteral("teaching-step-remove"), false);
    EXPECT_TRUE(calls.removals.isEmpty());

    // Built as the server would answer: both steps, then the first one taken out. The dialog
    // adopts the session it is given, so its size falls from 2 to 1.
    TeachingSession answered = session(2);
    answered.steps.removeFirst();
    changed.value = answered;
    key<QToolButton>(QStringLiteral("teaching-review-remove-") + uuid(101))->click();
    answerQuestion(&window, QStringLiteral("teaching-step-remove"), true);
    settle();
    EXPECT_EQ(calls.removals, QStringList{uuid(101)});
    EXPECT_EQ(dialog->session().steps.size(), 1);
    // The field of uuid(101) has gone along with its step.
    EXPECT_FALSE(explanation(1));
}

TEST_F(TeachingReviewDialogTest, SaveOutcomes)
{
    // One failed save: what the server does, whether the dialog must treat the result as unknown,
    // and the sentence it must show.
    struct Case {
        const char *name;
        std::optional<ControlPlaneException> failure;
        QString otherBot; // the answer's bot when it answers
        bool unknown;
        const char *error;
    };
    // What matters is whether the save may have taken effect. A 409 is a definite refusal. A 503,
    // a 302 and a failure without a status leave it open, and so does a successful answer whose
    // skill belongs to atlas instead of nova; that one has no server message and gets a sentence
    // of its own.
    const Case cases[] = {
        {"refused",
         ControlPlaneException(QStringLiteral("A skill of that name exists."), 409),
         {},
         false,
         "A skill of that name exists."},
        {"server error",
         ControlPlaneException(QStringLiteral("Try later."), 503),
         {},
         true,
         "Try later."},
        {"a redirect", ControlPlaneException(QStringLiteral("Moved."), 302), {}, true, "Moved."},
        {"no status", ControlPlaneException(QStringLiteral("Timed out.")), {}, true, "Timed out."},
        {"another bot's skill", std::nullopt, QStringLiteral("atlas"), true,
         "Could not confirm this change. Check the server and try again."},
    };
    for (const Case &c : cases) {
        // Copying the optional also clears the failure of the case before, which the last case
        // needs in order to be answered at all.
        saved.failure = c.failure;
        // Filled in every case, though a stored failure is thrown before the value is read; only
        // the last case returns it.
        saved.value = skill(1, 1, c.otherBot.isEmpty() ? QStringLiteral("nova") : c.otherBot);
        open(session(1));
        key<QLineEdit>(QStringLiteral("teaching-review-name"))
            ->setText(QStringLiteral(" Invoices "));
        save()->click();
        settle();
        // A failed save has to leave the dialog open, and the checks below depend on it.
        ASSERT_TRUE(dialog) << c.name;
        EXPECT_EQ(dialog->error(), QString::fromUtf8(c.error)) << c.name;
        EXPECT_EQ(dialog->saveResultUnknown(), c.unknown) << c.name;
        // After a definite refusal the user can change the name and save again. After an unknown
        // result the button stays off, so the same save cannot be sent twice from this dialog.
        EXPECT_EQ(save()->isEnabled(), !c.unknown) << c.name;
        EXPECT_EQ(shown(QStringLiteral("teaching-review-unknown")), c.unknown) << c.name;
        // The spaces around the name have been trimmed. The newest entry is taken because the
        // saves of all cases add up in one list.
        EXPECT_EQ(calls.saves.last().first, QStringLiteral("Invoices"));
        dialog->reject();
        afterFrame();
    }

    // The last case left no failure, but it did leave a skill of another bot, so both parts of the
    // script are set afresh for the successful save.
    saved.failure.reset();
    saved.value = skill(1);
    open(session(1));
    key<QLineEdit>(QStringLiteral("teaching-review-name"))->setText(QStringLiteral("Invoices"));
    save()->click();
    // Waits for the result itself and not for the dialog, as the result reaches its waiter only
    // after the event that closed the dialog.
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    // The outer optional is known to be set; this checks the inner one before its id is read.
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->id, uuid(201));
}

TEST_F(TeachingReviewDialogTest, TheSessionsEndClosesItAfterTheFrame)
{
    open(session(1));
    changed.value = session(1);
    // Leaves a change under way, so the session ends while the dialog is busy.
    changed.hold();
    key<QToolButton>(QStringLiteral("teaching-review-explain-") + uuid(101))->click();
    registry->closeAll();
    // Closing is immediate for the dialog's logic but not for its window: it refuses further work
    // now and disappears after the frame.
    EXPECT_TRUE(dialog->isClosed());
    EXPECT_TRUE(dialog->isVisible());
    afterFrame();
    EXPECT_FALSE(dialog && dialog->isVisible());
    ASSERT_TRUE(outcome.has_value());
    // The outer value is set and the inner one empty, which means that the review ended without a
    // skill.
    EXPECT_EQ(*outcome, std::nullopt);
    // The late answer must do no harm to a closed dialog, and releasing it here lets the waiting
    // coroutine finish while the fixture still exists.
    changed.release();
    afterFrame();
}

TEST_F(TeachingReviewDialogTest, LargeAndOddSessionsOpen)
{
    // With 200 steps the last one has uuid(300), which is the id looked up below.
    TeachingSession large = session(200);
    // Four events with null, array or object where text is expected, and one long text. Each must
    // still give exactly one line, so the label has four.
    const Json odd = Json::array({Json{{"type", nullptr}}, Json{{"text", Json::array()}},
                                  Json{{"type", "key"}, {"key", Json::object()}},
                                  Json{{"type", "text"}, {"text", std::string(5000, 'y')}}});
    for (TeachingStep &step : large.steps)
        step.events = std::make_shared<const Json>(odd);
    open(large);
    EXPECT_EQ(key<QLabel>(QStringLiteral("teaching-review-events-") + uuid(300))
                  ->text()
                  .split('\n')
                  .size(),
              4);
    // Neither the size nor the odd events count against saving; the steps are there and nothing
    // overflowed.
    EXPECT_TRUE(save()->isEnabled());
}

TEST_F(TeachingReviewDialogTest, Picture)
{
    // The theme is set on the whole application, so the picture has the product's own look and not
    // the platform's default style.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    TeachingSession reviewed = session(2);
    reviewed.steps[0].events = std::make_shared<const Json>(
        Json::array({Json{{"type", "pointer.button"}, {"pressed", true}},
                     Json{{"type", "text"}, {"text", "Fabrikam"}},
                     Json{{"type", "key"}, {"pressed", true}, {"key", "Enter"}}}));
    reviewed.steps[0].explanation = QStringLiteral("Open the invoices folder in the shared drive.");
    open(reviewed);
    key<QLineEdit>(QStringLiteral("teaching-review-name"))
        ->setText(QStringLiteral("Find an invoice"));
    // Lets layout and repainting catch up with the new text before the picture is taken.
    afterFrame();
    // The widget is rendered into an image directly, so nothing that covers the window on screen
    // can get into it.
    const QImage image = dialog->grab().toImage();
    EXPECT_FALSE(image.isNull());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // A normal run checks only that an image was made. The file is written when the update
    // variable is exactly 1 and a source directory is given, so ordinary runs leave the source
    // tree untouched.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/teaching-review.png")));
    }
}

} // namespace
} // namespace orvo::test::details
