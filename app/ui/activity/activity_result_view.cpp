/*
 * Shows the result of one run, either embedded in a page or inside a modal dialog. The constructor
 * builds the fixed header, and the first show event starts a load whose coroutine stores details
 * or an error and then has the part under the header rebuilt from that state. Every rebuild starts
 * from an empty part, so what is on screen follows from the loading flag, the error and the
 * details. A generation number and a QPointer keep a late reply from touching a view that has
 * moved on or gone. The dialog wraps the same view, sizes it from its parent's window and reports
 * its closing through an awaitable.
 */
#include "ui/activity/activity_result_view.h"

#include "core/text.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "ui/activity/activity_parts.h"
#include "ui/activity/activity_result_list.h"
#include "ui/activity/activity_style.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/bot_avatar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

const QString kResultAnotherTeammate =
    QStringLiteral("The server returned a result for another teammate.");
const QString kRunLoadFailed = QStringLiteral("Could not load this task result.");
constexpr int kResultAvatarSize = 25;

// Empties the layout by taking its first item until takeAt returns null, so the indexes never
// shift under the loop.
void clearResultLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the tree at once (for the eye and for lookups by key), deleted after the
            // current event, which may be a click of one of its buttons.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // held.
        delete item;
    }
}

QLabel *resultSelectableText(const QString &text, QWidget *parent, const char *key = nullptr)
{
    QLabel *label = design::textLabel(text, design::TextRole::bodyMedium, parent, key);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Plain text keeps QLabel from detecting markup, so a summary such as "<b>x</b>" appears with
    // its tags as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ActivityResultView::ActivityResultView(ActivityResultInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new activity::ActivityResultList(m_inputs.embedded, this);
    if (m_inputs.embedded)
        m_scroll->setObjectName(QStringLiteral("activity-result-content"));
    m_scroll->setAccessibleName(QStringLiteral("Task result"));
    outer->addWidget(m_scroll);
    connect(m_scroll, &activity::ActivityResultList::fileActivated, this,
            [open = m_inputs.downloadAttachment](const ChatAttachmentRef &file) {
                if (open)
                    home_tasks::detach(open(file), "opening a file of a run");
            });

    auto *content = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(content);
    // The embedded form brings its own margins. In the dialog they are 0, because the dialog's
    // column already has 24 at each side.
    column->setContentsMargins(m_inputs.embedded ? 20 : 0, m_inputs.embedded ? 16 : 0,
                               m_inputs.embedded ? 20 : 0, 0);
    column->setSpacing(12);

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    if (m_inputs.bot) {
        auto *avatar = new BotAvatar(content);
        avatar->setInputs({*m_inputs.bot, kResultAvatarSize});
        head->addWidget(avatar);
        head->addWidget(design::textLabel(m_inputs.bot->name, design::TextRole::titleSmall, content,
                                          "activity-result-bot", design::Role::accent));
    }
    head->addStretch(1);
    m_pill = new activity::StatusPill(content);
    m_pill->setObjectName(QStringLiteral("activity-result-status"));
    // The pill begins with the item's status; buildRunPart replaces it with the run's own status
    // once details are there.
    m_pill->setStatus(m_inputs.status);
    head->addWidget(m_pill);
    column->addLayout(head);

    if (m_inputs.scheduledFor)
        column->addWidget(design::textLabel(QStringLiteral("Scheduled for ") +
                                                activity::historyDate(*m_inputs.scheduledFor),
                                            design::TextRole::bodySmall, content,
                                            "activity-result-scheduled", design::Role::muted));
    if (!text::isBlank(m_inputs.summary)) {
        column->addWidget(activity::sectionLabel(QStringLiteral("Task"), content));
        column->addWidget(
            resultSelectableText(m_inputs.summary, content, "activity-result-summary"));
    }
    // The run part has a container and layout of its own, so a rebuild can clear it without
    // touching the header above.
    m_runPart = new QWidget(content);
    m_runPart->setObjectName(QStringLiteral("activity-result-run"));
    m_runLayout = new QVBoxLayout(m_runPart);
    m_runLayout->setContentsMargins(0, 0, 0, 0);
    m_runLayout->setSpacing(8);
    column->addWidget(m_runPart);
    m_scroll->setHeader(content);
    // Before the first show this already displays the sentence for an item without a run. With a
    // run id there is nothing to show yet, so the part stays hidden until the load starts.
    showRunPart();
}

