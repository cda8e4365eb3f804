/*
 * Lists a bot's saved skills, opens one to show its steps, and deletes one after a question. The
 * first show starts a load; loading, reading and deleting all go through run(), which updates the
 * stored state and calls refresh() to rebuild the visible body from it. A generation number and a
 * closed flag decide whether a finished request may still touch that state. The end of the session
 * sets the flag and asks the owner to close the route. Coroutines and callbacks hold a QPointer to
 * the panel, because it can be destroyed while they wait.
 */
#include "ui/chat/details/saved_skills_dialog.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/chat/details/details_metrics.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/teaching_event_summary.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace orvo {
namespace {

namespace ssm = chat_details::metrics;

// The number is an Operation cast to int in run(), so these cases depend on the order of its
// enumerators; reordering or inserting one would pair an action with the wrong sentence.
QString skillFallback(int operation)
{
    switch (operation) {
    case 0:
        return QStringLiteral("Could not load saved skills.");
    case 1:
        return QStringLiteral("Could not read this saved skill.");
    default:
        return QStringLiteral("Could not confirm skill deletion.");
    }
}

// At most the first `shown` summaries of a step's events, one per line.
QString skillEventLines(const std::shared_ptr<const Json> &events, int shown)
{
    QStringList lines;
    // A null pointer or a value that is not an array gives an empty string, and buildSkill() then
    // adds no label.
    if (events && events->is_array()) {
        for (const Json &event : *events) {
            // Checked before appending, so with `shown` at 8 the ninth event ends the loop.
            if (lines.size() == shown)
                break;
            lines.append(teachingEventSummary(event));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

SavedSkillsDialog::SavedSkillsDialog(SavedSkillsInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Gives the panel a body before anything is requested; the request itself waits for
    // showEvent().
    refresh();
}

SavedSkillsDialog::~SavedSkillsDialog()
{
    // Set only once the panel has been shown with a registry, hence the test before the call.
    if (m_untrack)
        m_untrack();
}

void SavedSkillsDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the panel reappears; only the first one registers and loads.
    // Later loads come from the Refresh button.
    if (m_started)
        return;
    m_started = true;
    if (m_inputs.registry) {
        QPointer<SavedSkillsDialog> self(this);
        // Registered before the load starts, so a session that ends during the load is noticed.
        m_untrack = m_inputs.registry->track([self] {
            if (self)
                self->closeForSessionEnd();
        });
    }
    // The flag is already set if the session callback has run by this point, and then no request
    // is sent.
    if (!m_closed)
        home_tasks::detach(run(Operation::load, std::nullopt), "loading saved skills");
}

void SavedSkillsDialog::closeForSessionEnd()
{
    m_closed = true;
    // Makes a request in progress out of date: a run that started as generation 1 finds 2 when it
    // resumes and drops its result.
    ++m_generation;
    QPointer<SavedSkillsDialog> self(this);
    // Closing is put off to the event loop, so the route is not torn down while the registry is
    // still inside its callback. By then the panel may be gone or hidden, in which case nothing is
    // left to close.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible() && self->m_inputs.closeRoute)
            self->m_inputs.closeRoute();
    });
}

// Carries out one operation from start to redraw. `skill` must hold a value for read and remove,
// which use its id unchecked; load passes nullopt.
QCoro::Task<> SavedSkillsDialog::run(Operation operation, std::optional<TeachingSkill> skill)
{
    QPointer<SavedSkillsDialog> self(this);
    // Each run takes the next number, so starting a new one also invalidates the one before it.
    const int generation = ++m_generation;
    const QString botId = m_inputs.bot ? m_inputs.bot->id : QString();
    const int which = static_cast<int>(operation);
    m_loading = true;
    m_error.reset();
    // Drawn before the first wait, so progress shows and the buttons are disabled while the
    // request runs.
    refresh();
    // Has to be asked after each wait and before any member is used. `self` is tested first
    // because the other two checks read the panel, which may no longer exist.
    const auto current = [&] {
        return self && !self->m_closed && self->m_generation == generation;
    };
    try {
        if (operation == Operation::load) {
            // Thrown inside the try block so that a missing function ends in the same error
            // display as a failed request.
            if (!m_inputs.loadSkills)
                throw ControlPlaneException(skillFallback(which));
            QCoro::Task<QList<TeachingSkill>> loading = m_inputs.loadSkills(botId);
            QList<TeachingSkill> listed = co_await std::move(loading);
            if (!current())
                co_return;
            m_skills = std::move(listed);
            // A fresh list also leaves the detail view, since refresh() prefers m_shown over the
            // list.
            m_shown.reset();
        } else if (operation == Operation::read) {
            if (!m_inputs.readSkill)
                throw ControlPlaneException(skillFallback(which));
            QCoro::Task<TeachingSkill> reading = m_inputs.readSkill(botId, skill->id);
            TeachingSkill read = co_await std::move(reading);
            if (!current())
                co_return;
            // Holding a skill here is what makes the next refresh() draw the detail instead of the
            // list.
            m_shown = std::move(read);
        } else {
            if (!m_inputs.deleteSkill)
                throw ControlPlaneException(skillFallback(which));
            QCoro::Task<> deleting = m_inputs.deleteSkill(botId, skill->id);
            co_await std::move(deleting);
            if (!current())
                co_return;
            // The deleted skill is removed by id from the list already held, without another
            // request. If the list was A, B, C and B is deleted, A and C remain in order.
            if (m_skills) {
                m_skills->removeIf(
                    [&](const TeachingSkill &listed) { return listed.id == skill->id; });
            }
            if (m_shown && m_shown->id == skill->id)
                m_shown.reset();
        }
    } catch (...) {
        // A failure that arrives late is dropped like a late result. The early return also leaves
        // m_loading alone, since a newer run may have set it.
        if (!current())
            co_return;
        // m_skills is not cleared, so a list loaded earlier stays visible under the error.
        m_error = chat_details::failureMessage(std::current_exception(), skillFallback(which));
    }
    m_loading = false;
    refresh();
}

// The skill is taken by value because the list it came from can be replaced while the question is
// open.
QCoro::Task<> SavedSkillsDialog::askToDelete(TeachingSkill skill)
{
    QPointer<SavedSkillsDialog> self(this);
    const QString botName = m_inputs.bot ? m_inputs.bot->name : QString();
    QCoro::Task<bool> asking = chat_details::ask(
        this, QStringLiteral("skill-delete"), QStringLiteral("Delete this skill?"),
        QString::fromUtf8("“") + skill.name + QString::fromUtf8("” will be removed from ") +
            botName + QStringLiteral("."),
        QStringLiteral("Keep skill"), QStringLiteral("Delete skill"), true);
    const bool yes = co_await std::move(asking);
    // The answer may come after the panel was destroyed, hidden or closed by the session's end; a
    // yes given then deletes nothing.
    if (!yes || !self || !self->isVisible() || self->m_closed)
        co_return;
    co_await self->run(Operation::remove, std::move(skill));
}

void SavedSkillsDialog::refresh()
{
    // Noted before the old body is hidden, because hiding a focused widget moves the focus
    // elsewhere.
    const bool focused = isAncestorOf(QApplication::focusWidget());
    if (m_body) {
        m_body->hide();
        // Deletion is deferred because this call often comes from a click on a button or row
        // inside the old body, whose event handler still has to return.
        m_body->deleteLater();
    }
    QWidget *body = nullptr;
    // The spinner stands alone only until a first list exists. Later operations keep the list on
    // screen, with a thin progress bar and disabled controls.
    if (m_loading && !m_skills) {
        body = new QWidget(this);
        auto *centre = new QHBoxLayout(body);
        centre->setContentsMargins(0, 0, 0, 0);
        auto *spinner = new design::ProgressIndicator(ssm::spinner, body);
        spinner->setObjectName(QStringLiteral("skills-spinner"));
        centre->addWidget(spinner, 0, Qt::AlignHCenter);
    } else if (m_shown) {
        body = new QWidget(this);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto *back =
            chat_details::textButton(QStringLiteral("All skills"), QStringLiteral("arrow_back"),
                                     body, QStringLiteral("skills-back"));
        back->setEnabled(!m_loading);
        QPointer<SavedSkillsDialog> self(this);
        connect(back, &QPushButton::clicked, this, [self] {
            // Leaving the detail is refused during a request, in line with the disabled button.
            if (!self || self->m_loading)
                return;
            // Going back needs no request: m_skills was kept, so the redraw shows the same list.
            self->m_shown.reset();
            self->refresh();
        });
        column->addWidget(back, 0, Qt::AlignLeft);
        column->addWidget(buildSkill(body));
    } else {
        body = buildList(this);
    }
    m_body = body;
    m_column->addWidget(body);
    body->show();
    // The focus stays in the panel when what held it was rebuilt.
    if (focused && !isAncestorOf(QApplication::focusWidget())) {
        // The detail has only the back button and the list only the refresh button, so the first
        // name found is the one on screen. The spinner body has neither and gets no focus.
        for (const char *key : {"skills-back", "skills-refresh"}) {
            if (auto *button = body->findChild<QPushButton *>(QString::fromLatin1(key))) {
                button->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

// Builds the list from the current state: error first, then progress, rows or the empty sentence,
// and Refresh last. Nothing is updated in place; a change of state needs another refresh().
QWidget *SavedSkillsDialog::buildList(QWidget *parent)
{
    auto *list = new QWidget(parent);
    list->setObjectName(QStringLiteral("skills-list"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_error) {
        QLabel *error = chat_details::errorText(list, "skills-error");
        error->setText(*m_error);
        error->show();
        column->addWidget(error);
    }
    if (m_loading)
        column->addWidget(design::thinProgressBar(list, "skills-progress"));
    const bool hasSkills = m_skills && !m_skills->isEmpty();
    // While loading, this branch is taken even without skills, so "No saved skills yet." cannot
    // appear before the answer is in.
    if (m_loading || hasSkills) {
        QPointer<SavedSkillsDialog> self(this);
        bool first = true;
        // Without a loaded list this walks an empty one. The loop works on a copy, which the
        // range-for keeps alive until it ends.
        for (const TeachingSkill &skill : m_skills.value_or(QList<TeachingSkill>())) {
            // Dividers go between rows, not around them: three skills get two.
            if (!first)
                column->addWidget(chat_details::divider(list));
            first = false;
            auto *row = new DetailsRow(
                QStringLiteral("auto_awesome"), true, skill.name,
                {QString::number(skill.steps.size()) + QStringLiteral(" demonstration steps")},
                true, list);
            row->setObjectName(QStringLiteral("skill-row-") + skill.id);
            auto *remove = chat_details::iconButton(QStringLiteral("delete"),
                                                    QStringLiteral("Delete ") + skill.name, row,
                                                    QStringLiteral("skill-delete-") + skill.id);
            row->setTrailing(remove);
            // Disabling a row also disables the delete button inside it, because Qt passes the
            // state on to children. It therefore comes after setTrailing() but covers the button
            // in either order.
            row->setEnabled(!m_loading);
            // The skill is captured by value, so the row keeps working on its own copy even if
            // m_skills changes. The checks are repeated at the click because the state may have
            // changed since the row was built.
            connect(row, &DetailsRow::activated, this, [self, skill] {
                if (self && !self->m_loading && !self->m_closed)
                    home_tasks::detach(self->run(Operation::read, skill), "reading a saved skill");
            });
            connect(remove, &QToolButton::clicked, this, [self, skill] {
                // This only opens the question; m_loading stays unset until the user agrees and
                // run() begins.
                if (self && !self->m_loading && !self->m_closed)
                    home_tasks::detach(self->askToDelete(skill), "deleting a saved skill");
            });
            column->addWidget(row);
        }
    } else {
        column->addWidget(
            chat_details::dimmed(QStringLiteral("No saved skills yet."), list, "skills-empty"));
    }
    auto *refresh = chat_details::textButton(QStringLiteral("Refresh"), QStringLiteral("refresh"),
                                             list, QStringLiteral("skills-refresh"));
    refresh->setEnabled(!m_loading);
    QPointer<SavedSkillsDialog> self(this);
    connect(refresh, &QPushButton::clicked, this, [self] {
        if (self && !self->m_loading && !self->m_closed)
            home_tasks::detach(self->run(Operation::load, std::nullopt), "loading saved skills");
    });
    column->addWidget(refresh, 0, Qt::AlignRight);
    return list;
}

// Requires m_shown to hold a skill, which refresh() checks before calling.
QWidget *SavedSkillsDialog::buildSkill(QWidget *parent)
{
    auto *detail = new QWidget(parent);
    detail->setObjectName(QStringLiteral("skill-detail"));
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (m_loading)
        column->addWidget(design::thinProgressBar(detail, "skill-progress"));
    // A reference is enough because the labels copy their text and nothing here waits or changes
    // m_shown.
    const TeachingSkill &skill = *m_shown;
    auto *instructions =
        new QLabel(skill.instructions.isEmpty() ? QStringLiteral("No additional instructions.")
                                                : skill.instructions,
                   detail);
    instructions->setObjectName(QStringLiteral("skill-instructions"));
    instructions->setTextFormat(Qt::PlainText);
    instructions->setWordWrap(true);
    // Lets the user select the instructions with the mouse and copy them, while they stay
    // read-only.
    instructions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    design::applyTextStyle(instructions, design::TextRole::bodyMedium);
    column->addWidget(instructions);
    column->addSpacing(ssm::skillInstructionsBelow);
    for (const TeachingSkillStep &step : skill.steps) {
        auto *title =
            new QLabel(QStringLiteral("Step ") + QString::number(step.stepNumber), detail);
        title->setObjectName(QStringLiteral("skill-step-") + QString::number(step.stepNumber));
        design::applyTextStyle(title, design::TextRole::calmRowTitle);
        // Taken after applyTextStyle so that only the weight differs from the usual row title; the
        // accent colour is applied to a palette copy in the same way.
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, design::color(design::Role::accent));
        title->setPalette(palette);
        column->addWidget(title);
        // A step may have no explanation or an empty one; both leave out the label, so no blank
        // line appears.
        if (step.explanation && !step.explanation->isEmpty()) {
            auto *explanation = new QLabel(*step.explanation, detail);
            explanation->setTextFormat(Qt::PlainText);
            explanation->setWordWrap(true);
            design::applyTextStyle(explanation, design::TextRole::bodyMedium);
            column->addWidget(explanation);
        }
        const QString events = skillEventLines(step.events, ssm::skillEventsShown);
        if (!events.isEmpty()) {
            QLabel *lines = chat_details::dimmed(events, detail);
            lines->setObjectName(QStringLiteral("skill-step-events-") +
                                 QString::number(step.stepNumber));
            lines->setContentsMargins(ssm::skillEventIndent, 0, 0, 0);
            column->addWidget(lines);
        }
        // Added after the last step too, which separates it from the closing note.
        column->addSpacing(ssm::skillStepBelow);
    }
    column->addWidget(chat_details::dimmed(
        QStringLiteral("This is a human demonstration for runtime guidance; it is not a "
                       "guaranteed replay."),
        detail, "skill-note"));
    return detail;
}

} // namespace orvo
