/*
 * Lists a bot's teaching sessions whose state is "review" and takes one of them through its
 * review. The first show registers for the session's end and starts a load; a row or "Refresh"
 * starts the next operation. Each operation raises a shared generation number, and after its await
 * it goes on only while that number is still the latest and the panel is open. The whole body is
 * drawn anew from the loading flag, the error and the list, so a change of state must be followed
 * by refresh(). A saved skill leads back into a load.
 */
#include "ui/chat/details/teaching_drafts_dialog.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/chat/details/details_metrics.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/teaching_review_dialog.h"
#include "ui/design/progress_indicator.h"
#include "ui/home/home_tasks.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace orvo {
namespace {

const QString kDraftsSessionEnded = QStringLiteral("Your Orvo session has ended.");

bool draftsRegistryClosed(const std::shared_ptr<SessionRequestRegistry> &registry)
{
    return registry && registry->isClosed();
}

// The review's operations on the opened session: an answer counts only while the signed-in
// session lasts and when it is about that session (or, for a skill, that bot).
QCoro::Task<TeachingSession> draftsExplain(TeachingExplanationUpdater update,
                                           std::shared_ptr<SessionRequestRegistry> registry,
                                           QString sessionId, QString stepId,
                                           std::optional<QString> explanation)
{
    // The function object is a by-value parameter, so it lives in the coroutine frame until the
    // awaited call is done, even if the panel's inputs are gone by then.
    QCoro::Task<TeachingSession> running = update(sessionId, stepId, explanation);
    TeachingSession session = co_await std::move(running);
    // An answer about another session, or one that comes after the registry closed, becomes an
    // exception; the review then takes its failure path and keeps its own steps.
    if (draftsRegistryClosed(registry) || session.id != sessionId)
        throw ControlPlaneException(kDraftsSessionEnded);
    co_return session;
}

QCoro::Task<TeachingSession> draftsRemove(TeachingStepRemover remove,
                                          std::shared_ptr<SessionRequestRegistry> registry,
                                          QString sessionId, QString stepId)
{
    QCoro::Task<TeachingSession> running = remove(sessionId, stepId);
    TeachingSession session = co_await std::move(running);
    if (draftsRegistryClosed(registry) || session.id != sessionId)
        throw ControlPlaneException(kDraftsSessionEnded);
    co_return session;
}

QCoro::Task<TeachingSkill> draftsSave(TeachingSkillSaver save,
                                      std::shared_ptr<SessionRequestRegistry> registry,
                                      QString sessionId, QString botId, QString name,
                                      QString instructions)
{
    QCoro::Task<TeachingSkill> running = save(sessionId, name, instructions);
    TeachingSkill skill = co_await std::move(running);
    // A skill is matched by its bot, since the session id has no counterpart to compare in the
    // answer used here.
    if (draftsRegistryClosed(registry) || skill.botId != botId)
        throw ControlPlaneException(kDraftsSessionEnded);
    co_return skill;
}

} // namespace

TeachingDraftsDialog::TeachingDraftsDialog(TeachingDraftsInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    refresh();
}

TeachingDraftsDialog::~TeachingDraftsDialog()
{
    if (m_untrack)
        m_untrack();
}

void TeachingDraftsDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes each time the panel reappears; the flag keeps it to one registration and
    // one automatic load.
    if (m_started)
        return;
    m_started = true;
    if (m_inputs.registry) {
        QPointer<TeachingDraftsDialog> self(this);
        m_untrack = m_inputs.registry->track([self] {
            if (self)
                self->closeForSessionEnd();
        });
    }
    if (!m_closed)
        home_tasks::detach(load(), "loading teaching reviews");
}

void TeachingDraftsDialog::closeForSessionEnd()
{
    m_closed = true;
    // Operations still waiting hold the older number, so together with the flag this makes
    // current() false for them when they resume.
    ++m_generation;
    QPointer<TeachingDraftsDialog> self(this);
    // The route is closed from the event loop and not inside the registry's callback, which can
    // thus return before widgets start to go. With this object as context the timer lapses if the
    // panel is destroyed first.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible() && self->m_inputs.closeRoute)
            self->m_inputs.closeRoute();
    });
}

