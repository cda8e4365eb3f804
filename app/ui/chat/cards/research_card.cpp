/*
 * Shows one research job as a card and keeps it current by polling. setInputs() names the job and
 * starts load(), whose answer goes into m_job; refresh() redraws the labels, bar and buttons from
 * that state, and schedule() books the next load() until the job is missing or no longer active.
 * Stop and save run through act(), which feeds its result into the same m_job and timer. These
 * coroutines can outlive the card or its job, so after a wait they check a QPointer and compare
 * m_generation. Window events only change the polling rate.
 */
#include "ui/chat/cards/research_card.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "ui/chat/cards/chat_card_parts.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/research_card_actions.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/files/delete_file_dialog.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/transient_notice.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

const QString kResearchUnreachable = QStringLiteral("Orvo could not reach the server. Try again.");
constexpr int kResearchBarWidth = 220;
constexpr int kResearchBarSteps = 1000;
constexpr std::int64_t kResearchNoticeMillis = 4'000;

const QRegularExpression &researchStepSeparator()
{
    static const QRegularExpression separator(QStringLiteral("[.:]"));
    return separator;
}

// Works on a grapheme, not a QChar, so a letter stored as a base plus a combining accent, or as a
// surrogate pair, is upper-cased whole. Empty text has no next boundary and comes back unchanged.
QString upperFirstGrapheme(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    if (end <= 0)
        return text;
    return text.left(end).toUpper() + text.mid(end);
}

std::optional<QString> researchHeading(const std::optional<ResearchJob> &job)
{
    if (!job)
        return std::nullopt;
    if (job->state == u"done")
        return job->reportKind == u"partial" ? QStringLiteral("Partial report ready")
                                             : QStringLiteral("Report ready");
    if (job->state == u"stopped")
        return QStringLiteral("Stopped");
    if (job->state == u"failed")
        return QStringLiteral("Couldn't finish");
    return std::nullopt;
}

QString researchSizeLabel(const QString &size)
{
    if (size == u"quick")
        return QStringLiteral("Quick research");
    if (size == u"deep")
        return QStringLiteral("Deep research");
    return QStringLiteral("Standard research");
}

// One written copy is enough to offer the report, whatever state the other is in.
bool researchHasWrittenCopy(const ResearchJob &job)
{
    return job.mdState == u"written" || job.docxState == u"written";
}

} // namespace

QString researchMinutesLabel(std::int64_t elapsedSeconds, std::int64_t limitSeconds)
{
    // The inner max keeps the upper bound from falling below 0, because std::clamp is undefined
    // when its bounds are reversed. With 700 seconds of a 600-second limit the label reads "10 of
    // 10 min".
    const std::int64_t clamped =
        std::clamp<std::int64_t>(elapsedSeconds, 0, std::max<std::int64_t>(0, limitSeconds));
    // The two sides round differently: a limit of 100 seconds shows as 2 minutes, but 100 elapsed
    // seconds show as 1, so such a job gets no further than "1 of 2 min".
    const auto total = static_cast<std::int64_t>(std::round(double(limitSeconds) / 60.0));
    return QString::number(clamped / 60) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral(" min");
}

std::optional<QString> researchStepBelow(const std::optional<QString> &heading,
                                         const std::optional<QString> &step, bool reportReady)
{
    if (!step)
        return std::nullopt;
    // The second prefix matters for a partial report, whose heading is "Partial report ready"
    // while its step may begin with "Report ready". The heading is tried first, and the loop cuts
    // one prefix at most.
    QStringList prefixes;
    if (heading)
        prefixes.append(*heading);
    if (reportReady)
        prefixes.append(QStringLiteral("Report ready"));
    QString rest = *step;
    for (const QString &prefix : std::as_const(prefixes)) {
        if (!rest.startsWith(prefix))
            continue;
        // A prefix counts only if it is the whole step or a full stop or colon follows. Under the
        // heading "Stopped", the step "Stopped early" stays whole, since a space follows.
        if (rest.size() > prefix.size() &&
            !researchStepSeparator().match(rest.mid(prefix.size(), 1)).hasMatch())
            continue;
        // Skips the full run of separators and spaces: "Stopped: out of time" is cut up to index 9
        // and leaves "out of time".
        qsizetype from = prefix.size();
        while (from < rest.size() &&
               (rest[from].isSpace() || rest[from] == u'.' || rest[from] == u':'))
            ++from;
        rest = rest.mid(from);
        break;
    }
    if (rest.trimmed().isEmpty())
        return std::nullopt;
    return upperFirstGrapheme(rest);
}

