/*
 * Turns the dialog's teaching state into a plain description of the toolbar: whether it shows, its
 * status line, icon, buttons and overflow note. The flags are read once into locals, an early
 * return leaves the model hidden, and otherwise buttons are appended in order, with callbacks that
 * lead back into the same state object. The model is a snapshot, so a change of state needs a new
 * one.
 */
#include "ui/desktop/desktop_viewer_toolbar.h"

#include "ui/desktop/desktop_viewer_state.h"

namespace orvo {

namespace {

// The first match wins, so the order is the priority. Doubt about a start or a fence outranks
// whatever the session says, and both are tested before `teaching` is known to be set. Overflow
// comes before the state names, so a paused session that overflowed reports the overflow. A state
// other than recording, paused or review falls through to "Skill saved".
QString statusOf(const DesktopViewerDialogState &state)
{
    const auto &teaching = state.teaching();
    if (state.teachingStartUncertain())
        return QStringLiteral("Teaching start not confirmed");
    if (state.teachingFenced())
        return QStringLiteral("Teaching status not confirmed");
    if (!teaching)
        return QStringLiteral("Teach this bot by demonstrating on its desktop");
    if (teaching->captureOverflow)
        return QStringLiteral("Teaching capture overflowed · incomplete demo");
    if (teaching->state == QLatin1String("recording"))
        return QStringLiteral("Teaching · recording confirmed inputs");
    if (teaching->state == QLatin1String("paused"))
        return QStringLiteral("Teaching paused · desktop input is not recorded");
    if (teaching->state == QLatin1String("review"))
        return QStringLiteral("Review demonstration · ") + QString::number(teaching->steps.size()) +
               QStringLiteral(" steps");
    return QStringLiteral("Skill saved");
}

} // namespace

TeachingToolbarModel teachingToolbarModel(DesktopViewerDialogState &state)
{
    TeachingToolbarModel model;
    const auto &teaching = state.teaching();
    const bool control = state.controlIsActive();
    const bool busy = state.teachingBusy();
    const bool checking = state.checkingTeaching();
    const bool fenced = state.teachingFenced();
    const bool uncertain = state.teachingStartUncertain();
    model.shown = teaching || control || !state.reviewDrafts().isEmpty() || uncertain || fenced;
    if (!model.shown)
        return model;
    model.status = statusOf(state);
    const bool recording = teaching && teaching->state == QLatin1String("recording");
    const bool paused = teaching && teaching->state == QLatin1String("paused");
    // Doubt wins over the session here as in statusOf(): a fenced recording shows "help", not
    // "recording".
    model.icon = fenced || uncertain ? QStringLiteral("help")
                 : recording         ? QStringLiteral("recording")
                                     : QStringLiteral("teaching");
    // The actions keep this pointer after the function returns, so the state must outlive the
    // model and any copy of its buttons.
    DesktopViewerDialogState *s = &state;
    // `isBusy` picks the label, while `spinner` only says whether the button may show one: it
    // appears when both are true. `enabled` is independent of them, so callers must work busy into
    // it themselves.
    const auto add = [&model](QString key, QString label, QString busyLabel, bool isBusy,
                              bool enabled, bool spinner, std::function<void()> action) {
        model.buttons.push_back({std::move(key), isBusy ? std::move(busyLabel) : std::move(label),
                                 enabled, isBusy && spinner, std::move(action)});
    };
    // The button stays visible but disabled while an earlier start is unconfirmed or teaching is
    // fenced, so a second start can't be requested on top of it.
    if (!teaching && control)
        add(QStringLiteral("teaching-start"), QStringLiteral("Start teaching"),
            QStringLiteral("Starting…"), busy, !busy && !uncertain && !fenced, true,
            [s] { s->startTeaching(); });
    if (!teaching && !state.reviewDrafts().isEmpty()) {
        // Copied because the action runs later, when the list of drafts may have changed or become
        // empty.
        const TeachingSessionSummary first = state.reviewDrafts().front();
        add(QStringLiteral("teaching-review-draft"), QStringLiteral("Review saved demonstration"),
            QStringLiteral("Checking demonstrations…"), checking, !checking, false,
            [s, first] { s->openReviewDraft(first); });
    }
    if (uncertain)
        add(QStringLiteral("teaching-check-start"), QStringLiteral("Check teaching status"),
            QStringLiteral("Checking status…"), checking, !checking && control && state.lease(),
            true, [s] { s->checkTeachingStatus(); });
    // A fence takes away Pause and Resume, but not the stop button further down.
    if (recording && !fenced)
        add(QStringLiteral("teaching-pause"), QStringLiteral("Pause"), QStringLiteral("Pausing…"),
            busy, !busy, false, [s] { s->changeTeachingState(QStringLiteral("pause")); });
    // Resuming also needs active control and a capture that did not overflow; otherwise the button
    // is shown disabled.
    if (paused && !fenced)
        add(QStringLiteral("teaching-resume"), QStringLiteral("Resume"),
            QStringLiteral("Resuming…"), busy, !busy && control && !teaching->captureOverflow,
            false, [s] { s->changeTeachingState(QStringLiteral("resume")); });
    if (teaching && teaching->captureOverflow) {
        model.note = QStringLiteral("Input capture overflowed. You can stop and review this "
                                    "demonstration, but it cannot be resumed or saved as a skill.");
        // Taken before the stop or review button is added, so the note lands in front of it. For
        // an unfenced recording with Pause as the only button so far, this is 1, the index Stop
        // gets next. If no button follows, it equals the button count.
        model.noteBefore = int(model.buttons.size());
    }
    if (recording || paused)
        add(QStringLiteral("teaching-stop"), QStringLiteral("Stop & review"),
            QStringLiteral("Stopping…"), busy, !busy, false,
            [s] { s->changeTeachingState(QStringLiteral("stop")); });
    if (teaching && teaching->state == QLatin1String("review")) {
        // The action holds its own copy of the session, so it opens the one this model was built
        // from even if the state has moved on.
        const TeachingSession session = *teaching;
        // Passing false for `isBusy` keeps the label fixed; a running request only disables the
        // button.
        add(QStringLiteral("teaching-review"), QStringLiteral("Review"), QStringLiteral("Review"),
            false, !busy, false, [s, session] { s->openTeachingReview(session); });
    }
    if (fenced && teaching)
        add(QStringLiteral("teaching-check-status"), QStringLiteral("Check status"),
            QStringLiteral("Checking…"), busy, !busy, false, [s] { s->checkTeachingStatus(); });
    return model;
}

} // namespace orvo
