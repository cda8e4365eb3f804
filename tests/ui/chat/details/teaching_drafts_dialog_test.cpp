/*
 * Checks the list of demonstrations waiting for review and its hand-over to the review dialog. The
 * panel loads session summaries, keeps those in review, reads the full session when a row is
 * activated and opens TeachingReviewDialog if that session still fits. While the review is open
 * the panel counts as loading, and a saved skill makes it load the list again. Three separate
 * scripts stand for listing, reading and saving, so a test can hold or change one step without
 * touching the others.
 */
#include "ui/chat/details/teaching_drafts_dialog.h"

#include "details_fakes.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "support/test_bots.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/teaching_review_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo::test::details {
namespace {

// Uses uuid(n) without an offset, so summary(1) has the same id as session(1) from the shared
// helpers and the two describe one session.
TeachingSessionSummary summary(int n, const QString &state, int steps = 1)
{
    TeachingSessionSummary made;
    made.id = uuid(n);
    made.botId = QStringLiteral("nova");
    made.state = state;
    made.stepCount = steps;
    return made;
}

// Notes which session a save was for. The name and instructions are dropped by the caller's
// lambda, as these tests check only the session.
QCoro::Task<TeachingSkill> draftsSaveThrough(Scripted<TeachingSkill> *script, QStringList *sessions,
                                             QString sessionId)
{
    sessions->append(sessionId);
    co_return co_await answer(script);
}

class TeachingDraftsDialogTest : public ::testing::Test {
protected:
    // The list script has to be filled first and not held, since this returns after the first load
    // has settled.
    void open()
    {
        window.resize(1000, 800);
        window.show();
        TeachingDraftsInputs inputs;
        inputs.bot = namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
        inputs.loadSessions = [this](QString) { return answer(&listed); };
        inputs.readSession = [this](QString) { return answer(&read); };
        inputs.saveSkill = [this](QString sessionId, QString, QString) {
            return draftsSaveThrough(&saved, &savedSessions, sessionId);
        };
        inputs.registry = registry;
        panel = new TeachingDraftsDialog(std::move(inputs), &window);
        panel->resize(440, 500);
        panel->show();
        settle();
    }
    // Must not be used while a review is open, because the panel stays loading until the review
    // ends; it is called again after the save has closed it.
    void settle()
    {
        ASSERT_TRUE(processEventsUntil([&] { return !panel->isLoading(); }));
        afterFrame();
    }
    QWidget *shown(const QString &key) const { return visibleChild(panel, key); }
    // Pumps events until a review dialog is visible, with a limit of 500 so that tests expecting
    // none do not wait for the default time. Gives null when none appeared. The dialog is searched
    // for below the window, which is therefore among its parents.
    TeachingReviewDialog *review() const
    {
        TeachingReviewDialog *found = nullptr;
        processEventsUntil(
            [&] {
                found = window.findChild<TeachingReviewDialog *>();
                return found && found->isVisible();
            },
            500);
        return found && found->isVisible() ? found : nullptr;
    }

    QWidget window;
    Scripted<QList<TeachingSessionSummary>> listed;
    Scripted<TeachingSession> read;
    Scripted<TeachingSkill> saved;
    QStringList savedSessions;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    // Owned by the window through the parent link, so it is not deleted here.
    TeachingDraftsDialog *panel = nullptr;
};

TEST_F(TeachingDraftsDialogTest, OnlySessionsInReviewAreListed)
{
    // Two sessions arrive, but neither is in review, so the list has to look empty.
    listed.value = QList<TeachingSessionSummary>{summary(1, QStringLiteral("recording")),
                                                 summary(2, QStringLiteral("paused"))};
    open();
    ASSERT_TRUE(shown(QStringLiteral("reviews-empty")));
    EXPECT_EQ(static_cast<QLabel *>(shown(QStringLiteral("reviews-empty")))->text(),
              QStringLiteral("No teaching reviews waiting."));

    listed.value->append(summary(3, QStringLiteral("review")));
    static_cast<QPushButton *>(shown(QStringLiteral("reviews-refresh")))->click();
    settle();
    // The answer now has three sessions and one of them is in review. The count is taken from the
    // panel's own data, which shows that the others are filtered out there and not merely hidden.
    EXPECT_EQ(panel->sessions()->size(), 1);
    QWidget *row = shown(QStringLiteral("review-row-") + uuid(3));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(),
              QString::fromUtf8("Demonstration · 1 steps, Needs review before saving"));
}

