/*
 * Drives SavedSkillsDialog through listing, reading and deleting skills, with all three requests
 * scripted. Each read or deletion passes through a small coroutine that notes its ids before it
 * plays the script, so tests can check both what was asked and how the dialog reacted. Tests fill
 * the scripts first, call open(), act on visible widgets, then call settle() to let the request
 * finish and replaced widgets go. The shared registry lets a test end the session while a request
 * is still pending.
 */
#include "ui/chat/details/saved_skills_dialog.h"

#include "details_fakes.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "support/test_bots.h"
#include "ui/chat/details/details_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test::details {
namespace {

// The arguments of one read or delete request, kept in call order.
struct SkillCall {
    QString botId;
    QString skillId;
};

// The ids are taken by value because a coroutine keeps its parameters across suspension, while
// references could outlive what they refer to. The call is noted before the script runs, so it
// counts even when the answer is held or fails.
QCoro::Task<TeachingSkill> readThrough(Scripted<TeachingSkill> *script, QList<SkillCall> *calls,
                                       QString botId, QString skillId)
{
    calls->append({botId, skillId});
    co_return co_await answer(script);
}

// Works like readThrough but has no result to pass on; a scripted failure travels out through the
// awaited call.
QCoro::Task<> deleteThrough(Scripted<bool> *script, QList<SkillCall> *calls, QString botId,
                            QString skillId)
{
    calls->append({botId, skillId});
    co_await answerVoid(script);
}

class SavedSkillsDialogTest : public ::testing::Test {
protected:
    // The list script must be filled before this is called and must not be held, since the closing
    // settle() waits for the first load to finish.
    void open()
    {
        window.resize(900, 700);
        window.show();
        removed.value = true;
        SavedSkillsInputs inputs;
        inputs.bot = namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
        inputs.loadSkills = [this](QString) { return answer(&listed); };
        inputs.readSkill = [this](QString bot, QString id) {
            return readThrough(&read, &reads, bot, id);
        };
        inputs.deleteSkill = [this](QString bot, QString id) {
            return deleteThrough(&removed, &deletes, bot, id);
        };
        inputs.registry = registry;
        inputs.closeRoute = [this] { ++routesClosed; };
        // The window is the parent and owns the panel, so the fixture keeps a plain pointer and
        // never deletes it.
        panel = new SavedSkillsDialog(std::move(inputs), &window);
        panel->resize(440, 600);
        panel->show();
        settle();
    }
    // Waits for the request first and runs the frame steps second, because the answer is what
    // causes rows to be rebuilt and old ones to be queued for deletion. It would not finish
    // normally while a gate is held; tests use afterFrame() there.
    void settle()
    {
        ASSERT_TRUE(processEventsUntil([&] { return !panel->isLoading(); }));
        afterFrame();
    }
    // Finds visible widgets only, so a hidden leftover from a rebuild is not mistaken for the
    // current row.
    template <typename W = QWidget> W *shown(const QString &key) const
    {
        return visibleChild<W>(panel, key);
    }

    QWidget window;
    Scripted<QList<TeachingSkill>> listed;
    Scripted<TeachingSkill> read;
    Scripted<bool> removed;
    QList<SkillCall> reads;
    QList<SkillCall> deletes;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    // Counts how often the dialog asked for its route to be closed.
    int routesClosed = 0;
    SavedSkillsDialog *panel = nullptr;
};

TEST_F(SavedSkillsDialogTest, EmptyListOffersRefresh)
{
    listed.value = QList<TeachingSkill>{};
    open();
    ASSERT_TRUE(shown<QLabel>(QStringLiteral("skills-empty")));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("skills-empty"))->text(),
              QStringLiteral("No saved skills yet."));
    ASSERT_TRUE(shown<QPushButton>(QStringLiteral("skills-refresh")));
    // The script is read when the request runs, so the new list has to be in place before the
    // click.
    listed.value = QList<TeachingSkill>{skill(1)};
    shown<QPushButton>(QStringLiteral("skills-refresh"))->click();
    settle();
    EXPECT_EQ(listed.calls, 2);
    EXPECT_TRUE(shown(QStringLiteral("skill-row-") + uuid(201)));
}

