/*
 * Tests the calendar event editor without any widgets, on a manual clock that drives its 250 ms
 * save delay. Inputs from existing() hold a stored event whose changes go out through onSave,
 * where every save is a coroutine parked until succeed() or fail() ends it. Inputs from fresh()
 * hold a new event, which reports drafts and a final result but saves nothing. The fixture's
 * vectors record what the callbacks received. A typical test edits, advances the clock past the
 * delay, ends the save and then looks at the editor's fields and errors.
 */
#include "ui/widgets/calendar/calendar_event_editor.h"

#include "core/completion.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/local_zone.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvo {
namespace {

using test::localInstant;
using F = CalendarPanelField;

// Each save the editor sends waits until the test ends it.
struct EditorSaveCall {
    AccountCalendarEvent event;
    CalendarEventDraft draft;
    // Completing with true ends the save well; completing with false makes editorWaitForSave
    // rethrow failure.
    Completion<bool> done;
    // Has to be set before done is completed with false, because rethrowing a null exception_ptr
    // is undefined behaviour.
    std::exception_ptr failure;
};

// The pointer is taken by value, so the coroutine's frame shares ownership of the call. A save
// that is still parked therefore stays valid after a test clears the saves vector.
QCoro::Task<void> editorWaitForSave(std::shared_ptr<EditorSaveCall> call)
{
    auto waiting = call->done.wait();
    const bool ok = co_await waiting;
    if (!ok)
        std::rethrow_exception(call->failure);
}

// A resumed coroutine can post further events, and the second pass delivers those.
void editorRunEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// What one onBackgroundError call received. The exception is reduced to its message so that tests
// can compare plain text.
struct EditorBackgroundError {
    QString message;
    AccountCalendarEvent event;
    CalendarEventDraft draft;
};

// An exception_ptr can only be looked into by throwing it again. Errors made for users give their
// message, and any other type gives a question mark, so an unexpected exception shows up as a
// mismatch instead of escaping from the callback.
QString editorMessageOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UserFacingError &error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("?");
    }
}

// The baseline that changes are measured against. Tests rely on its single alert of 10, on travel
// being left at its default, and on etag 1, which tells this copy from a later one with etag 2.
AccountCalendarEvent editorTimedEvent()
{
    AccountCalendarEvent event;
    event.id = QStringLiteral("e1");
    event.connectionId = QStringLiteral("c1");
    event.calendarId = QStringLiteral("work");
    event.title = QStringLiteral("Planning");
    event.location = QStringLiteral("Room 4");
    event.description = QStringLiteral("Agenda");
    event.start = QStringLiteral("2025-03-10T09:00:00Z"); // 10:00 in Berlin
    event.end = QStringLiteral("2025-03-10T10:30:00Z");
    event.timeZone = QStringLiteral("Europe/Berlin");
    event.etag = QStringLiteral("1");
    event.alerts = QList<int>{10};
    return event;
}

// The same event as one occurrence of a weekly series. The editor treats it differently from a
// single event: changes are held back until the panel closes, since a span may have to be chosen
// first.
AccountCalendarEvent editorOccurrence()
{
    AccountCalendarEvent event = editorTimedEvent();
    event.recurring = true;
    event.seriesId = QStringLiteral("s1");
    EventRecurrence editorRule;
    editorRule.frequency = QStringLiteral("weekly");
    editorRule.editable = true;
    event.recurrence = editorRule;
    return event;
}

EventRecurrence editorRule(const char *frequency, int interval = 1)
{
    EventRecurrence r;
    r.frequency = QString::fromUtf8(frequency);
    r.interval = interval;
    r.editable = true;
    return r;
}

