/*
 * Shows the one-off tasks and repeating series of the visible bots in a scrolling list, and lets
 * the user add, edit, pause and cancel them. New inputs or the first showing start load, which has
 * loadBot fill maps keyed by bot id; render then picks a message, the spinner or the list, and
 * placeLines turns the maps into lines of the virtual column. User actions are coroutines that
 * wait for a dialog or the server and usually reload afterwards. When they resume, they check that
 * the page still exists and is current before touching its members, and m_generation makes an
 * overtaken load drop its results.
 */
#include "ui/scheduled_tasks/scheduled_tasks_page.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/home/sidebar/sidebar_virtual_column.h"
#include "ui/scheduled_tasks/scheduled_task_rows.h"
#include "ui/scheduled_tasks/scheduled_task_texts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace orvo {
namespace {

// How many bots load side by side. Nine bots are fetched as 4, 4 and 1, with the list drawn again
// after each batch.
constexpr int kBatch = 4;
constexpr int kTopBarHeight = 66;
// Left, top, right, bottom. placeLines subtracts the left and right values from the column's width
// to get the width that lines are measured at, so both must come from this one constant.
constexpr QMargins kListMargins(30, 18, 30, 32);
constexpr int kGroupSpacing = 18;
// Rows out of view are built in slices this long, so a batch never holds the window up.
constexpr int kOffViewBudgetMs = 2;

// Thrown as a ControlPlaneException, so that messageOf passes this sentence on in place of the
// general fallback.
const QString kAnotherTeammate =
    QStringLiteral("The Orvo server returned a task for another teammate.");
const QString kSeriesLoadFailed =
    QStringLiteral("Repeating tasks couldn't be loaded. Refresh to try again.");
const QString kUncertainNotice =
    QStringLiteral("The task result was uncertain. The list has been refreshed; check it before "
                   "submitting again.");

// Rethrows the stored exception to find its type: a ControlPlaneException supplies its own
// message, while other failures give the fallback. `failure` must not be null, since rethrowing a
// null pointer is undefined; the callers test it first.
QString messageOf(const std::exception_ptr &failure, const QString &fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.message();
    } catch (...) {
        return fallback;
    }
}

// The holder of one line of the list. It keeps its widget while the line shows the same; when the
// line changes it builds the new widget and gives the focus, if it held it, to the control of the
// same key, else to the row, else keeps it itself until that control is back (a row shows a
// spinner in place of its buttons while it saves).
class ScheduledListLine : public QWidget {
public:
    explicit ScheduledListLine(QWidget *parent) : QWidget(parent) {}

    // `build` runs only if the signature differs or there is no content yet. A change of gap alone
    // just moves the widget, so its focus and state survive. The signature therefore has to cover
    // whatever changes the look of the line.
    void setLine(int gap, std::size_t signature, const std::function<QWidget *(QWidget *)> &build)
    {
        const bool same = m_content && signature == m_signature;
        if (!same || gap != m_gap) {
            m_gap = gap;
            if (!same)
                replace(signature, build);
            placeContent();
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeContent();
    }

private:
    // The order matters. The holder takes the focus before the old content is hidden, as Qt would
    // otherwise move the focus on to some other widget. The new content is built and shown before
    // restoreFocus searches it for the remembered key.
    void replace(std::size_t signature, const std::function<QWidget *(QWidget *)> &build)
    {
        // The window's focus, which it keeps while a dialog of the page is open.
        QWidget *focus = window()->focusWidget();
        // If the holder itself has the focus, an earlier replacement found no control to give it
        // to. The key from that time is then kept: a pressed button gives way to a spinner, the
        // holder waits with the button's key, and the next replacement finds the button again.
        const bool holdsFocus = focus && (focus == this || isAncestorOf(focus));
        if (!holdsFocus)
            m_focusKey.clear();
        else if (focus != this)
            m_focusKey = focus->objectName();
        if (holdsFocus)
            setFocus(Qt::OtherFocusReason);
        if (m_content) {
            // Deferred: it may hold the button whose press led here. Out of the tree at once, so
            // nothing finds its keys.
            m_content->hide();
            m_content->setParent(nullptr);
            m_content->deleteLater();
        }
        m_signature = signature;
        m_content = build(this);
        m_content->show();
        if (holdsFocus)
            restoreFocus();
    }

    // Tries the control with the remembered key, which may be the content itself, then the content
    // as a whole. If neither takes the focus, the holder keeps both focus and key for the next
    // replacement.
    void restoreFocus()
    {
        QWidget *same = m_focusKey.isEmpty() ? nullptr
                        : m_content->objectName() == m_focusKey
                            ? m_content.data()
                            : m_content->findChild<QWidget *>(m_focusKey);
        // Tests the Tab bit of the policy: Qt::StrongFocus contains it and passes, while
        // Qt::ClickFocus and Qt::NoFocus do not. A disabled control is refused as well, so the
        // focus does not land where the keyboard can't use it.
        const auto takesFocus = [](const QWidget *widget) {
            return widget && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
        };
        if (takesFocus(same)) {
            same->setFocus(Qt::OtherFocusReason);
            m_focusKey.clear();
        } else if (takesFocus(m_content)) {
            m_content->setFocus(Qt::OtherFocusReason);
            m_focusKey.clear();
        }
    }

    // The gap is part of the line's own height and lies above the content. A holder 58 high with a
    // gap of 18 places its content at y 18 with height 40; a holder lower than its gap gives
    // height 0, not a negative one.
    void placeContent()
    {
        if (m_content)
            m_content->setGeometry(0, m_gap, width(), std::max(0, height() - m_gap));
    }

    // A QPointer, so content that is destroyed elsewhere reads as null and setLine builds it anew.
    QPointer<QWidget> m_content;
    std::size_t m_signature = 0;
    int m_gap = 0;
    QString m_focusKey; // the control to give the focus back to
};

} // namespace