TEST_F(SavedSkillsDialogTest, RowsAndTheDetailOfOneSkill)
{
    // The read answer differs from the list entry on purpose: the list says one step and the
    // detail brings two, without instructions.
    TeachingSkill full = skill(1, 2);
    full.instructions.clear();
    // Twelve events go in so that the detail's limit shows: the label checked below has eight
    // lines.
    full.steps[0].events = events(12, Json{{"type", "pointer.move"}});
    full.steps[0].explanation = QStringLiteral("Open the folder.");
    // This sets an explanation that is present but empty, which is not the same as nullopt.
    full.steps[1].explanation = QString();
    listed.value = QList<TeachingSkill>{skill(1, 1), skill(2, 3)};
    read.value = full;
    open();
    auto *row = shown(QStringLiteral("skill-row-") + uuid(201));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Skill 1, 1 demonstration steps"));
    EXPECT_TRUE(shown<QToolButton>(QStringLiteral("skill-delete-") + uuid(201)));
    EXPECT_EQ(shown<QToolButton>(QStringLiteral("skill-delete-") + uuid(201))->accessibleName(),
              QStringLiteral("Delete Skill 1"));

    // Enter opens the row; while the read runs nothing else can start.
    read.hold();
    // The key event is sent straight to the row, which has to handle Return itself; no mouse click
    // is involved.
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    afterFrame();
    EXPECT_TRUE(panel->isLoading());
    // The second row is checked as well, since one pending read blocks the whole list and not just
    // the row that was opened.
    EXPECT_FALSE(shown(QStringLiteral("skill-row-") + uuid(202))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("skills-refresh"))->isEnabled());
    read.release();
    settle();
    ASSERT_EQ(reads.size(), 1);
    EXPECT_EQ(reads[0].botId, QStringLiteral("nova"));
    EXPECT_EQ(reads[0].skillId, uuid(201));

    // Cleared instructions are replaced by a sentence of their own.
    EXPECT_EQ(shown<QLabel>(QStringLiteral("skill-instructions"))->text(),
              QStringLiteral("No additional instructions."));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("skill-step-events-1"))->text().split('\n').size(), 8);
    // Refresh belongs to the list view and disappears while a skill's detail is shown.
    EXPECT_FALSE(shown(QStringLiteral("skills-refresh")));
    EXPECT_TRUE(shown(QStringLiteral("skill-note")));
    shown<QPushButton>(QStringLiteral("skills-back"))->click();
    afterFrame();
    EXPECT_TRUE(shown(QStringLiteral("skills-list")));
}

TEST_F(SavedSkillsDialogTest, InstructionsOfSpacesShowAsTheyAre)
{
    TeachingSkill spaces = skill(1);
    // Three spaces are not empty, so they must be shown unchanged and not be replaced by the
    // sentence for missing instructions.
    spaces.instructions = QStringLiteral("   ");
    listed.value = QList<TeachingSkill>{spaces};
    read.value = spaces;
    open();
    // The signal is emitted directly because only its effect matters here. The cast relies on the
    // row widget really being a DetailsRow, which is what the dialog builds under this name.
    emit static_cast<DetailsRow *>(shown(QStringLiteral("skill-row-") + uuid(201)))->activated();
    settle();
    EXPECT_EQ(shown<QLabel>(QStringLiteral("skill-instructions"))->text(), QStringLiteral("   "));
}