// Wall-clock time carried in a QDateTime marked UTC, the form the editor uses for its start and
// end. UTC has no skipped hours, so even 02:15 on 30 March 2025, which does not exist in Berlin,
// can be written down unchanged.
QDateTime editorWallAt(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// The callbacks made here capture the fixture and write into its vectors. Editors are locals of
// the test bodies, so they are gone before the fixture is, and a save that fails after its editor
// was destroyed can still report into background.
class CalendarEventEditorTest : public ::testing::Test {
protected:
    CalendarEventEditorTest() : m_zone("Europe/Berlin")
    {
        CalendarTimeZones::noteDevice(QStringLiteral("Europe/Berlin"));
    }
    // The noted device zone is not a member and would outlast the test, so it is cleared by hand.
    // One test replaces it with New York, which makes this matter for whatever runs next.
    ~CalendarEventEditorTest() override { CalendarTimeZones::forgetDeviceForTesting(); }

    // Inputs for a stored event. Each save is recorded and then left hanging, so a test decides
    // when it ends and whether it fails. The span question is answered at once with whatever
    // spanAnswer holds at that moment.
    CalendarEventEditorInputs existing(const AccountCalendarEvent &event)
    {
        CalendarEventEditorInputs in;
        in.event = event;
        in.onSave = [this](AccountCalendarEvent e, CalendarEventDraft d) {
            auto call = std::make_shared<EditorSaveCall>();
            // The arguments are kept as the editor passed them, so checks on saves see exactly the
            // event copy and draft that were sent, whatever the editor changes later.
            call->event = std::move(e);
            call->draft = std::move(d);
            saves.push_back(call);
            return editorWaitForSave(call);
        };
        in.onBackgroundError = [this](std::exception_ptr error, AccountCalendarEvent e,
                                      CalendarEventDraft d) {
            background.push_back({editorMessageOf(error), std::move(e), std::move(d)});
        };
        in.askSpan = [this](bool) { return answerSpan(this); };
        in.onFinished = [this](CalendarPanelResult result) { results.push_back(result); };
        return in;
    }

    // Inputs for an event that does not exist yet. There is no onSave here, so a new event can
    // only report drafts while it is edited and a result at the end.
    CalendarEventEditorInputs fresh(CalendarEventDraft draft)
    {
        CalendarEventEditorInputs in;
        in.draft = std::move(draft);
        in.onDraftChanged = [this](const CalendarEventDraft &d) { drafts.push_back(d); };
        in.onFinished = [this](CalendarPanelResult result) { results.push_back(result); };
        return in;
    }

    // A static coroutine that is passed the fixture as a parameter. Parameters are copied into the
    // coroutine's frame, whereas the captures of a lambda coroutine live in the lambda object and
    // can be gone when it resumes.
    static QCoro::Task<std::optional<CalendarSpan>> answerSpan(CalendarEventEditorTest *self)
    {
        ++self->spanQuestions;
        co_return self->spanAnswer;
    }

    // Moves the manual time first, which fires timers that are due, then runs events so that
    // coroutines woken by them get to their next stop.
    void advance(int millis)
    {
        clock.advance(millis);
        editorRunEvents();
    }
    void succeed(size_t i)
    {
        saves.at(i)->done.complete(true);
        editorRunEvents();
    }
    // The exception is stored before the completion, because the waiting coroutine reads it as
    // soon as it resumes. An index without a recorded save throws from at().
    void fail(size_t i, const ControlPlaneException &error)
    {
        saves.at(i)->failure = std::make_exception_ptr(error);
        saves.at(i)->done.complete(false);
        editorRunEvents();
    }
    // Setting the text alone is only typing; the commit stands for leaving the field and is what
    // makes the text eligible for saving.
    void type(CalendarEventEditor &editor, F field, const QString &text)
    {
        editor.setFieldText(field, text);
        editor.commitText(field);
    }
    // The task is held in a local while events run, so a close that has to ask for a span can get
    // its answer and finish. The outside point is handed on to the result.
    void closeNow(CalendarEventEditor &editor, std::optional<QPoint> outside = std::nullopt)
    {
        auto closing = editor.close(outside);
        editorRunEvents();
    }

    test::PinnedLocalZone m_zone;
    ManualClock clock;
    std::vector<std::shared_ptr<EditorSaveCall>> saves;
    std::vector<EditorBackgroundError> background;
    std::vector<CalendarEventDraft> drafts;
    std::vector<CalendarPanelResult> results;
    // Empty stands for a cancelled question, which keeps the panel open.
    std::optional<CalendarSpan> spanAnswer;
    int spanQuestions = 0;
};

TEST_F(CalendarEventEditorTest, ChangesWaitForQuietAndTheNewestWaitingSaveWins)
{
    {
        SCOPED_TRACE("two changes 100 ms apart: one save 250 ms after the second, its slot");
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        // With the first change at 0 ms and the second at 100 ms, the save is due at 350 ms.
        // Nothing has gone out at 349 ms, because the second change restarted the wait.
        editor.setAlerts({30});
        advance(100);
        editor.setTravel(15);
        advance(249);
        EXPECT_EQ(saves.size(), 0u);
        advance(1);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0]->draft.alerts, QList<int>{30});
        EXPECT_EQ(saves[0]->draft.travelMinutes, 15);
        EXPECT_TRUE(saves[0]->draft.alertsChanged);
        EXPECT_TRUE(saves[0]->draft.travelChanged);
        // A single event has no series, so no span is sent with its save.
        EXPECT_FALSE(saves[0]->draft.span.has_value());
        // Both changes went out in one save, but the refusal is shown only at travel, the later of
        // the two.
        fail(0, ControlPlaneException(QStringLiteral("Travel refused.")));
        EXPECT_EQ(editor.error(F::travel), QStringLiteral("Travel refused."));
        EXPECT_FALSE(editor.error(F::alerts).has_value());
        // Both parts were put back to the event's values.
        EXPECT_EQ(editor.alerts(), QList<int>{10});
        EXPECT_EQ(editor.travelMinutes(), 0);
    }
    saves.clear();
    {
        SCOPED_TRACE("a change while a save runs and a third while it waits: two saves");
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        editor.setTravel(5);
        advance(250);
        ASSERT_EQ(saves.size(), 1u);
        // The first save is still running, so this change waits out its 250 ms and is then queued.
        // The 30 set next takes its place in the queue.
        editor.setTravel(15);
        advance(250);
        editor.setTravel(30);
        advance(250);
        EXPECT_EQ(saves.size(), 1u);
        succeed(0);
        // Ending the first save releases the queued one, which holds 30. The value 15 is never
        // sent.
        ASSERT_EQ(saves.size(), 2u);
        EXPECT_EQ(saves[1]->draft.travelMinutes, 30);
        succeed(1);
        EXPECT_EQ(saves.size(), 2u);
        // The saved value has caught up with the edited one, so nothing is left to send.
        EXPECT_FALSE(editor.travelChanged());
    }
    saves.clear();
    {
        SCOPED_TRACE("closing within 250 ms sends the change at once");
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        editor.setTravel(60);
        advance(100);
        // Closing does not wait for the remaining 150 ms. The 500 ms that pass afterwards show
        // that the old timer does not send the change a second time.
        closeNow(editor, QPoint(5, 6));
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0]->draft.travelMinutes, 60);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<CalendarPanelClosed>(results[0]));
        EXPECT_EQ(std::get<CalendarPanelClosed>(results[0]).outside, QPoint(5, 6));
        advance(500);
        EXPECT_EQ(saves.size(), 1u);
    }
}