// Compares position by position, so the same bots in another order count as different. Names are
// not compared: a renamed bot causes no reload, and placeLines notices the new name by itself.
bool sameBotIds(const QList<BotPtr> &a, const QList<BotPtr> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i]->id != b[i]->id)
            return false;
    return true;
}

ScheduledTasksPage::ScheduledTasksPage(ScheduledTaskSurfaces surfaces, QWidget *parent)
    : QWidget(parent), m_surfaces(std::move(surfaces))
{
    setObjectName(QStringLiteral("scheduled-tasks-page"));
    setAccessibleName(QStringLiteral("Scheduled tasks"));
    buildChrome();
}

ScheduledTasksPage::~ScheduledTasksPage() = default;

void ScheduledTasksPage::buildChrome()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("workspace-topbar"));
    topBar->setFixedHeight(kTopBarHeight);
    auto *bar = new QHBoxLayout(topBar);
    bar->setContentsMargins(24, 0, 16, 0);
    bar->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addStretch(1);
    auto *title = new QLabel(QStringLiteral("Scheduled tasks"), topBar);
    title->setObjectName(QStringLiteral("scheduled-tasks-title"));
    design::applyTextStyle(title, design::TextRole::topBarTitle);
    titles->addWidget(title);
    auto *subtitle =
        new QLabel(QStringLiteral("Tasks your teammates run once or on a schedule."), topBar);
    subtitle->setObjectName(QStringLiteral("scheduled-tasks-subtitle"));
    design::applyTextStyle(subtitle, design::TextRole::topBarSubtitle);
    // With the Ignored policy the subtitle's text width sets no minimum for the bar, so a narrow
    // window can cut the subtitle short instead of being held wide by it.
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(subtitle);
    titles->addStretch(1);
    bar->addLayout(titles, 1);
    m_refresh = new QToolButton(topBar);
    m_refresh->setObjectName(QStringLiteral("scheduled-tasks-refresh"));
    m_refresh->setIcon(design::icon(u"refresh", design::color(design::Role::muted), 20));
    m_refresh->setToolTip(QStringLiteral("Refresh scheduled tasks"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh scheduled tasks"));
    design::setVariant(m_refresh, design::Variant::iconButton);
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { home_tasks::detach(load(), "refreshing the scheduled tasks"); });
    bar->addWidget(m_refresh);
    m_add = new QPushButton(QStringLiteral("Add task"), topBar);
    m_add->setObjectName(QStringLiteral("scheduled-tasks-add"));
    m_add->setIcon(design::icon(u"add", design::color(design::Role::onAccent), 18));
    design::setVariant(m_add, design::Variant::filledButton);
    connect(m_add, &QPushButton::clicked, this,
            [this] { home_tasks::detach(create(), "adding a scheduled task"); });
    bar->addWidget(m_add);
    layout->addWidget(topBar);
    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    layout->addWidget(rule);

    // The order in which pages are added is relied on: render selects the spinner by index 1, so
    // it must stay the second page. The message and list pages are selected by pointer.
    m_body = new QStackedWidget(this);
    m_message = new QWidget(m_body);
    // The layout installs itself on m_message; render fetches it again through layout() to add the
    // message view.
    new QVBoxLayout(m_message);
    m_body->addWidget(m_message);
    auto *spinnerPage = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    m_spinner = new design::ProgressIndicator(28, spinnerPage);
    m_spinner->setObjectName(QStringLiteral("scheduled-tasks-loading"));
    m_spinner->setAccessibleName(QStringLiteral("Loading scheduled tasks"));
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_body->addWidget(spinnerPage);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("scheduled-tasks-list"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new SidebarVirtualColumn(kListMargins);
    m_scroll->setWidget(m_column);
    m_column->setOffViewBudget(kOffViewBudgetMs);
    m_column->follow(m_scroll);
    // eventFilter needs this to see the column's width change, which happens without render being
    // called.
    m_column->installEventFilter(this);
    m_body->addWidget(m_scroll);
    layout->addWidget(m_body, 1);
}

// The first inputs load at once only if the page is visible; otherwise showEvent does it. Later
// inputs discard what is held and load again if they differ in a way that affects the data.
// Otherwise they are just stored and drawn, which also brings in new callbacks and bot names.
void ScheduledTasksPage::setInputs(ScheduledTasksPageInputs inputs)
{
    if (!m_hasInputs) {
        m_inputs = std::move(inputs);
        m_hasInputs = true;
        if (isVisible() && !m_shownOnce) {
            m_shownOnce = true;
            home_tasks::detach(load(), "loading the scheduled tasks");
        }
        render();
        return;
    }
    // Callbacks, the guard and assignableBots are left out of the comparison, so replacing them
    // alone does not throw away loaded lists. Raising reloadCounter is the way for the owner to
    // force a reload with equal inputs.
    const bool changed =
        inputs.configured != m_inputs.configured || inputs.filterBotId != m_inputs.filterBotId ||
        inputs.reloadCounter != m_inputs.reloadCounter || inputs.registry != m_inputs.registry ||
        !sameBotIds(inputs.bots, m_inputs.bots);
    m_inputs = std::move(inputs);
    if (!changed) {
        render();
        return;
    }
    // Raised before the maps are cleared, so that a load still waiting for its answer sees another
    // generation and can't write the old session's results into the emptied maps. This also covers
    // inputs that are not configured, where no new load follows.
    ++m_generation;
    clearMaps();
    m_loading = false;
    render();
    if (m_inputs.configured)
        home_tasks::detach(load(), "loading the scheduled tasks");
}

// Compares with the width of the last placement, so a resize that changes only the height, as a
// longer or shorter list causes, does not start another placement. While a message or the spinner
// is shown nothing is placed; render does that when it switches to the list.
bool ScheduledTasksPage::eventFilter(QObject *watched, QEvent *event)
{
    // Wrapping follows the width: the lines are measured again when it changes.
    if (watched == m_column && event->type() == QEvent::Resize &&
        m_column->width() != m_columnWidth && m_body->currentWidget() == m_scroll)
        placeLines();
    return QWidget::eventFilter(watched, event);
}

// Together with setInputs this starts the first load once the page has both inputs and visibility,
// whichever comes last. m_shownOnce keeps later showings from loading again.
void ScheduledTasksPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_hasInputs && !m_shownOnce) {
        m_shownOnce = true;
        home_tasks::detach(load(), "loading the scheduled tasks");
    }
}