bool TeachingDraftsDialog::current(int generation) const
{
    // True for the latest operation on an open panel: if a load took number 5 and something later
    // took 6, current(5) is false and the load's answer is dropped.
    return !m_closed && m_generation == generation;
}

QCoro::Task<> TeachingDraftsDialog::load()
{
    QPointer<TeachingDraftsDialog> self(this);
    const int generation = ++m_generation;
    const QString botId = m_inputs.bot ? m_inputs.bot->id : QString();
    // The flag and the cleared error are drawn before the request starts, so the rows and
    // "Refresh" are already disabled while it runs.
    m_loading = true;
    m_error.reset();
    refresh();
    try {
        if (!m_inputs.loadSessions)
            throw ControlPlaneException(QStringLiteral("Could not load teaching reviews."));
        QCoro::Task<QList<TeachingSessionSummary>> loading = m_inputs.loadSessions(botId);
        const QList<TeachingSessionSummary> listed = co_await std::move(loading);
        // The widget may have been destroyed during the await, so the pointer is tested before any
        // member is touched. A superseded load leaves the loading flag alone, as it now belongs to
        // the newer operation.
        if (!self || !self->current(generation))
            co_return;
        QList<TeachingSessionSummary> waiting;
        for (const TeachingSessionSummary &summary : listed) {
            // Sessions in other states are left out: of three summaries with one in "review", a
            // single row is drawn.
            if (summary.state == u"review")
                waiting.append(summary);
        }
        m_sessions = std::move(waiting);
    } catch (...) {
        if (!self || !self->current(generation))
            co_return;
        // The earlier list is kept, so after a failed reload its rows appear again beneath the
        // error.
        m_error = chat_details::failureMessage(std::current_exception(),
                                               QStringLiteral("Could not load teaching reviews."));
    }
    m_loading = false;
    refresh();
}

// The loading flag stays set from the read until the review has closed, which is what keeps a
// second review from being opened from the list.
QCoro::Task<> TeachingDraftsDialog::open(TeachingSessionSummary summary)
{
    QPointer<TeachingDraftsDialog> self(this);
    const int generation = ++m_generation;
    const QString botId = m_inputs.bot ? m_inputs.bot->id : QString();
    m_loading = true;
    m_error.reset();
    refresh();
    bool reload = false;
    try {
        if (!m_inputs.readSession)
            throw ControlPlaneException(QStringLiteral("Could not open this teaching review."));
        QCoro::Task<TeachingSession> reading = m_inputs.readSession(summary.id);
        const TeachingSession session = co_await std::move(reading);
        if (!self || !self->isVisible() || !self->current(generation))
            co_return;
        // A session that moved on since the list was read opens nothing, silently.
        if (session.id == summary.id && session.botId == botId && session.state == u"review") {
            // The review's callbacks hold copies of the functions, the registry and the ids
            // instead of this panel, so a request they start does not depend on the panel staying
            // alive.
            TeachingReviewInputs review;
            review.session = session;
            review.registry = m_inputs.registry;
            const auto registry = m_inputs.registry;
            const QString sessionId = session.id;
            // A function is passed on only if it was supplied; an empty one stays empty in the
            // review, which checks for that and shows an error.
            if (m_inputs.updateExplanation) {
                review.updateExplanation = [update = m_inputs.updateExplanation, registry,
                                            sessionId](QString stepId,
                                                       std::optional<QString> explanation) {
                    return draftsExplain(update, registry, sessionId, std::move(stepId),
                                         std::move(explanation));
                };
            }
            if (m_inputs.removeStep) {
                review.removeStep = [remove = m_inputs.removeStep, registry,
                                     sessionId](QString stepId) {
                    return draftsRemove(remove, registry, sessionId, std::move(stepId));
                };
            }
            if (m_inputs.saveSkill) {
                review.saveSkill = [save = m_inputs.saveSkill, registry, sessionId,
                                    botId](QString name, QString instructions) {
                    return draftsSave(save, registry, sessionId, botId, std::move(name),
                                      std::move(instructions));
                };
            }
            QCoro::Task<std::optional<TeachingSkill>> reviewing =
                showTeachingReview(this, std::move(review));
            const std::optional<TeachingSkill> skill = co_await std::move(reviewing);
            if (!self)
                co_return;
            // No skill means the review was closed without a save, and the list is then simply
            // enabled again.
            reload = skill.has_value() && self->isVisible() && !self->m_closed;
        }
    } catch (...) {
        if (!self || !self->isVisible() || !self->current(generation))
            co_return;
        m_error = chat_details::failureMessage(
            std::current_exception(), QStringLiteral("Could not open this teaching review."));
    }
    // load() takes a generation of its own and clears the loading flag itself, so the check below
    // would see this operation as outdated; hence the return straight after it.
    if (reload) {
        co_await self->load();
        co_return;
    }
    if (!self || !self->isVisible() || !self->current(generation))
        co_return;
    m_loading = false;
    refresh();
}