ResearchCard::ResearchCard(Clock &clock, QWidget *parent) : QWidget(parent), m_clock(clock)
{
    // The frame sits in no layout of the card. placeFrame() positions it on each resize and
    // refresh, and the card's size hints are worked out from the frame.
    m_frame = new QFrame(this);
    QVBoxLayout *column = chat_cards::frameColumn(m_frame, design::Role::accent, u"travel_explore");

    m_title = design::textLabel(QString(), design::TextRole::titleSmall, m_frame, "research-title");
    m_size = design::textLabel(QString(), design::TextRole::bodySmall, m_frame, "research-size",
                               design::Role::muted);
    m_heading =
        design::textLabel(QString(), design::TextRole::labelLarge, m_frame, "research-heading");
    m_below = design::textLabel(QString(), design::TextRole::bodySmall, m_frame, "research-step");
    m_minutes = design::textLabel(QString(), design::TextRole::labelSmall, m_frame,
                                  "research-minutes", design::Role::muted);
    m_bar = new QProgressBar(m_frame);
    m_bar->setObjectName(QStringLiteral("research-progress"));
    m_bar->setRange(0, kResearchBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(kResearchBarWidth, 4);
    for (QWidget *part : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_size),
                          static_cast<QWidget *>(m_heading), static_cast<QWidget *>(m_below),
                          static_cast<QWidget *>(m_minutes), static_cast<QWidget *>(m_bar)})
        column->addWidget(part);

    m_buttons = new QWidget(m_frame);
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(4);
    const auto button = [&](const QString &text, const char *key) {
        QPushButton *made =
            chat_details::textButton(text, QString(), m_buttons, QLatin1String(key));
        row->addWidget(made);
        return made;
    };
    m_stop = button(QStringLiteral("Stop"), "research-stop");
    m_open = button(QStringLiteral("Open report"), "research-open-report");
    m_folder = button(QStringLiteral("Show in Files"), "research-show-in-files");
    m_save = button(QStringLiteral("Save report"), "research-save-report");
    row->addStretch(1);
    column->addWidget(m_buttons);

    // The click only opens the question. m_busy is tested again in confirmStop() and act(),
    // because a save can begin while the question is open.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (!m_busy)
            home_tasks::detach(confirmStop(), "asking to stop a research job");
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!m_busy)
            home_tasks::detach(act(false), "saving a research report");
    });
    // Unlike stop and save this bypasses act(), so m_busy neither blocks it nor is set by it.
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_job && m_inputs.actions && m_inputs.actions->openReport)
            home_tasks::detach(m_inputs.actions->openReport(m_inputs.research, *m_job),
                               "opening a research report");
    });
    connect(m_folder, &QPushButton::clicked, this, [this] {
        if (m_job && m_inputs.actions && m_inputs.actions->showFolder)
            m_inputs.actions->showFolder(*m_job);
    });
    refresh();
}

ResearchCard::~ResearchCard()
{
    cancelTimer();
}

void ResearchCard::setInputs(ResearchCardInputs inputs)
{
    // Compared before the move below overwrites the old id. m_hasInputs makes the first call count
    // as a new job even if its id equals that of the default inputs.
    const bool sameJob = m_hasInputs && inputs.research.jobId == m_inputs.research.jobId;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    m_frame->setObjectName(QStringLiteral("research-card-") + m_inputs.research.jobId);
    if (sameJob) {
        refresh();
        return;
    }
    cancelTimer();
    // A load() or act() still waiting for the old job now drops its answer. m_loading has to be
    // cleared as well, or the load() below would return without asking.
    ++m_generation;
    m_job.reset();
    m_missing = false;
    m_loading = false;
    m_busy = false;
    refresh();
    home_tasks::detach(load(), "polling a research job");
}

bool ResearchCard::isPolling() const
{
    return m_timer && m_timer->isActive();
}