TEST_F(CalendarEventEditorTest, TextsAreSavedOnlyWhenCommittedAndValid)
{
    CalendarEventEditor editor(clock, existing(editorTimedEvent()));
    editor.setFieldText(F::title, QStringLiteral("Planning 2"));
    advance(500);
    EXPECT_EQ(saves.size(), 0u) << "typing alone saves nothing";
    editor.commitText(F::title);
    advance(250);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0]->draft.title, QStringLiteral("Planning 2"));
    // A draft carries all the texts, so the untouched location goes along with the value it had.
    EXPECT_EQ(saves[0]->draft.location, QStringLiteral("Room 4"));
    succeed(0);
    // The baseline moves to the new title only once the save has succeeded.
    EXPECT_EQ(editor.savedText(F::title), QStringLiteral("Planning 2"));

    // The commit is refused because of the bell character. The field reports an error, no save is
    // scheduled, and the committed text stays at the last valid value, Room 4.
    type(editor, F::location, QStringLiteral("Room\a"));
    EXPECT_EQ(editor.error(F::location), QStringLiteral("The location has characters calendars can\u2019t store."));
    advance(500);
    EXPECT_EQ(saves.size(), 1u);
    EXPECT_EQ(editor.committedText(F::location), QStringLiteral("Room 4"));
}

// Three edits are under way when the conflict arrives: a location whose save is running, a travel
// time queued behind it, and a title that is still being typed. The first two give way to the
// server's copy, while the focused title is kept.
TEST_F(CalendarEventEditorTest, AConflictDropsTheWaitingSaveAndShowsTheServersCopy)
{
    auto in = existing(editorTimedEvent());
    CalendarEventEditor editor(clock, in);
    type(editor, F::location, QStringLiteral("Room 5"));
    advance(250);
    ASSERT_EQ(saves.size(), 1u);
    // Due after 250 ms, but held back because the location save has not ended.
    editor.setTravel(30);
    advance(250);
    editor.setFocusedField(F::title);
    editor.setFieldText(F::title, QStringLiteral("Typed"));

    AccountCalendarEvent server = editorTimedEvent();
    server.title = QStringLiteral("Server title");
    server.location = QStringLiteral("Hall");
    server.description = QStringLiteral("New agenda");
    server.etag = QStringLiteral("2");
    editor.setFocusedField(F::title);
    // The page learns the server's copy while the save is still running; the title keeps focus.
    editor.setLatest(server);
    // The conflict is recognised from the error that ends the running save; by then the editor
    // already holds the newer copy from setLatest.
    fail(0, ControlPlaneException(QStringLiteral("Conflict"), 409,
                                  QStringLiteral("calendar_conflict")));
    // Far longer than the 250 ms delay, so a queued save that had survived would have gone out by
    // now.
    advance(1000);
    EXPECT_EQ(saves.size(), 1u) << "the waiting job was based on the old copy";
    EXPECT_EQ(editor.error(F::location),
              QStringLiteral("This event changed elsewhere. Showing the latest."));
    EXPECT_EQ(editor.fieldText(F::title), QStringLiteral("Typed"));
    EXPECT_EQ(editor.fieldText(F::location), QStringLiteral("Hall"));
    EXPECT_EQ(editor.fieldText(F::notes), QStringLiteral("New agenda"));
    // The travel change was dropped along with its queued save, so the value is back at the
    // server's and no longer counts as changed.
    EXPECT_EQ(editor.travelMinutes(), 0);
    EXPECT_FALSE(editor.travelChanged());
    // The typed title is a change against the new copy.
    editor.setFocusedField(std::nullopt);
    editor.commitText(F::title);
    advance(250);
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1]->draft.title, QStringLiteral("Typed"));
    // The next save is sent against the server's copy with etag 2. Sending it with etag 1 would
    // still be based on the copy that lost the conflict.
    EXPECT_EQ(saves[1]->event.etag, QStringLiteral("2"));
}

// A refused rule is put back only if it is still the one on show. In the first part the event
// returns to having no rule; in the second a newer choice was made meanwhile and must not be
// overwritten by the older failure.
TEST_F(CalendarEventEditorTest, AFailedRuleComesBackUnlessAnotherWasPicked)
{
    {
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        editor.setRecurrence(editorRule("weekly"));
        advance(250);
        ASSERT_EQ(saves.size(), 1u);
        // Giving an event a rule is sent for the future span, even though the event was not part
        // of a series before.
        EXPECT_EQ(saves[0]->draft.span, QStringLiteral("future"));
        fail(0, ControlPlaneException(QStringLiteral("Rule refused.")));
        EXPECT_FALSE(editor.recurrence().has_value());
        EXPECT_EQ(editor.error(F::repeat), QStringLiteral("Rule refused."));
        EXPECT_FALSE(editor.repeatChanged());
    }
    saves.clear();
    {
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        editor.setRecurrence(editorRule("weekly"));
        advance(250);
        // Picked while the weekly rule is still being saved, so the failure below belongs to a
        // value that is no longer shown.
        editor.setRecurrence(editorRule("daily"));
        fail(0, ControlPlaneException(QStringLiteral("Rule refused.")));
        ASSERT_TRUE(editor.recurrence().has_value());
        EXPECT_EQ(editor.recurrence()->frequency, QStringLiteral("daily"));
        EXPECT_TRUE(editor.repeatChanged());
    }
}