void TeachingDraftsDialog::refresh()
{
    // Read before the old body is hidden, because hiding a focused widget takes the focus away
    // from it.
    const bool focused = isAncestorOf(QApplication::focusWidget());
    if (m_body) {
        // The click that led here may come from a button or row inside the old body, so that body
        // is hidden now and deleted only once control is back in the event loop.
        m_body->hide();
        m_body->deleteLater();
    }
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A first load shows the spinner alone. A later one keeps the known rows, disabled, under a
    // thin progress bar, so the list does not vanish during a refresh.
    if (m_loading && !m_sessions) {
        auto *spinner = new design::ProgressIndicator(chat_details::metrics::spinner, body);
        spinner->setObjectName(QStringLiteral("reviews-spinner"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
    } else {
        if (m_error) {
            QLabel *error = chat_details::errorText(body, "reviews-error");
            error->setText(*m_error);
            error->show();
            column->addWidget(error);
        }
        if (m_loading)
            column->addWidget(design::thinProgressBar(body, "reviews-progress"));
        if (!m_loading && (!m_sessions || m_sessions->isEmpty())) {
            column->addWidget(chat_details::dimmed(QStringLiteral("No teaching reviews waiting."),
                                                   body, "reviews-empty"));
        } else {
            QPointer<TeachingDraftsDialog> self(this);
            bool first = true;
            // value_or gives a copy that lives for the whole loop, and an empty list while nothing
            // has been loaded yet.
            for (const TeachingSessionSummary &summary :
                 m_sessions.value_or(QList<TeachingSessionSummary>())) {
                if (!first)
                    column->addWidget(chat_details::divider(body));
                first = false;
                auto *row = new DetailsRow(
                    QStringLiteral("school"), true,
                    QString::fromUtf8("Demonstration · ") + QString::number(summary.stepCount) +
                        QStringLiteral(" steps"),
                    {QStringLiteral("Needs review before saving")}, true, body);
                row->setObjectName(QStringLiteral("review-row-") + summary.id);
                row->setChevron();
                row->setEnabled(!m_loading);
                // The summary is captured by value, since the list it came from is replaced by the
                // next load.
                connect(row, &DetailsRow::activated, this, [self, summary] {
                    // The state is tested again at the click, as a row of an older body may
                    // outlast the state it was drawn for.
                    if (self && !self->m_loading && !self->m_closed)
                        home_tasks::detach(self->open(summary), "opening a teaching review");
                });
                column->addWidget(row);
            }
        }
        auto *refresh =
            chat_details::textButton(QStringLiteral("Refresh"), QStringLiteral("refresh"), body,
                                     QStringLiteral("reviews-refresh"));
        refresh->setEnabled(!m_loading);
        QPointer<TeachingDraftsDialog> self(this);
        connect(refresh, &QPushButton::clicked, this, [self] {
            if (self && !self->m_loading && !self->m_closed)
                home_tasks::detach(self->load(), "loading teaching reviews");
        });
        column->addWidget(refresh, 0, Qt::AlignRight);
    }
    m_body = body;
    m_column->addWidget(body);
    body->show();
    if (focused) {
        // The lookup finds nothing while the spinner stands alone, because that body has no
        // "Refresh" button.
        if (auto *refresh = body->findChild<QPushButton *>(QStringLiteral("reviews-refresh")))
            refresh->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace orvo