int ResearchCard::heightForWidth(int width) const
{
    return chat_cards::frameSizeIn(m_frame, width).height();
}

QSize ResearchCard::sizeHint() const
{
    return chat_cards::frameSizeIn(m_frame, chat_cards::maxWidth);
}

void ResearchCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    chat_cards::placeFrame(m_frame, this);
}

void ResearchCard::cancelTimer()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
}

QCoro::Task<> ResearchCard::load()
{
    // Without a load action the card never polls, since this return comes before schedule().
    if (m_loading || !m_inputs.actions || !m_inputs.actions->load)
        co_return;
    m_loading = true;
    cancelTimer();
    QPointer<ResearchCard> self(this);
    const int generation = m_generation;
    try {
        QCoro::Task<std::optional<ResearchJob>> loading =
            m_inputs.actions->load(m_inputs.research.jobId);
        const std::optional<ResearchJob> job = co_await std::move(loading);
        if (!self || generation != m_generation)
            co_return;
        // An empty answer marks the job missing but keeps the last known m_job, so a report
        // already written can still be opened.
        m_missing = !job;
        if (job)
            m_job = job;
        refresh();
    } catch (...) {
        // The card keeps what it showed and asks again at the next poll.
        ignoreFailure("polling a research job");
    }
    // Checked again because a failure skips the test above, and because refresh() emits
    // contentChanged, whose receiver may delete the card or set another job. After a change of job
    // m_loading belongs to the newer load() and must not be cleared here.
    if (!self || generation != m_generation)
        co_return;
    m_loading = false;
    schedule();
}

void ResearchCard::schedule()
{
    cancelTimer();
    // A job that was never loaded passes this test, which is how a failed first poll gets retried.
    if (m_missing || (m_job && !m_job->isActive()))
        return;
    const std::int64_t delay =
        m_tickersOn ? m_inputs.pollIntervalMillis : m_inputs.mutedPollIntervalMillis;
    QPointer<ResearchCard> self(this);
    m_timer = m_clock.schedule(delay, [self] {
        if (self)
            home_tasks::detach(self->load(), "polling a research job");
    });
}

QCoro::Task<> ResearchCard::confirmStop()
{
    QPointer<ResearchCard> self(this);
    QCoro::Task<bool> asking = showFileQuestion(
        window(), QStringLiteral("research-stop"), QStringLiteral("Stop this research?"),
        QStringLiteral("What was found so far is saved."), QStringLiteral("Stop research"), true,
        QStringLiteral("Keep going"));
    const bool confirmed = co_await std::move(asking);
    // The answer can come much later; a card that is gone, hidden or busy with a save by then
    // drops the request.
    if (!self || !confirmed || !isVisible() || m_busy)
        co_return;
    QCoro::Task<> stopping = act(true);
    co_await std::move(stopping);
}

QCoro::Task<> ResearchCard::act(bool stop)
{
    if (m_busy || !m_inputs.actions)
        co_return;
    const auto &operation = stop ? m_inputs.actions->stop : m_inputs.actions->save;
    if (!operation)
        co_return;
    // Raised and shown before the wait, so both buttons are disabled while the request runs.
    m_busy = true;
    refresh();
    QPointer<ResearchCard> self(this);
    const int generation = m_generation;
    try {
        QCoro::Task<ResearchJob> acting = operation(m_inputs.research.jobId);
        ResearchJob job = co_await std::move(acting);
        if (!self)
            co_return;
        // The returned job replaces the polled one at once. schedule() cancels the old timer
        // first, so a job that is no longer active gets no more polls.
        if (generation == m_generation) {
            m_job = std::move(job);
            schedule();
        }
    } catch (...) {
        if (!self)
            co_return;
        if (generation == m_generation)
            showError(std::current_exception());
    }
    // After a change of job setInputs() has already cleared m_busy; clearing it here could release
    // an action the new job has under way.
    if (generation != m_generation)
        co_return;
    m_busy = false;
    refresh();
}

void ResearchCard::showError(const std::exception_ptr &error)
{
    showTransientNotice(window(), failureMessage(error, kResearchUnreachable),
                        kResearchNoticeMillis, 24, &m_clock);
}