// A failure is shown in the panel while it is open and goes to onBackgroundError once it is
// closed. Some error codes take both ways, as the first part shows.
TEST_F(CalendarEventEditorTest, FailuresReachTheBackgroundWhenThePanelCannotShowThem)
{
    {
        SCOPED_TRACE("codes the page acts on also reach it while the panel is open");
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        editor.setTravel(5);
        advance(250);
        fail(0, ControlPlaneException(QStringLiteral("Update Orvo on your Mac."), 409,
                                      QStringLiteral("mac_app_update_required")));
        ASSERT_EQ(background.size(), 1u);
        EXPECT_EQ(background[0].message, QStringLiteral("Update Orvo on your Mac."));
        EXPECT_EQ(editor.error(F::travel), QStringLiteral("Update Orvo on your Mac."));
    }
    saves.clear();
    background.clear();
    {
        SCOPED_TRACE("a failure after closing, with the event it was sent against");
        // Held by a pointer so that the editor can be destroyed while its save is still running.
        auto editor = std::make_unique<CalendarEventEditor>(clock, existing(editorTimedEvent()));
        editor->setTravel(15);
        // Closing sends the change at once, so the save is already out when the editor is deleted
        // on the next line.
        closeNow(*editor);
        editor.reset();
        ASSERT_EQ(saves.size(), 1u);
        fail(0, ControlPlaneException(QStringLiteral("Calendar is read-only.")));
        ASSERT_EQ(background.size(), 1u);
        EXPECT_EQ(background[0].message, QStringLiteral("Calendar is read-only."));
        // The report has to bring the event and draft with it, since there is no editor left to
        // ask.
        EXPECT_EQ(background[0].event.id, QStringLiteral("e1"));
        EXPECT_EQ(background[0].draft.travelMinutes, 15);
    }
    saves.clear();
    background.clear();
    {
        SCOPED_TRACE("a success after closing is silent");
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        editor.setTravel(15);
        closeNow(editor);
        succeed(0);
        EXPECT_TRUE(background.empty());
    }
}

TEST_F(CalendarEventEditorTest, AnOccurrenceSavesOnceWhenClosedForTheChosenSpan)
{
    {
        SCOPED_TRACE("a title change asks; cancelling keeps the panel; this saves once");
        CalendarEventEditor editor(clock, existing(editorOccurrence()));
        type(editor, F::title, QStringLiteral("Planning (moved)"));
        // A single event would have been saved after 250 ms; an occurrence keeps waiting for the
        // panel to close.
        advance(1000);
        EXPECT_EQ(saves.size(), 0u);
        // With no answer the question counts as cancelled: the close is called off, nothing is
        // sent and the typed title stays. The second attempt below asks again.
        spanAnswer.reset();
        closeNow(editor);
        EXPECT_EQ(spanQuestions, 1);
        EXPECT_FALSE(editor.closed());
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(editor.fieldText(F::title), QStringLiteral("Planning (moved)"));
        spanAnswer = CalendarSpan::thisEvent;
        closeNow(editor);
        EXPECT_TRUE(editor.closed());
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0]->draft.span, QStringLiteral("this"));
        EXPECT_EQ(saves[0]->draft.title, QStringLiteral("Planning (moved)"));
        ASSERT_EQ(results.size(), 1u);
        // Closed without an outside point, the panel reports the empty result. With a point it
        // reports CalendarPanelClosed, which carries that point.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(results[0]));
    }
    saves.clear();
    spanQuestions = 0;
    {
        SCOPED_TRACE("a rule change saves for the future without asking");
        CalendarEventEditor editor(clock, existing(editorOccurrence()));
        editor.setRecurrence(editorRule("daily"));
        closeNow(editor);
        // A new rule cannot apply to one occurrence alone, so the span is settled as future and
        // the user is not asked.
        EXPECT_EQ(spanQuestions, 0);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0]->draft.span, QStringLiteral("future"));
        EXPECT_TRUE(saves[0]->draft.recurrenceChanged);
    }
    saves.clear();
    {
        SCOPED_TRACE("the start moved and back asks nothing and saves nothing");
        CalendarEventEditor editor(clock, existing(editorOccurrence()));
        // The second argument tells which end moves: true for the start, false for the end. Going
        // from 10:00 to 14:00 and back leaves the same values, and the editor compares values with
        // the event rather than counting edits.
        editor.setMoment(editorWallAt(2025, 3, 10, 14, 0), true);
        editor.setMoment(editorWallAt(2025, 3, 10, 10, 0), true);
        closeNow(editor);
        EXPECT_EQ(spanQuestions, 0);
        EXPECT_EQ(saves.size(), 0u);
        EXPECT_TRUE(editor.closed());
    }
    {
        SCOPED_TRACE("the dismiss key saves nothing");
        CalendarEventEditor editor(clock, existing(editorOccurrence()));
        type(editor, F::title, QStringLiteral("Gone"));
        // Unlike close, dismiss throws away even a committed text, and does so without asking for
        // a span.
        editor.dismiss();
        editorRunEvents();
        EXPECT_TRUE(editor.closed());
        EXPECT_EQ(saves.size(), 0u);
    }
    {
        SCOPED_TRACE("an occurrence that may no longer be edited reports its lost changes");
        CalendarEventEditor editor(clock, existing(editorOccurrence()));
        editor.setTravel(30);
        // The travel change was made while editing was still allowed. By the time of closing it
        // can no longer be sent, so it goes to the background report instead of vanishing
        // silently.
        editor.setEditableNow(false);
        closeNow(editor);
        EXPECT_EQ(saves.size(), 0u);
        ASSERT_EQ(background.size(), 1u);
        EXPECT_EQ(background[0].message,
                  QStringLiteral("Your changes weren't saved: this event can't be changed right now."));
        EXPECT_EQ(background[0].draft.travelMinutes, 30);
        // The span question was not reached, so the reported draft names none.
        EXPECT_FALSE(background[0].draft.span.has_value());
        EXPECT_TRUE(editor.closed());
    }
}