ActivityResultView::~ActivityResultView()
{
    // Makes the number held by a waiting loadRun stale. That coroutine tests its QPointer first,
    // since it may resume when the view no longer exists.
    ++m_generation;
}

void ActivityResultView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears; only the first one may start the load.
    if (m_started)
        return;
    m_started = true;
    // A missing guard counts as a session that holds. The answer is kept, so a view first shown
    // after its session ended leaves the run part empty on later rebuilds too.
    m_sessionHeldAtStart = !m_inputs.isSessionCurrent || m_inputs.isSessionCurrent();
    if (m_inputs.runId && m_sessionHeldAtStart)
        load();
    else
        showRunPart();
}

void ActivityResultView::load()
{
    // The first show and the retry button both come through here. The loading flag keeps two loads
    // from running side by side.
    if (!m_inputs.runId || m_loading || !m_inputs.loadRun ||
        (m_inputs.isSessionCurrent && !m_inputs.isSessionCurrent()))
        return;
    home_tasks::detach(loadRun(), "loading an activity's run");
}

QCoro::Task<> ActivityResultView::loadRun()
{
    const int generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    showRunPart();
    // What is needed after the wait is copied into locals here, because `this` may be destroyed by
    // the time the coroutine resumes. From then on members are reached through `self`, after a
    // null check.
    QPointer<ActivityResultView> self(this);
    const QString runId = *m_inputs.runId;
    const QString botId = m_inputs.bot ? m_inputs.bot->id : QString();
    const SessionGuard guard = m_inputs.isSessionCurrent;
    const bool embedded = m_inputs.embedded;
    std::optional<QString> failure;
    try {
        QCoro::Task<ActivityRunDetails> loading = m_inputs.loadRun(runId, botId);
        ActivityRunDetails details = co_await std::move(loading);
        if (!self || self->m_generation != generation)
            co_return;
        // The reply belongs to a session that is over, so it is dropped. The modal form is told to
        // close; an embedded view emits nothing and keeps its loading state.
        if (guard && !guard()) {
            if (!embedded)
                emit self->sessionEnded();
            co_return;
        }
        // Both ids must match the request. Without a bot the expected bot id is empty, so a run
        // that names a bot is refused with the same message.
        if (details.run.id != runId || details.run.botId != botId)
            failure = kResultAnotherTeammate;
        else
            self->m_details = std::move(details);
    } catch (...) {
        failure = failureMessage(std::current_exception(), kRunLoadFailed);
    }
    // Checked again because a load that threw arrives here through the catch block, past the
    // checks above.
    if (!self || self->m_generation != generation || (guard && !guard()))
        co_return;
    // On success `failure` is empty, which clears the error. Both members must be set before the
    // rebuild, which reads them.
    self->m_error = failure;
    self->m_loading = false;
    self->showRunPart();
}

void ActivityResultView::showRunPart()
{
    buildRunPart();
    // Shown now rather than after the frame, so that the pane's height counts them at once.
    for (int i = 0; i < m_runLayout->count(); ++i)
        if (QWidget *widget = m_runLayout->itemAt(i)->widget())
            widget->show();
    // The part is also empty when the sections went to the painted list. Hiding it then saves the
    // column's spacing of 12 around an empty widget.
    m_runPart->setVisible(m_runLayout->count() > 0);
}

// The first state that applies wins: no run, session over at the start, loading, error, details.
// Both the widgets and the painted items are cleared first, so nothing of the previous state
// remains.
void ActivityResultView::buildRunPart()
{
    clearResultLayout(m_runLayout);
    m_scroll->setItems({});
    if (m_details)
        m_pill->setStatus(agentRunStatusName(m_details->run.status));
    if (!m_inputs.runId) {
        m_runLayout->addWidget(design::textLabel(activity::noRunMessage(m_inputs.status),
                                                 design::TextRole::bodyMedium, m_runPart,
                                                 "activity-result-no-run", design::Role::muted));
        return;
    }
    if (m_started && !m_sessionHeldAtStart)
        return;
    if (m_loading) {
        auto *spinner = new design::ProgressIndicator(28, m_runPart);
        spinner->setObjectName(QStringLiteral("activity-result-loading"));
        spinner->setAccessibleName(QStringLiteral("Loading task result"));
        m_runLayout->addWidget(spinner, 0, Qt::AlignLeft);
        return;
    }
    // The error comes before the details: if a later load fails, details from an earlier one stay
    // stored but are not shown.
    if (m_error) {
        m_runLayout->addWidget(design::textLabel(*m_error, design::TextRole::bodyMedium, m_runPart,
                                                 "activity-result-error", design::Role::softError));
        QPushButton *retry = activity::retryButton(m_runPart, "activity-result-retry");
        connect(retry, &QPushButton::clicked, this, [this] { load(); });
        m_runLayout->addWidget(retry, 0, Qt::AlignLeft);
        return;
    }
    if (m_details)
        showSections(activity::resultSections(*m_details));
}