TEST_F(TeachingDraftsDialogTest, ASessionThatMovedOnOpensNothing)
{
    listed.value = QList<TeachingSessionSummary>{summary(1, QStringLiteral("review"))};
    open();
    struct Case {
        const char *name;
        TeachingSession answer;
    };
    // The row asks for uuid(1) and this answer carries uuid(9), so it must be taken for a
    // different session.
    TeachingSession other = session(1);
    other.id = uuid(9);
    // Each answer breaks one condition and keeps the other two: the state is no longer review, the
    // id is not the one asked for, or the bot is atlas instead of nova.
    const Case cases[] = {
        {"saved meanwhile", session(1, QStringLiteral("saved"))},
        {"another session", other},
        {"another bot", session(1, QStringLiteral("review"), QStringLiteral("atlas"))},
    };
    for (const Case &c : cases) {
        read.value = c.answer;
        // The same row is activated for each case, which also needs the list to be usable again
        // after the previous refusal.
        emit static_cast<DetailsRow *>(shown(QStringLiteral("review-row-") + uuid(1)))->activated();
        settle();
        EXPECT_FALSE(review()) << c.name;
        // A session that has moved on is not treated as a failure, so no error may be shown
        // either.
        EXPECT_FALSE(panel->error()) << c.name;
    }
}

TEST_F(TeachingDraftsDialogTest, AReviewKeepsTheListDisabledAndASavedSkillReloadsIt)
{
    listed.value = QList<TeachingSessionSummary>{summary(1, QStringLiteral("review"))};
    read.value = session(1);
    saved.value = skill(1);
    open();
    QWidget *row = shown(QStringLiteral("review-row-") + uuid(1));
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    TeachingReviewDialog *dialog = review();
    ASSERT_TRUE(dialog);
    // Runs the frame steps without waiting for loading to end, since the open review keeps the
    // panel loading.
    afterFrame();
    EXPECT_TRUE(panel->isLoading());
    EXPECT_FALSE(shown(QStringLiteral("reviews-refresh"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("review-row-") + uuid(1))->isEnabled());

    // Changed before the save, so the reload that follows finds nothing and the empty text proves
    // that it happened.
    listed.value = QList<TeachingSessionSummary>{};
    // A name is needed, because the review refuses a blank one without sending a request.
    dialog->findChild<QLineEdit *>(QStringLiteral("teaching-review-name"))
        ->setText(QStringLiteral("Invoices"));
    dialog->findChild<QPushButton *>(QStringLiteral("teaching-review-save"))->click();
    settle();
    EXPECT_EQ(savedSessions, QStringList{uuid(1)});
    // The first load and the reload after the save; a third call would mean that the list was
    // loaded needlessly.
    EXPECT_EQ(listed.calls, 2);
    EXPECT_TRUE(shown(QStringLiteral("reviews-empty")));
}

TEST_F(TeachingDraftsDialogTest, AnAnswerAfterTheSessionEndedIsRefused)
{
    listed.value = QList<TeachingSessionSummary>{summary(1, QStringLiteral("review"))};
    read.value = session(1);
    saved.value = skill(1);
    // The save is held so that the session can end while it is still on its way.
    saved.hold();
    open();
    emit static_cast<DetailsRow *>(shown(QStringLiteral("review-row-") + uuid(1)))->activated();
    TeachingReviewDialog *dialog = review();
    ASSERT_TRUE(dialog);
    // Becomes null when the dialog is deleted, so it can be tested after the session's end, when
    // the plain pointer may no longer be valid.
    QPointer<TeachingReviewDialog> watched(dialog);
    dialog->findChild<QLineEdit *>(QStringLiteral("teaching-review-name"))
        ->setText(QStringLiteral("Invoices"));
    dialog->findChild<QPushButton *>(QStringLiteral("teaching-review-save"))->click();
    registry->closeAll();
    afterFrame();
    // Accepts both a deleted dialog and one that still exists but is hidden.
    EXPECT_FALSE(watched && watched->isVisible());
    saved.release();
    afterFrame();
    EXPECT_TRUE(panel->isClosed());
    // The released save did succeed, yet a closed panel must not load the list again, so the count
    // stays at the first load.
    EXPECT_EQ(listed.calls, 1);
}

} // namespace
} // namespace orvo::test::details