void ResearchCard::refresh()
{
    const ResearchRef &research = m_inputs.research;
    const std::int64_t limit = m_job ? m_job->timeLimitSeconds : research.timeLimitSeconds;
    const std::int64_t elapsed = m_job ? m_job->elapsedSeconds : 0;
    const bool active = m_job ? m_job->isActive() : !m_missing;
    const std::optional<QString> heading = researchHeading(m_job);
    std::optional<QString> step;
    if (m_job && !m_job->step.isEmpty())
        step = m_job->step;
    else if (!m_missing)
        step = QStringLiteral("Starting…");
    const std::optional<QString> below =
        researchStepBelow(heading, step, m_job && m_job->state == u"done");
    const bool hasCopy = m_job && researchHasWrittenCopy(*m_job);
    const QString size = researchSizeLabel(research.size);

    m_title->setText(research.title);
    m_size->setText(size);
    m_heading->setText(heading.value_or(QString()));
    m_heading->setVisible(bool(heading));
    m_below->setText(below.value_or(QString()));
    m_below->setVisible(bool(below));
    // m_job can be out of date, since a missing answer keeps it, so m_missing hides the progress
    // and the Stop button even if the last known state was active.
    const bool progress = active && !m_missing && m_job;
    const QString minutes = researchMinutesLabel(elapsed, limit);
    m_minutes->setText(minutes);
    m_minutes->setVisible(progress);
    m_bar->setVisible(progress);
    // A limit of 0 or less leaves the bar empty instead of dividing by it. 150 of 600 seconds
    // gives the value 250, and 700 of 600 is held at 1000.
    const double fraction = limit > 0 ? std::clamp(double(elapsed) / double(limit), 0.0, 1.0) : 0.0;
    m_bar->setValue(int(std::lround(fraction * kResearchBarSteps)));
    m_bar->setAccessibleName(minutes);

    m_stop->setVisible(!m_missing && m_job && active);
    m_stop->setEnabled(!m_busy);
    m_open->setVisible(hasCopy);
    m_folder->setVisible(m_job && !active && hasCopy);
    m_save->setVisible(m_job && m_job->canSave());
    m_save->setEnabled(!m_busy);
    // isVisibleTo() tells whether a button would show if the row did. isVisible() is false for all
    // four while the row is hidden, so the row could never come back.
    m_buttons->setVisible(m_stop->isVisibleTo(m_buttons) || m_open->isVisibleTo(m_buttons) ||
                          m_folder->isVisibleTo(m_buttons) || m_save->isVisibleTo(m_buttons));
    m_frame->setAccessibleName(research.title + QStringLiteral(", ") + heading.value_or(size));
    // New text can change the height: the frame is placed again and the parent layout told to ask
    // for the size anew before listeners hear of it.
    chat_cards::placeFrame(m_frame, this);
    updateGeometry();
    emit contentChanged();
}

void ResearchCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    // The card can move to another window between shows, so the filter follows it. A card that is
    // its own window needs none.
    if (top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        if (top && top != this)
            top->installEventFilter(this);
    }
    updateTickers();
}

void ResearchCard::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTickers();
}

bool ResearchCard::eventFilter(QObject *watched, QEvent *event)
{
    // These events only prompt a fresh look; losing the focus does not by itself slow the polling.
    switch (event->type()) {
    case QEvent::WindowStateChange:
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        updateTickers();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ResearchCard::updateTickers()
{
    const QWidget *top = window();
    const QWidget *modal = QApplication::activeModalWidget();
    // A card inside the modal dialog itself is not covered, hence the comparisons with its own
    // window.
    const bool covered = !isVisible() || (top && top->isMinimized()) ||
                         (modal && modal != top && modal->window() != top);
    setTickersOn(!covered);
}

void ResearchCard::setTickersOn(bool on)
{
    if (on == m_tickersOn)
        return;
    m_tickersOn = on;
    // A waiting poll is booked again at the new rate: with the default intervals, coming back into
    // view replaces what is left of 30 seconds with a fresh 5. During a load nothing is booked
    // here, as load() ends in schedule() and reads the new rate there.
    if (!m_loading && isPolling())
        schedule();
}

} // namespace orvo