// Without a filter these are the bots in their given order. A filter id that matches none gives an
// empty list, which render answers with the "No teammate selected" message.
QList<BotPtr> ScheduledTasksPage::visibleBots() const
{
    if (!m_inputs.filterBotId)
        return m_inputs.bots;
    QList<BotPtr> shown;
    for (const BotPtr &bot : m_inputs.bots)
        if (bot->id == *m_inputs.filterBotId)
            shown << bot;
    return shown;
}

// Needs at least one held series page, and each held page must be enabled. Bots without a page are
// not counted: with A enabled and B not loaded the result is true, with A enabled and B disabled
// it is false.
bool ScheduledTasksPage::repeatingAvailable() const
{
    if (m_series.isEmpty())
        return false;
    for (const auto &entry : m_series.entries())
        if (!entry.second.enabled)
            return false;
    return true;
}

// A missing registry or guard does not count against the page. Code that resumes after a wait has
// to check that the page still exists first, since this reads members.
bool ScheduledTasksPage::isCurrent() const
{
    return (!m_inputs.registry || !m_inputs.registry->isClosed()) &&
           (!m_inputs.guard || m_inputs.guard());
}

bool ScheduledTasksPage::listed(const QString &botId) const
{
    for (const BotPtr &bot : m_inputs.bots)
        if (bot->id == botId)
            return true;
    return false;
}