// A new event reports a draft after each valid change of its times, without the 250 ms wait. Texts
// are not reported as they are typed but are read when the draft is finally made.
TEST_F(CalendarEventEditorTest, ANewEventReportsValidDraftsAndFinishesWithDefaults)
{
    CalendarEventDraft start;
    start.start = localInstant(2025, 3, 10, 10, 0);
    start.end = localInstant(2025, 3, 10, 11, 0);
    start.sourceKey = QStringLiteral("c1/work");
    start.alerts = QList<int>{};
    CalendarEventEditor editor(clock, fresh(start));
    EXPECT_EQ(editor.fieldText(F::title), QStringLiteral("New Event"));

    // 09:00 lies before the 10:00 start, so the field shows an error and the last reported state
    // stands. Setting 12:00 next clears the error and reports.
    editor.setMoment(editorWallAt(2025, 3, 10, 9, 0), false);
    EXPECT_TRUE(drafts.empty()) << "an end before the start is not reported";
    EXPECT_EQ(editor.error(F::end), QStringLiteral("Choose an end time after the start time."));
    editor.setMoment(editorWallAt(2025, 3, 10, 12, 0), false);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].end, localInstant(2025, 3, 10, 12, 0));
    EXPECT_FALSE(editor.error(F::end).has_value());
    // The event lasts from 10:00 to 12:00 at this point. Moving the start to 08:00 on the next day
    // takes the end along to 10:00, so the two hours are kept.
    editor.setMoment(editorWallAt(2025, 3, 11, 8, 0), true);
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[1].start, localInstant(2025, 3, 11, 8, 0));
    EXPECT_EQ(drafts[1].end, localInstant(2025, 3, 11, 10, 0));

    editor.setFieldText(F::title, QStringLiteral("   "));
    advance(1000);
    EXPECT_EQ(drafts.size(), 2u) << "text edits are read at the end";
    // A title of blanks only falls back to the default one. Alerts are marked as changed although
    // nobody touched them, while invitees and the rule are not.
    const CalendarEventDraft made = editor.newDraft();
    EXPECT_EQ(made.title, QStringLiteral("New Event"));
    EXPECT_TRUE(made.alertsChanged);
    EXPECT_FALSE(made.inviteesChanged);
    EXPECT_FALSE(made.recurrenceChanged);
    editor.create(QPoint(1, 2));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<CalendarPanelCreate>(results[0]));
    EXPECT_EQ(std::get<CalendarPanelCreate>(results[0]).draft, made);
    EXPECT_EQ(std::get<CalendarPanelCreate>(results[0]).outside, QPoint(1, 2));
    EXPECT_EQ(saves.size(), 0u);
}

TEST_F(CalendarEventEditorTest, ANewEventWithABadTextStaysOpen)
{
    CalendarEventDraft start;
    start.start = localInstant(2025, 3, 10, 10, 0);
    start.end = localInstant(2025, 3, 10, 11, 0);
    CalendarEventEditor editor(clock, fresh(start));
    // 4001 characters of one byte each, one byte over the limit. The text is never committed, so
    // create has to check it on its own; it then reports no result and leaves the panel open.
    editor.setFieldText(F::notes, QString(4001, QLatin1Char('n')));
    editor.create(std::nullopt);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(editor.error(F::notes), QStringLiteral("Notes is limited to 4000 UTF-8 bytes."));
    EXPECT_FALSE(editor.closed());
}