// A message becomes a card widget in the run part, while ordinary sections become items of the
// scrolling list. The caller has emptied both places.
void ActivityResultView::showSections(const activity::RunResultSections &sections)
{
    if (sections.message)
        m_runLayout->addWidget(activity::messageCard(*sections.message, m_runPart));
    else
        m_scroll->setItems(activity::resultItems(sections));
}

// --- The modal form -----------------------------------------------------------------------------

ActivityResultDialog::ActivityResultDialog(ActivityResultInputs inputs, QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    setObjectName(QStringLiteral("activity-result-dialog"));
    setAccessibleName(inputs.title);
    setWindowTitle(inputs.title);
    design::setVariant(this, design::Variant::dialog);
    // The selector names the dialog's object, so the background does not spread to child widgets;
    // it depends on the object name set above.
    setStyleSheet(
        QStringLiteral("#activity-result-dialog { background: %1; }")
            .arg(design::cssColor(activity::style::color(activity::style::kDialogSurface))));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    QLabel *title = design::textLabel(inputs.title, design::TextRole::dialogTitle, this,
                                      "activity-result-title");
    // The title may be a whole prompt, so its height is held to two lines: with a line spacing of
    // 20 the limit is 42.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    titleRow->addWidget(title, 1);
    QPushButton *close = activity::iconButton(
        QStringLiteral("close"), QStringLiteral("Close result"), this, "activity-result-close");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    // Set whatever the caller passed, and before the inputs are moved into the view. The title has
    // to be read before that move as well.
    inputs.embedded = false;
    m_view = new ActivityResultView(std::move(inputs), this);
    connect(m_view, &ActivityResultView::sessionEnded, this, &QDialog::reject);
    column->addWidget(m_view, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Close"), this);
    done->setObjectName(QStringLiteral("activity-result-done"));
    design::setVariant(done, design::Variant::textButton);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(done);
    column->addLayout(actions);
}

void ActivityResultDialog::showEvent(QShowEvent *event)
{
    // As wide as the window less 80 (220 to 620), its content at most the window less 190 high.
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    // A 600 by 400 window gives a width of 520 and a content height of 210. Without a parent, 1280
    // by 800 gives the upper limits, 620 and 520.
    const QSize room = window ? window->size() : QSize(1280, 800);
    const int width = std::clamp(room.width() - 80, 220, 620);
    const int contentHeight = std::clamp(room.height() - 190, 180, 520);
    m_view->setFixedWidth(width);
    m_view->setMaximumHeight(contentHeight);
    m_view->setMinimumHeight(std::min(contentHeight, 180));
    QDialog::showEvent(event);
}

// Accepting, rejecting, Escape and the window's close button all end in done(), so the awaitable
// completes on each of these paths. It yields true for the "Close" button and false for a
// rejection. With WA_DeleteOnClose the deletion is deferred, so the member is still alive after
// the base call.
void ActivityResultDialog::done(int result)
{
    QDialog::done(result);
    m_closed.complete(result == QDialog::Accepted);
}

QCoro::Task<> showActivityResultDialog(QWidget *parent, ActivityResultRequest request)
{
    ActivityResultInputs inputs;
    inputs.bot = request.bot;
    // The prompt serves as the title and the summary stays empty, so the view adds no "Task"
    // section repeating it.
    inputs.title = request.prompt;
    inputs.status = request.status;
    inputs.scheduledFor = request.scheduledFor;
    inputs.runId = request.runId;
    inputs.loadRun = request.loadRun;
    inputs.isSessionCurrent = request.guard;
    inputs.downloadAttachment = request.downloadAttachment;
    inputs.embedded = false;
    QPointer<ActivityResultDialog> dialog = new ActivityResultDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of running a nested event loop; the coroutine then waits for
    // done().
    dialog->open();
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

} // namespace orvo