TEST_F(SavedSkillsDialogTest, DeletionAsksFirst)
{
    listed.value = QList<TeachingSkill>{skill(1), skill(2)};
    read.value = skill(2);
    open();
    shown<QToolButton>(QStringLiteral("skill-delete-") + uuid(201))->click();
    QDialog *question = openDialog(&window, QStringLiteral("skill-delete-dialog"));
    ASSERT_TRUE(question);
    // The question names both the skill and the bot, the latter by its display name Nova and not
    // by its id.
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("skill-delete-text"))->text(),
              QString::fromUtf8("“Skill 1” will be removed from Nova."));
    // After a refusal no request may have been made, which the empty call list proves.
    answerQuestion(&window, QStringLiteral("skill-delete"), false);
    afterFrame();
    EXPECT_TRUE(deletes.isEmpty());

    shown<QToolButton>(QStringLiteral("skill-delete-") + uuid(202))->click();
    answerQuestion(&window, QStringLiteral("skill-delete"), true);
    settle();
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].skillId, uuid(202));
    EXPECT_TRUE(shown(QStringLiteral("skill-row-") + uuid(201)));
    // The scripted list still holds both skills, so a fresh load would bring this row back. Its
    // absence shows that the dialog drops the deleted skill from the list it already has.
    EXPECT_FALSE(shown(QStringLiteral("skill-row-") + uuid(202)));
}

TEST_F(SavedSkillsDialogTest, FailuresShowTheirSentenceAndKeepTheList)
{
    listed.value = QList<TeachingSkill>{skill(1)};
    open();
    // The failure is set after the first load and affects deletion alone, because each request has
    // its own script.
    removed.failure = ControlPlaneException(QStringLiteral("The Orvo server did not confirm "
                                                           "skill deletion."));
    shown<QToolButton>(QStringLiteral("skill-delete-") + uuid(201))->click();
    answerQuestion(&window, QStringLiteral("skill-delete"), true);
    settle();
    EXPECT_EQ(shown<QLabel>(QStringLiteral("skills-error"))->text(),
              QStringLiteral("The Orvo server did not confirm skill deletion."));
    // The row must survive an unconfirmed deletion, as the skill may still exist.
    EXPECT_TRUE(shown(QStringLiteral("skill-row-") + uuid(201)));

    // Each later failure must replace the sentence before it, so three different texts are used in
    // turn.
    read.failure = ControlPlaneException(QStringLiteral("Gone."));
    emit static_cast<DetailsRow *>(shown(QStringLiteral("skill-row-") + uuid(201)))->activated();
    settle();
    EXPECT_EQ(shown<QLabel>(QStringLiteral("skills-error"))->text(), QStringLiteral("Gone."));

    listed.failure = ControlPlaneException(QStringLiteral("Busy."));
    shown<QPushButton>(QStringLiteral("skills-refresh"))->click();
    settle();
    EXPECT_EQ(shown<QLabel>(QStringLiteral("skills-error"))->text(), QStringLiteral("Busy."));
    // A failed refresh leaves the earlier rows in place instead of emptying the list.
    EXPECT_TRUE(shown(QStringLiteral("skill-row-") + uuid(201)));
}

TEST_F(SavedSkillsDialogTest, TheSessionsEndDropsTheAnswerAndClosesTheRoute)
{
    listed.value = QList<TeachingSkill>{skill(1)};
    // The first load is held, so open() cannot be used: its settle() would wait for an answer that
    // is not coming. The dialog is set up by hand with just the inputs this test needs.
    listed.hold();
    window.resize(900, 700);
    window.show();
    SavedSkillsInputs inputs;
    inputs.bot = namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
    inputs.loadSkills = [this](QString) { return answer(&listed); };
    inputs.registry = registry;
    inputs.closeRoute = [this] { ++routesClosed; };
    panel = new SavedSkillsDialog(std::move(inputs), &window);
    panel->show();
    QCoreApplication::processEvents();
    registry->closeAll();
    EXPECT_TRUE(panel->isClosed());
    // Closing happens in two steps. The dialog counts as closed at once, while closeRoute is
    // called only after the frame, so the count is 0 here and 1 below.
    EXPECT_EQ(routesClosed, 0);
    afterFrame();
    EXPECT_EQ(routesClosed, 1);
    listed.release();
    afterFrame();
    // The released answer carries one skill, yet skills() stays unset, because an answer that
    // arrives after the close is ignored.
    EXPECT_FALSE(panel->skills());
}

} // namespace
} // namespace orvo::test::details