TEST_F(CalendarEventEditorTest, TimesLoadSwitchAndMove)
{
    {
        SCOPED_TRACE("an all-day event of the server's 3 to 6 March");
        AccountCalendarEvent event = editorTimedEvent();
        event.allDay = true;
        event.start = QStringLiteral("2025-03-03");
        // The end date of an all-day event is exclusive. 3 to 6 March therefore covers three days,
        // and the editor shows the 5th as the last one, while draftEnd gives back the exclusive
        // 6th.
        event.end = QStringLiteral("2025-03-06");
        CalendarEventEditor editor(clock, existing(event));
        EXPECT_EQ(editor.start().date(), QDate(2025, 3, 3));
        EXPECT_EQ(editor.end().date(), QDate(2025, 3, 5));
        EXPECT_EQ(editor.draftEnd(), localInstant(2025, 3, 6, 0, 0));
        // The start moves by seven days and the last day follows from the 5th to the 12th.
        editor.setMoment(editorWallAt(2025, 3, 10, 0, 0), true);
        EXPECT_EQ(editor.end().date(), QDate(2025, 3, 12)) << "three days stay three days";
        // Now the last day lies before the first. The move of the start was valid and is still
        // waiting, but it has to wait until the whole range is valid again.
        editor.setMoment(editorWallAt(2025, 3, 9, 0, 0), false);
        EXPECT_EQ(editor.error(F::end),
                  QStringLiteral("Choose an end date on or after the start date."));
        advance(1000);
        EXPECT_EQ(saves.size(), 0u) << "the earlier valid move is not sent with invalid times";
        editor.setMoment(editorWallAt(2025, 3, 14, 0, 0), false);
        advance(250);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0]->draft.start, localInstant(2025, 3, 10, 0, 0));
        // The last day shown is the 14th, so the exclusive end that is sent is the 15th.
        EXPECT_EQ(saves[0]->draft.end, localInstant(2025, 3, 15, 0, 0));
        EXPECT_TRUE(saves[0]->draft.allDay);
        saves.clear();
    }
    {
        SCOPED_TRACE("10:00-11:30 to all-day and back");
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        // All-day values sit at midnight, so the clock times have to be remembered for the way
        // back. Start and end both show 10 March, since the end is the last day and not the one
        // after.
        editor.setAllDay(true);
        EXPECT_EQ(editor.start(), editorWallAt(2025, 3, 10, 0, 0));
        EXPECT_EQ(editor.end(), editorWallAt(2025, 3, 10, 0, 0));
        editor.setAllDay(false);
        EXPECT_EQ(editor.start(), editorWallAt(2025, 3, 10, 10, 0));
        EXPECT_EQ(editor.end(), editorWallAt(2025, 3, 10, 11, 30));
    }
    // Each row starts in the state allDay and is switched to the opposite one. An event that began
    // as all-day has no clock times to return to and gets 09:00 to 10:00. An end at midnight is
    // exclusive, so 23:00 to 00:00 takes up only the first day.
    struct Switch {
        const char *name;
        QDateTime start, end;
        bool allDay;
        QDateTime wantStart, wantEnd;
    } switches[] = {
        {"new all-day to timed", editorWallAt(2025, 3, 10, 0, 0), editorWallAt(2025, 3, 11, 0, 0), true,
         editorWallAt(2025, 3, 10, 9, 0), editorWallAt(2025, 3, 10, 10, 0)},
        {"23:00 to midnight becomes one day", editorWallAt(2025, 3, 10, 23, 0),
         editorWallAt(2025, 3, 11, 0, 0), false, editorWallAt(2025, 3, 10, 0, 0), editorWallAt(2025, 3, 10, 0, 0)},
    };
    for (const Switch &s : switches) {
        SCOPED_TRACE(s.name);
        CalendarEventDraft draft;
        draft.allDay = s.allDay;
        // Reads the same digits as local time, which is pinned to Berlin: 23:00 on 10 March
        // becomes the instant 22:00Z.
        const auto local = [](const QDateTime &w) {
            return Instant::fromQDateTime(QDateTime(w.date(), w.time(), Qt::LocalTime));
        };
        draft.start = local(s.start);
        draft.end = local(s.end);
        CalendarEventEditor editor(clock, fresh(draft));
        editor.setAllDay(!s.allDay);
        EXPECT_EQ(editor.start(), s.wantStart);
        EXPECT_EQ(editor.end(), s.wantEnd);
    }
    {
        SCOPED_TRACE("a remembered 5-minute range comes back as 15 minutes");
        CalendarEventDraft draft;
        draft.start = localInstant(2025, 3, 10, 10, 0);
        draft.end = localInstant(2025, 3, 10, 10, 5);
        CalendarEventEditor editor(clock, fresh(draft));
        editor.setAllDay(true);
        // The end at 10:05 is not restored as it was: a remembered range shorter than 15 minutes
        // is stretched, which gives 10:15.
        editor.setAllDay(false);
        EXPECT_EQ(editor.start(), editorWallAt(2025, 3, 10, 10, 0));
        EXPECT_EQ(editor.end(), editorWallAt(2025, 3, 10, 10, 15));
    }
    {
        SCOPED_TRACE("moving the start keeps 90 minutes");
        CalendarEventEditor editor(clock, existing(editorTimedEvent()));
        // 10:00 to 11:30 is moved by four hours, so the end goes to 15:30.
        editor.setMoment(editorWallAt(2025, 3, 10, 14, 0), true);
        EXPECT_EQ(editor.start(), editorWallAt(2025, 3, 10, 14, 0));
        EXPECT_EQ(editor.end(), editorWallAt(2025, 3, 10, 15, 30));
        advance(250);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0]->draft.start, localInstant(2025, 3, 10, 14, 0));
        EXPECT_FALSE(saves[0]->draft.timeZoneChanged);
    }
}