// The counter is shared by the bots and moves on with each use, so a changed bot gets a number
// that its cached group in m_groups does not have, and placeLines builds its lines again. Call it
// whenever a bot's entry in one of the maps changes.
void ScheduledTasksPage::botChanged(const QString &botId)
{
    m_revisions[botId] = m_nextRevision++;
}

// Gives the known bots new revisions along with emptying the maps; otherwise placeLines would go
// on showing cached lines whose data is gone.
void ScheduledTasksPage::clearMaps()
{
    for (auto it = m_revisions.begin(); it != m_revisions.end(); ++it)
        it.value() = m_nextRevision++;
    m_tasks.clear();
    m_series.clear();
    m_taskErrors.clear();
    m_seriesErrors.clear();
}

void ScheduledTasksPage::notify(const QString &text)
{
    if (m_surfaces.notice)
        m_surfaces.notice(this, text);
}

// Fetches the visible bots batch by batch. Taking a new generation makes an earlier load that is
// still running stale. With nothing to load it empties the maps and draws the matching message.
QCoro::Task<> ScheduledTasksPage::load()
{
    QPointer<ScheduledTasksPage> self(this);
    const std::int64_t generation = ++m_generation;
    // A copy for the whole run: m_inputs may be replaced while the coroutine waits, and the loop's
    // indexes must keep referring to the same list.
    const QList<BotPtr> bots = visibleBots();
    if (!m_inputs.configured || bots.isEmpty()) {
        if (isCurrent()) {
            m_loading = false;
            clearMaps();
            render();
        }
        co_return;
    }
    m_loading = true;
    render();
    for (qsizetype start = 0; start < bots.size(); start += kBatch) {
        // A QCoro task starts running when it is called, so filling the vector sends the requests
        // of the whole batch, and the loop after it merely waits for them in turn. loadBot stores
        // a failed request as an error entry, so one bot's failure does not stop the others.
        std::vector<QCoro::Task<>> batch;
        for (qsizetype i = start; i < std::min(bots.size(), start + kBatch); ++i)
            batch.push_back(loadBot(bots[i], generation));
        for (QCoro::Task<> &loading : batch)
            co_await std::move(loading);
        // An overtaken load leaves m_loading as it is, because the flag then belongs to the newer
        // load or to setInputs, which has reset it.
        if (!self || !isCurrent() || generation != m_generation)
            co_return;
        render();
    }
    if (isCurrent() && generation == m_generation) {
        m_loading = false;
        render();
    }
}

// Loads the tasks and then the series of one bot, each with its own error entry, so a failure of
// the first does not prevent the second. After each wait the result is dropped if the page is
// gone, no longer current or on another generation.
QCoro::Task<> ScheduledTasksPage::loadBot(BotPtr bot, std::int64_t generation)
{
    QPointer<ScheduledTasksPage> self(this);
    // The order of the tests matters: `self` comes first, as the others read members of the page.
    const auto stale = [&] { return !self || !isCurrent() || generation != m_generation; };
    std::exception_ptr failure;
    std::optional<QList<ScheduledTask>> tasks;
    // The callback is called inside the try as well, so an exception thrown before it returns a
    // task is recorded like one thrown while waiting.
    try {
        QCoro::Task<QList<ScheduledTask>> loading = m_inputs.loadTasks(bot->id);
        tasks = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale())
        co_return;
    // A single task of another bot turns the whole answer into a failure, so none of that list is
    // stored.
    if (tasks)
        for (const ScheduledTask &task : *tasks)
            if (task.botId != bot->id)
                failure = std::make_exception_ptr(ControlPlaneException(kAnotherTeammate));
    botChanged(bot->id);
    // On failure the tasks from an earlier load stay in m_tasks and are shown with the error.
    // Series are handled differently below: their held page is removed.
    if (failure) {
        m_taskErrors.put(bot->id, messageOf(failure, QStringLiteral("Could not load scheduled "
                                                                    "tasks for ") +
                                                         bot->name + u'.'));
    } else {
        m_tasks.put(bot->id, *tasks);
        m_taskErrors.remove(bot->id);
    }

    // Reset so that a failure to load the tasks is not taken for one of the series.
    failure = nullptr;
    std::optional<ScheduleSeriesPage> series;
    // The callbacks are read again: the page may have new inputs of the same session by now.
    try {
        QCoro::Task<std::optional<ScheduleSeriesPage>> loading = m_inputs.loadSeries(bot->id);
        series = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale())
        co_return;
    if (series)
        for (const ScheduleSeries &entry : series->series)
            if (entry.botId != bot->id)
                failure = std::make_exception_ptr(ControlPlaneException(kSeriesLoadFailed));
    botChanged(bot->id);
    if (failure) {
        // Without its page this bot no longer counts in repeatingAvailable, and the error entry
        // explains the missing series.
        m_series.remove(bot->id);
        m_seriesErrors.put(bot->id, kSeriesLoadFailed);
        co_return;
    }
    // An answer without a page is not an error: the bot simply has no entry, so it shows no series
    // and does not count in repeatingAvailable.
    if (series)
        m_series.put(bot->id, *series);
    else
        m_series.remove(bot->id);
    m_seriesErrors.remove(bot->id);
}