// Alerts of a timed event do not suit an all-day one, so the switch replaces them. 10 and 1440
// both give way to a single 900, and an empty list stays empty. The replacement does not by itself
// mark the alerts as changed; only the user's own edit did that.
TEST_F(CalendarEventEditorTest, SwitchingAllDayRewritesAlertsAndTravel)
{
    struct Case {
        const char *name;
        std::optional<QList<int>> changedTo; // none: the event's own list stays unchanged
        QList<int> eventAlerts;
        QList<int> want;
        bool wantChanged;
    } cases[] = {
        {"changed 10 and 1440", QList<int>{10, 1440}, {30}, {900}, true},
        {"unchanged and not empty", std::nullopt, {10, 60}, {900}, false},
        {"unchanged and empty", std::nullopt, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccountCalendarEvent event = editorTimedEvent();
        event.alerts = c.eventAlerts;
        event.travelMinutes = 30;
        CalendarEventEditor editor(clock, existing(event));
        if (c.changedTo)
            editor.setAlerts(*c.changedTo);
        editor.setAllDay(true);
        EXPECT_EQ(editor.alerts(), c.want);
        EXPECT_EQ(editor.alertsChanged(), c.wantChanged);
        // An all-day event has no travel time. The zero is not an edit by the user, so it is not
        // marked as changed, and the event's 30 returns when the switch is undone.
        EXPECT_EQ(editor.travelMinutes(), 0);
        EXPECT_FALSE(editor.travelChanged());
        editor.setAllDay(false);
        EXPECT_EQ(editor.travelMinutes(), 30) << "the event's travel comes back";
    }
}

// Limits count UTF-8 bytes, not characters: 499 letters and one accented letter of two bytes make
// 501. The title is trimmed before counting and the location is not, so a trailing space is
// harmless in the first and one byte too many in the second. Length is checked before characters,
// as the long location with a control character shows. Tabs and line breaks are accepted.
TEST_F(CalendarEventEditorTest, TextLimitsAndCharacters)
{
    const QString title500 = QString(500, QLatin1Char('t'));
    struct Case {
        const char *name;
        F field;
        QString text;
        std::optional<QString> want;
    } cases[] = {
        {"title of 501 bytes after trimming", F::title,
         QStringLiteral("  ") + QString(499, QLatin1Char('t')) + QStringLiteral("\u00e9 "),
         QStringLiteral("The title is limited to 500 UTF-8 bytes.")},
        {"title with a tab", F::title, QStringLiteral("a\tb"), std::nullopt},
        {"title with U+0007", F::title, QStringLiteral("a\ab"),
         QStringLiteral("The title has characters calendars can\u2019t store.")},
        {"title with U+007F", F::title, QStringLiteral("a\x7f"),
         QStringLiteral("The title has characters calendars can\u2019t store.")},
        {"location of 2000 bytes with U+0007", F::location,
         QString(1999, QLatin1Char('l')) + QChar(7),
         QStringLiteral("The location is limited to 1000 UTF-8 bytes.")},
        {"title of 500 bytes and spaces", F::title, title500 + QStringLiteral("   "),
         std::nullopt},
        {"location of 1000 bytes and a space", F::location,
         QString(1000, QLatin1Char('l')) + QLatin1Char(' '),
         QStringLiteral("The location is limited to 1000 UTF-8 bytes.")},
        {"notes with line breaks", F::notes, QStringLiteral("a\r\nb"), std::nullopt},
    };
    CalendarEventEditor editor(clock, existing(editorTimedEvent()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editor.setFieldText(c.field, c.text);
        // validate looks at the typed text, so no commit is needed between the cases.
        EXPECT_EQ(editor.validate(c.field), c.want);
    }
}

TEST_F(CalendarEventEditorTest, AZeroLengthEventOutOfASkippedHourKeepsItsLength)
{
    CalendarTimeZones::noteDevice(QStringLiteral("America/New_York"));
    CalendarEventDraft start;
    // Summer time in Berlin began at 01:00Z on this day, so 08:00Z to 09:00Z is 10:00 to 11:00
    // there. The device is set to New York to keep its zone apart from the event's.
    start.start = Instant::parseIso8601(u"2025-03-30T08:00:00Z").value();
    start.end = Instant::parseIso8601(u"2025-03-30T09:00:00Z").value();
    start.timeZone = QStringLiteral("Europe/Berlin");
    CalendarEventEditor editor(clock, fresh(start));
    // 02:15 is skipped in Berlin, where clocks went from 02:00 to 03:00, and it resolves to 03:15
    // summer time, which is 01:15Z. An end at 03:15 is that same instant, so converting both would
    // leave a length of zero. The end is therefore placed one hour after the start, as the wall
    // values say, at 02:15Z.
    editor.setMoment(editorWallAt(2025, 3, 30, 2, 15), true);
    editor.setMoment(editorWallAt(2025, 3, 30, 3, 15), false);
    EXPECT_FALSE(editor.validateTimes().has_value()) << "the wall values are in order";
    EXPECT_EQ(editor.end(), editorWallAt(2025, 3, 30, 3, 15));
    // 03:15 to 04:15 CEST.
    EXPECT_EQ(editor.draftStart(), Instant::parseIso8601(u"2025-03-30T01:15:00Z").value());
    EXPECT_EQ(editor.draftEnd(), Instant::parseIso8601(u"2025-03-30T02:15:00Z").value());
    ASSERT_FALSE(drafts.empty());
    EXPECT_EQ(drafts.back().end, Instant::parseIso8601(u"2025-03-30T02:15:00Z").value());
    EXPECT_EQ(drafts.back().timeZone, QStringLiteral("Europe/Berlin"));
    EXPECT_TRUE(drafts.back().timeZoneChanged);
}

TEST_F(CalendarEventEditorTest, ZonesOfTheEventAndNewerCopies)
{
    AccountCalendarEvent pinned = editorTimedEvent();
    pinned.timeZoneSet = true;
    // Only a zone that differs from the device's is worth showing; with Berlin on both sides the
    // result is empty.
    EXPECT_FALSE(CalendarEventEditor::panelZone(pinned, std::nullopt).has_value())
        << "a zone equal to the device's is shown without one";
    pinned.timeZone = QStringLiteral("America/New_York");
    EXPECT_EQ(CalendarEventEditor::panelZone(pinned, std::nullopt),
              QStringLiteral("America/New_York"));

    std::vector<QString> remembered;
    auto in = existing(editorTimedEvent());
    in.rememberTimeZone = [&](const QString &zone) { remembered.push_back(zone); };
    CalendarEventEditor editor(clock, in);
    // The digits stay at 10:00 and the instant moves: 10:00 in New York is 14:00Z, where 10:00 in
    // Berlin was 09:00Z.
    editor.setTimeZone(QStringLiteral("America/New_York"));
    EXPECT_EQ(editor.start(), editorWallAt(2025, 3, 10, 10, 0)) << "the clock times stay";
    EXPECT_EQ(remembered, std::vector<QString>{QStringLiteral("America/New_York")});
    // Choosing the current zone again is no change, so it is not remembered a second time.
    editor.setTimeZone(QStringLiteral("America/New_York"));
    EXPECT_EQ(remembered.size(), 1u);
    advance(250);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0]->draft.timeZoneChanged);
    EXPECT_EQ(saves[0]->draft.start, Instant::parseIso8601(u"2025-03-10T14:00:00Z").value());
    succeed(0);
    EXPECT_EQ(editor.savedTimeZone(), QStringLiteral("America/New_York"));

    // A newer copy replaces what the user has not changed and keeps what is being edited.
    editor.setFieldText(F::location, QStringLiteral("typing"));
    AccountCalendarEvent newer = editorTimedEvent();
    newer.title = QStringLiteral("Renamed elsewhere");
    newer.location = QStringLiteral("Elsewhere");
    newer.alerts = QList<int>{60};
    newer.timeZone = QStringLiteral("America/New_York");
    newer.timeZoneSet = true;
    // 15:00Z is 11:00 in New York, the zone the editor shows by now.
    newer.start = QStringLiteral("2025-03-10T15:00:00Z");
    newer.end = QStringLiteral("2025-03-10T16:00:00Z");
    editor.setLatest(newer);
    EXPECT_EQ(editor.fieldText(F::title), QStringLiteral("Renamed elsewhere"));
    // The typed location was never committed, yet it counts as being edited and is kept, while the
    // untouched title and alerts take the newer values.
    EXPECT_EQ(editor.fieldText(F::location), QStringLiteral("typing"));
    EXPECT_EQ(editor.alerts(), QList<int>{60});
    EXPECT_EQ(editor.start(), editorWallAt(2025, 3, 10, 11, 0));
}

TEST_F(CalendarEventEditorTest, InviteeActionsRunOncePerEmail)
{
    AccountCalendarEvent event = editorTimedEvent();
    event.peopleLoaded = true;
    event.canInvite = true;
    CalendarEventEditor editor(clock, existing(event));
    EXPECT_TRUE(editor.showInvitees());
    EXPECT_FALSE(editor.inviteBlock().has_value());

    std::vector<std::pair<QString, std::shared_ptr<EditorSaveCall>>> calls;
    // Records the address and then parks like a save, so an action counts as running until the
    // test completes its call.
    CalendarEventEditor::InviteeAction approve = [&](AccountCalendarEvent e, QString email) {
        auto call = std::make_shared<EditorSaveCall>();
        call->event = e;
        calls.emplace_back(email, call);
        return editorWaitForSave(call);
    };
    auto a1 = editor.inviteAction(approve, QStringLiteral("a@x.com"));
    // The first action for this address is still running, so this one must not call approve again;
    // the other address is independent. That makes two calls from three requests.
    auto a2 = editor.inviteAction(approve, QStringLiteral("a@x.com"));
    auto b1 = editor.inviteAction(approve, QStringLiteral("b@x.com"));
    editorRunEvents();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, QStringLiteral("b@x.com"));
    // A plain runtime_error carries no text meant for users, so a general sentence is shown. The
    // ControlPlaneException further down does, and its message is shown as it is.
    calls[0].second->failure = std::make_exception_ptr(std::runtime_error("offline"));
    calls[0].second->done.complete(false);
    editorRunEvents();
    EXPECT_EQ(editor.error(F::invitees), QStringLiteral("Could not send this invitation."));
    calls[1].second->failure = std::make_exception_ptr(
        ControlPlaneException(QStringLiteral("Sending email is paused.")));
    calls[1].second->done.complete(false);
    editorRunEvents();
    EXPECT_EQ(editor.error(F::invitees), QStringLiteral("Sending email is paused."));
    auto a3 = editor.inviteAction(approve, QStringLiteral("a@x.com"));
    editorRunEvents();
    EXPECT_EQ(calls.size(), 3u) << "the first action ended, so another may start";
    calls[2].second->done.complete(true);
    editorRunEvents();
    // The error left by the earlier failures is gone once an action succeeds.
    EXPECT_FALSE(editor.error(F::invitees).has_value());

    AccountCalendarEvent noPeople = editorTimedEvent();
    CalendarEventEditor other(clock, existing(noPeople));
    EXPECT_FALSE(other.showInvitees());
}

// Equality covers the order of alerts and the changed flags, not only the visible values, so two
// drafts that look alike can still differ. Equal drafts must hash alike for use as keys in Qt's
// hash containers.
TEST_F(CalendarEventEditorTest, TheDraftRecordComparesHashesAndPrints)
{
    CalendarEventDraft a;
    a.start = Instant::parseIso8601(u"2025-03-10T09:00:00Z").value();
    a.end = Instant::parseIso8601(u"2025-03-10T10:00:00Z").value();
    a.title = QStringLiteral("Review");
    a.sourceKey = QStringLiteral("c1/work");
    a.alerts = QList<int>{10, 30};
    CalendarEventDraft b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.alerts = QList<int>{30, 10};
    EXPECT_NE(a, b);
    b = a;
    b.travelChanged = true;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.toString(), QStringLiteral("CalendarEventDraft(Review, 2025-03-10T09:00:00.000Z "
                                           "\u2013 2025-03-10T10:00:00.000Z, c1/work)"));
    a.allDay = true;
    EXPECT_TRUE(a.toString().contains(QStringLiteral(", all day, c1/work)")));
}

} // namespace
} // namespace orvo