// Opens the dialog, waits for its result and reloads if something may have been added. m_creating
// disables the button through render and turns away a second call while the dialog is open.
QCoro::Task<> ScheduledTasksPage::create()
{
    QPointer<ScheduledTasksPage> self(this);
    if (!isCurrent() || !m_inputs.configured || m_inputs.assignableBots.isEmpty() || m_creating)
        co_return;
    m_creating = true;
    render();
    CreateScheduledTaskInputs inputs;
    inputs.bots = m_inputs.assignableBots;
    inputs.preferredBotId = m_inputs.filterBotId;
    inputs.createTask = m_inputs.createTask;
    inputs.registry = m_inputs.registry;
    inputs.guard = m_inputs.guard;
    // createSeries is set only if repeating tasks are available on the pages held now; otherwise
    // the dialog gets its inputs without that callback.
    if (repeatingAvailable())
        inputs.createSeries = m_inputs.createSeries;
    if (!m_series.isEmpty())
        inputs.timeZone = m_series.entries().first().second.timeZone;
    // The dialog deletes itself on closing, so it is not touched after the wait. open() returns at
    // once, and the event loop keeps running while the coroutine waits for the result.
    auto *dialog = new CreateScheduledTaskDialog(std::move(inputs), m_surfaces, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    QCoro::Task<std::optional<ScheduleDialogResult>> waiting = dialog->result();
    const std::optional<ScheduleDialogResult> result = co_await std::move(waiting);
    if (!self)
        co_return;
    if (result && isCurrent()) {
        if (result->uncertain) {
            // The reload is awaited before the notice, because its text says that the list has
            // already been refreshed.
            QCoro::Task<> reloading = load();
            co_await std::move(reloading);
            if (self && isCurrent())
                notify(kUncertainNotice);
        } else {
            const QString botId = result->task     ? result->task->botId
                                  : result->series ? result->series->botId
                                                   : QString();
            bool assignable = false;
            for (const BotPtr &bot : m_inputs.assignableBots)
                assignable = assignable || bot->id == botId;
            if (assignable) {
                QCoro::Task<> reloading = load();
                co_await std::move(reloading);
            }
        }
    }
    if (self && isCurrent()) {
        m_creating = false;
        render();
    }
}

// Takes the task by value, since the coroutine outlives the call and the row it came from may be
// rebuilt meanwhile. One cancellation runs at a time, marked by m_cancellingTaskId.
QCoro::Task<> ScheduledTasksPage::cancel(ScheduledTask task)
{
    QPointer<ScheduledTasksPage> self(this);
    if (!listed(task.botId) || m_cancellingTaskId)
        co_return;
    QCoro::Task<bool> asking = m_surfaces.ask(
        this, {QStringLiteral("cancel-scheduled-task"), QStringLiteral("Cancel scheduled task?"),
               scheduled_tasks::quoted(task.prompt) + QStringLiteral(" will no longer run."),
               QStringLiteral("Keep task"), QStringLiteral("Cancel task"), true});
    const bool yes = co_await std::move(asking);
    // m_cancellingTaskId is tested again, because another cancellation may have started while the
    // question was open.
    if (!self || !yes || !isCurrent() || m_cancellingTaskId)
        co_return;
    m_cancellingTaskId = task.id;
    render();
    std::exception_ptr failure;
    std::optional<ScheduledTask> cancelled;
    try {
        QCoro::Task<ScheduledTask> cancelling = m_inputs.cancelTask(task.botId, task.id);
        cancelled = co_await std::move(cancelling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent())
        co_return;
    // The reload starts only if the answer names the same task and bot that were asked for. It is
    // detached, so the mark is taken off the row without waiting for the new list.
    if (failure)
        notify(messageOf(failure, QStringLiteral("Could not cancel that task.")));
    else if (cancelled->id == task.id && cancelled->botId == task.botId)
        home_tasks::detach(load(), "reloading the scheduled tasks");
    m_cancellingTaskId.reset();
    render();
}

// The common path for pausing, editing and cancelling a series. It marks the series as changing,
// runs the operation and reloads. A call made while another series change is running ends without
// doing anything.
QCoro::Task<> ScheduledTasksPage::changeSeries(ScheduleSeries series, SeriesOperation operation)
{
    QPointer<ScheduledTasksPage> self(this);
    if (m_changingSeriesId)
        co_return;
    m_changingSeriesId = series.id;
    render();
    std::exception_ptr failure;
    try {
        QCoro::Task<ScheduleSeries> running = operation();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent())
        co_return;
    if (failure)
        notify(messageOf(failure, QStringLiteral("Could not change that repeating task.")));
    m_changingSeriesId.reset();
    render();
    // Reloads after a failure too, so the list shows what the server holds rather than what was
    // expected. The series returned by the operation is not used for the display.
    if (isCurrent()) {
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    }
}

QCoro::Task<> ScheduledTasksPage::pauseOrResume(ScheduleSeries series)
{
    Json changes = Json::object();
    // Sends the opposite of the present state: a paused series gives {"paused": false}, a running
    // one {"paused": true}.
    changes["paused"] = !series.isPaused();
    // Copied out of m_inputs, so that the operation holds no reference to the page.
    const auto update = m_inputs.updateSeries;
    const SeriesOperation operation = [update, series, changes] {
        return update(series.botId, series, changes);
    };
    co_await changeSeries(series, operation);
}

QCoro::Task<> ScheduledTasksPage::editSeries(ScheduleSeries series)
{
    QPointer<ScheduledTasksPage> self(this);
    if (!listed(series.botId) || m_changingSeriesId)
        co_return;
    // Stays empty if no series page is held for the bot; the dialog is then opened without a zone.
    std::optional<QString> zone;
    if (const ScheduleSeriesPage *held = m_series.find(series.botId))
        zone = held->timeZone;
    auto *dialog = new EditSeriesDialog(series, zone, m_surfaces, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    QCoro::Task<std::optional<Json>> waiting = dialog->result();
    const std::optional<Json> changes = co_await std::move(waiting);
    if (!self || !changes || !isCurrent())
        co_return;
    // Read after the dialog has closed, so the change goes through the callback of the inputs the
    // page has by then.
    const auto update = m_inputs.updateSeries;
    const SeriesOperation operation = [update, series, changes = *changes] {
        return update(series.botId, series, changes);
    };
    co_await changeSeries(series, operation);
}

QCoro::Task<> ScheduledTasksPage::cancelSeries(ScheduleSeries series)
{
    QPointer<ScheduledTasksPage> self(this);
    if (m_changingSeriesId)
        co_return;
    QCoro::Task<bool> asking = m_surfaces.ask(
        this, {QStringLiteral("cancel-repeating-task"), QStringLiteral("Cancel repeating task?"),
               scheduled_tasks::quoted(series.prompt) + QStringLiteral(" will stop repeating."),
               QStringLiteral("Keep task"), QStringLiteral("Cancel task"), true});
    const bool yes = co_await std::move(asking);
    // No second test of m_changingSeriesId is needed here: changeSeries makes it and gives up if
    // another change began while the question was open.
    if (!self || !yes || !isCurrent())
        co_return;
    const auto cancelSeriesCall = m_inputs.cancelSeries;
    const SeriesOperation operation = [cancelSeriesCall, series] {
        return cancelSeriesCall(series.botId, series.id);
    };
    co_await changeSeries(series, operation);
}

// Goes from the most basic obstacle to the list itself: no server, no assignable bot, no visible
// bot, first answers pending, nothing to show. Each early return leaves the cached groups
// untouched.
void ScheduledTasksPage::render()
{
    m_refresh->setEnabled(!m_loading);
    m_add->setEnabled(!m_creating && !m_inputs.assignableBots.isEmpty());
    const QList<BotPtr> bots = visibleBots();
    const auto message = [&](const char *icon, const QString &title, const QString &text) {
        // A message holds no control, so nothing of it can be running now.
        delete m_messageView;
        m_messageView = new PageMessage(QString::fromLatin1(icon), title, text, m_message);
        m_message->layout()->addWidget(m_messageView);
        m_body->setCurrentWidget(m_message);
    };
    if (!m_inputs.configured)
        return message("dns", QStringLiteral("Connect an Orvo server"),
                       QStringLiteral("Scheduled tasks are stored and managed by your Orvo "
                                      "server."));
    if (m_inputs.assignableBots.isEmpty())
        return message("smart_toy", QStringLiteral("No bot computers available"),
                       QStringLiteral("Create a teammate computer before assigning a scheduled "
                                      "task."));
    if (bots.isEmpty())
        return message("filter_alt_off", QStringLiteral("No teammate selected"),
                       QStringLiteral("Choose a teammate from the sidebar to see its tasks."));
    // An error counts as an answer just as a list does, so the spinner shows only until the first
    // bot has either. A refresh that still holds older lists keeps them in view.
    bool anyTaskList = false;
    bool anyItem = false;
    for (const BotPtr &bot : bots) {
        const QList<ScheduledTask> *tasks = m_tasks.find(bot->id);
        anyTaskList = anyTaskList || tasks || m_taskErrors.find(bot->id);
        const ScheduleSeriesPage *series = m_series.find(bot->id);
        anyItem = anyItem || (tasks && !tasks->isEmpty()) || (series && !series->series.isEmpty());
    }
    if (m_loading && !anyTaskList) {
        m_body->setCurrentIndex(1);
        return;
    }
    // Errors keep the list page in use even without an item, since that is where they are shown.
    if (!anyItem && m_taskErrors.isEmpty() && m_seriesErrors.isEmpty())
        return message("schedule", QStringLiteral("No scheduled tasks yet"),
                       QStringLiteral("Add a task and choose the teammate that will run it."));
    m_body->setCurrentWidget(m_scroll);
    placeLines();
    ++m_rebuilds;
}

// Announces the lines of the visible bots to the column between begin() and end(), with key,
// height and a callback that fills the holder. Lines and heights are cached per bot, so an
// unchanged group is neither built nor measured again at the same width.
void ScheduledTasksPage::placeLines()
{
    QPointer<ScheduledTasksPage> self(this);
    m_columnWidth = m_column->width();
    const int width = std::max(0, m_columnWidth - kListMargins.left() - kListMargins.right());
    const CalendarDisplay display = m_surfaces.displayNow();
    QHash<QString, GroupLines> placed;
    m_column->begin();
    bool firstGroup = true;
    for (const BotPtr &bot : visibleBots()) {
        GroupLines group = m_groups.take(bot->id);
        const std::uint64_t revision = m_revisions.value(bot->id);
        // These are the values the cached lines were built from. Whatever else comes to influence
        // a group's lines must be added here, or old lines stay on show.
        if (!group.lines || group.revision != revision || group.botName != bot->name ||
            group.cancellingTaskId != m_cancellingTaskId ||
            group.changingSeriesId != m_changingSeriesId) {
            // Shared, because the callbacks given to the column keep the list alive after the
            // group has been replaced. It is const, so an index into it stays valid.
            auto lines = std::make_shared<const QList<TaskGroupLine>>(
                botTaskGroupLines(display, groupInputs(bot)));
            QStringList keys;
            keys.reserve(lines->size());
            // The bot id keeps equal line keys of two groups apart: line "x" of bot "b1" becomes
            // "scheduled-line-b1-x".
            const QString prefix = QStringLiteral("scheduled-line-") + bot->id + u'-';
            for (const TaskGroupLine &line : *lines)
                keys << prefix + line.key;
            // The width of -1 forces the measuring below, as the computed width is at least 0.
            group = {revision,
                     bot->name,
                     m_cancellingTaskId,
                     m_changingSeriesId,
                     std::move(lines),
                     std::move(keys),
                     -1,
                     {}};
        }
        if (group.width != width) {
            group.width = width;
            group.heights.clear();
            group.heights.reserve(group.lines->size());
            for (const TaskGroupLine &line : *group.lines)
                group.heights << line.height(width);
        }
        const bool pastOpen = m_pastExpanded.contains(bot->id);
        for (qsizetype i = 0; i < group.lines->size(); ++i) {
            const TaskGroupLine &line = group.lines->at(i);
            if (line.past && !pastOpen)
                continue;
            // The first group starts at the top margin, later groups are set off by 18, and lines
            // within a group use kTaskGroupSpacing. The gap is added to the line's height, and the
            // holder moves its content down by the same amount.
            const int gap = i > 0 ? kTaskGroupSpacing : firstGroup ? 0 : kGroupSpacing;
            if (line.pastToggle) {
                const auto build = [self, id = bot->id, count = line.pastCount,
                                    pastOpen](QWidget *parent) -> QWidget * {
                    auto *holder = new QWidget(parent);
                    auto *row = new QHBoxLayout(holder);
                    row->setContentsMargins(0, 0, 0, 0);
                    QToolButton *toggle = pastSeriesToggle(count, holder);
                    showPastSeriesToggleOpen(toggle, pastOpen);
                    // Bound to the holder, so the connection ends with the widget, and the page is
                    // checked through `self` before use.
                    connect(toggle, &QToolButton::clicked, holder, [self, id] {
                        if (self)
                            self->togglePast(id);
                    });
                    row->addWidget(toggle);
                    row->addStretch(1);
                    return holder;
                };
                // The signature holds the count and the open state, the two things the toggle
                // shows, so a change of either builds it again.
                m_column->add<ScheduledListLine>(
                    group.keys[i], gap + group.heights[i],
                    [gap, signature = qHashMulti(0, line.pastCount, pastOpen),
                     build](ScheduledListLine *holder) { holder->setLine(gap, signature, build); });
                continue;
            }
            // The line is read from the group's list when it comes near the view: a listing of
            // thousands of lines copies no row.
            m_column->add<ScheduledListLine>(
                group.keys[i], gap + group.heights[i],
                [gap, lines = group.lines, i](ScheduledListLine *holder) {
                    const TaskGroupLine &shown = lines->at(i);
                    holder->setLine(gap, shown.signature, shown.build);
                });
        }
        firstGroup = false;
        placed.insert(bot->id, std::move(group));
    }
    // Each visible bot's group was taken out of m_groups above; what is left there belongs to bots
    // no longer listed and is released here.
    m_groups = std::move(placed);
    static const QSet<QString> onlyListed;
    m_column->end(&onlyListed);
}

// remove() reports whether the bot was open, so one call tests and closes. Past lines are part of
// the cached group, so placing the lines again is enough and nothing has to be loaded.
void ScheduledTasksPage::togglePast(const QString &botId)
{
    if (!m_pastExpanded.remove(botId))
        m_pastExpanded.insert(botId);
    placeLines();
}

// Collects what the maps hold for one bot; lists, pages and errors that are missing leave their
// fields at the default. The callbacks hold a QPointer and do nothing once the page is gone.
BotTaskGroupInputs ScheduledTasksPage::groupInputs(const BotPtr &bot)
{
    QPointer<ScheduledTasksPage> self(this);
    BotTaskGroupInputs group;
    group.bot = bot;
    if (const QList<ScheduledTask> *tasks = m_tasks.find(bot->id))
        group.tasks = *tasks;
    if (const QString *error = m_taskErrors.find(bot->id))
        group.taskError = *error;
    // This and changingSeriesId below go into the lines, which is why placeLines compares both
    // before it reuses a group.
    group.cancellingTaskId = m_cancellingTaskId;
    group.onRefresh = [self] {
        if (self)
            home_tasks::detach(self->load(), "refreshing the scheduled tasks");
    };
    group.onCancel = [self](ScheduledTask task) {
        if (self)
            home_tasks::detach(self->cancel(std::move(task)), "cancelling a scheduled task");
    };
    // Through the page, so that a line kept across builds uses the latest inputs.
    group.onOpen = [self](ScheduledTask task) {
        if (self && self->m_inputs.openTask)
            self->m_inputs.openTask(std::move(task));
    };
    if (const ScheduleSeriesPage *series = m_series.find(bot->id))
        group.series = *series;
    if (const QString *error = m_seriesErrors.find(bot->id))
        group.seriesError = *error;
    group.changingSeriesId = m_changingSeriesId;
    group.onPauseOrResume = [self](ScheduleSeries series) {
        if (self)
            home_tasks::detach(self->pauseOrResume(std::move(series)),
                               "pausing or resuming a repeating task");
    };
    group.onEdit = [self](ScheduleSeries series) {
        if (self)
            home_tasks::detach(self->editSeries(std::move(series)), "editing a repeating task");
    };
    group.onCancelSeries = [self](ScheduleSeries series) {
        if (self)
            home_tasks::detach(self->cancelSeries(std::move(series)),
                               "cancelling a repeating task");
    };
    group.onOpenChat = [self](QString botId) {
        if (self && self->m_inputs.openChat)
            self->m_inputs.openChat(std::move(botId));
    };
    return group;
}

} // namespace orvo
