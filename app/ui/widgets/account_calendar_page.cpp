/*
 * Runs the calendar screen: it turns the controller's state into a toolbar, banners and one body
 * widget, and turns user actions back into controller calls. Signals from the controller, search
 * and drag session are gathered by rebuildSoon into one rebuild, which hands fresh inputs to the
 * views; they answer through the callbacks in those inputs. The lists given to the month and grid
 * views are also registered in m_displayed, where the locator and the selection look events up.
 * Edits run as coroutines that check the page again after waiting, and an open panel follows its
 * event through a shared CalendarLatestEvent.
 */
#include "ui/widgets/account_calendar_page.h"

#include "core/completion.h"
#include "core/ignored_failure.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/motion_settings.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_choice_dialog.h"
#include "ui/widgets/calendar/calendar_drag_session.h"
#include "ui/widgets/calendar/calendar_event_locator.h"
#include "ui/widgets/calendar/calendar_message.h"
#include "ui/widgets/calendar/calendar_month_view.h"
#include "ui/widgets/calendar/calendar_pager.h"
#include "ui/widgets/calendar/calendar_scroll_controller.h"
#include "ui/widgets/calendar/calendar_search.h"
#include "ui/widgets/calendar/calendar_shortcuts.h"
#include "ui/widgets/calendar/calendar_time_grid.h"
#include "ui/widgets/calendar/calendar_toolbar.h"
#include "ui/widgets/calendar/calendar_year_view.h"
#include "ui/widgets/calendar/mac_access_dialog.h"
#include "ui/widgets/transient_notice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// Distance in pixels between press and release from which the gesture no longer counts as a tap.
constexpr int kTapSlop = 4;
constexpr int kNoticeInset = 24;

// The id of the placeholder that stands for an unsaved draft. Opening an event and the hit tests
// for taps compare with it, so that the placeholder is not opened as a saved event.
const QString kDraftId = QStringLiteral("__draft__");
const QString kNewEventTitle = QStringLiteral("New Event");
const QString kNotConfigured = QStringLiteral("Connect an Orvo server to use account calendars.");
const QString kUnavailable = QStringLiteral("Calendar is unavailable on this Orvo server.");
const QString kNoWritable = QStringLiteral("Turn on a calendar you can edit to add events.");
const QString kNoVersion =
    QStringLiteral("This calendar has not provided an event version, so changes are unavailable.");
const QString kConflict = QStringLiteral("This event changed elsewhere. Showing the latest.");
const QString kUpdateMac = QStringLiteral("Update Orvo on your Mac to change this.");
const QString kStillSyncing =
    QStringLiteral("Your Mac is still syncing this event. Orvo will try again after it syncs.");
const QString kCouldNotChange = QStringLiteral("Could not change this event.");
const QString kCouldNotDelete = QStringLiteral("Could not delete this event.");
const QString kCouldNotSave = QStringLiteral("Could not save this event.");
const QString kCreateUncertain = QStringLiteral(
    "The event result could not be confirmed. The agenda was refreshed; check it before retrying. "
    "Repeating the exact same event details reuses the same request.");

// A calendar the page may add events to and change them in.
bool sourceIsWritable(const CalendarSource &source)
{
    // The calendar and its connection can each forbid writing, and a connection in a status other
    // than connected counts as read only as well.
    return !source.calendar.readOnly && !source.connection.readOnly &&
           source.connection.status == QLatin1String("connected");
}

// Rethrows the stored exception in order to learn its type. A null pointer and an exception of
// another type both give nullopt, which callers read as a failure without a server answer.
std::optional<ControlPlaneException> pageControlPlaneError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ControlPlaneException &failure) {
        return failure;
    } catch (...) {
        // Not a server answer: the caller words it as a local failure.
    }
    return std::nullopt;
}

// Callers compare the result directly with a code. An empty optional equals no code, so a local
// failure takes the general branch without a test of its own.
std::optional<QString> pageErrorCode(const std::exception_ptr &error)
{
    if (const auto failure = pageControlPlaneError(error))
        return failure->code();
    return std::nullopt;
}

bool pageIsConflict(const std::exception_ptr &error)
{
    const auto failure = pageControlPlaneError(error);
    return failure && failure->isCalendarConflict();
}

// Wire form: the date for all-day, else the local date-time with offset.
QString pageWire(Instant t, bool allDay)
{
    return allDay ? formatCalendarDate(t) : formatLocalDateTime(t);
}

// The date and time are read as local time. Without a time this is the start of the day, as
// all-day drafts and year jumps need it.
Instant pageLocal(QDate date, QTime time = QTime(0, 0))
{
    return Instant::fromQDateTime(QDateTime(date, time)).toLocal();
}

// No text stays empty, which means that no choice about a series was made. Text other than future
// narrows the change to the one event.
std::optional<CalendarSpan> pageSpan(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return *text == QLatin1String("future") ? CalendarSpan::future : CalendarSpan::thisEvent;
}

// Waits for one turn of the event loop. runDraft needs it so that the rebuilt view can lay out the
// draft before its rectangle is looked up.
QCoro::Task<> pageNextFrame()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// Each way out completes done, with nullopt for a missing controller or a failure, because
// invitesForDrafts waits on that object and not on this task.
QCoro::Task<> pageFetchInviteSettings(QPointer<AccountCalendarController> controller,
                                      Completion<std::optional<CalendarInviteSettings>> done)
{
    try {
        if (!controller) {
            done.complete(std::nullopt);
            co_return;
        }
        auto asking = controller->inviteSettings();
        done.complete(co_await asking);
    } catch (...) {
        done.complete(std::nullopt);
    }
}

// The body of a page without calendars: what can be connected and the way to do it.
QWidget *pageEmptyState(std::function<void()> onAdd, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("calendar-empty-state"));
    auto *outer = new QVBoxLayout(box);
    outer->addStretch();
    auto *inner = new QWidget(box);
    inner->setMaximumWidth(390);
    auto *column = new QVBoxLayout(inner);
    column->setAlignment(Qt::AlignHCenter);
    auto *icon = new QLabel(QStringLiteral("\U0001F4C5"), inner);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Connect a calendar"), inner);
    title->setObjectName(QStringLiteral("calendar-empty-title"));
    title->setAlignment(Qt::AlignCenter);
    design::applyTextStyle(title, design::TextRole::titleMedium);
    column->addWidget(title);
    auto *text = new QLabel(QStringLiteral("Google Calendar and CalDAV calendars can read and write "
                                           "events. ICS subscriptions are read only."),
                            inner);
    text->setObjectName(QStringLiteral("calendar-empty-text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto *add = new QPushButton(QStringLiteral("+  Add calendar"), inner);
    add->setObjectName(QStringLiteral("calendar-empty-add"));
    add->setAccessibleName(QStringLiteral("Add calendar"));
    design::setVariant(add, design::Variant::filledButton);
    QObject::connect(add, &QPushButton::clicked, box, [onAdd] {
        if (onAdd)
            onAdd();
    });
    column->addWidget(add, 0, Qt::AlignHCenter);
    outer->addWidget(inner, 0, Qt::AlignHCenter);
    outer->addStretch();
    return box;
}

QWidget *pageSpinner(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("calendar-loading"));
    auto *layout = new QVBoxLayout(box);
    auto *bar = new QProgressBar(box);
    // A range from 0 to 0 turns the bar into a busy indicator, as there is no progress to measure.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    bar->setAccessibleName(QStringLiteral("Loading calendars"));
    layout->addWidget(bar, 0, Qt::AlignCenter);
    return box;
}

} // namespace

// --- Banners -------------------------------------------------------------------------------------

CalendarWaitingChangeBanner::CalendarWaitingChangeBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calendar-pending-change"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    const QColor accent = QColor::fromRgba(AccountCalendarPage::kFallbackColor);
    // The fallback event colour at alpha 31 of 255, about 12 percent. The id selector keeps the
    // tint on the banner itself and off the labels and buttons inside it.
    setStyleSheet(QStringLiteral("#calendar-pending-change { background: rgba(%1, %2, %3, 31); }")
                      .arg(accent.red())
                      .arg(accent.green())
                      .arg(accent.blue()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    auto *icon = new QLabel(QString(QChar(0x21BB)), this);
    row->addWidget(icon);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("calendar-pending-text"));
    m_text->setWordWrap(true);
    // The text contains an event's title, so plain text keeps markup in a title from being
    // rendered.
    m_text->setTextFormat(Qt::PlainText);
    // Room for two lines. A longer text is cut here, and the tooltip set in setChange still holds
    // it whole.
    m_text->setMaximumHeight(m_text->fontMetrics().lineSpacing() * 2 + 2);
    row->addWidget(m_text, 1);
    m_dismiss = new QPushButton(QStringLiteral("Dismiss"), this);
    m_dismiss->setObjectName(QStringLiteral("calendar-pending-dismiss"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    design::setVariant(m_dismiss, design::Variant::textButton);
    row->addWidget(m_dismiss);
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_retry->setObjectName(QStringLiteral("calendar-pending-retry"));
    m_retry->setAccessibleName(QStringLiteral("Retry"));
    design::setVariant(m_retry, design::Variant::filledButton);
    row->addWidget(m_retry);
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
}

QString CalendarWaitingChangeBanner::text(const QString &title)
{
    return QStringLiteral("Changes to \"") + (title.isEmpty() ? kNewEventTitle : title) +
           QStringLiteral("\" are waiting for your Mac to sync.");
}

// Banners are matched to waiting changes by position and reused, so the text, the button states
// and both callbacks must be replaced together. Otherwise a button could act on the change that
// stood in this place before.
void CalendarWaitingChangeBanner::setChange(const QString &title, bool retrying,
                                            std::function<void()> onRetry,
                                            std::function<void()> onDismiss)
{
    const QString full = text(title);
    m_text->setText(full);
    m_text->setAccessibleName(full);
    m_text->setToolTip(full);
    m_dismiss->setEnabled(!retrying);
    m_retry->setEnabled(!retrying);
    m_onRetry = std::move(onRetry);
    m_onDismiss = std::move(onDismiss);
}

MacAccessBanner::MacAccessBanner(std::function<void()> onAllow, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mac-access-banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(new QLabel(QStringLiteral("\U0001F512"), this));
    auto *text = new QLabel(
        QStringLiteral("Orvo needs Calendar access again to share this Mac's calendars with your "
                       "bots."),
        this);
    text->setObjectName(QStringLiteral("mac-access-text"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto *allow = new QPushButton(QStringLiteral("Allow"), this);
    allow->setObjectName(QStringLiteral("mac-access-allow"));
    allow->setAccessibleName(QStringLiteral("Allow"));
    design::setVariant(allow, design::Variant::filledButton);
    connect(allow, &QPushButton::clicked, this, [onAllow] {
        if (onAllow)
            onAllow();
    });
    row->addWidget(allow);
}

// --- The page ------------------------------------------------------------------------------------

AccountCalendarPage::AccountCalendarPage(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("calendar-page"));
    setAccessibleName(QStringLiteral("calendar page"));
    // The page itself has to hold the focus: the open shortcut tests for it, and takeKeyboard and
    // clicks outside the search field put it there.
    setFocusPolicy(Qt::StrongFocus);
    m_pagerController = new CalendarPagerController(this);
    m_drag = new CalendarDragSession(clock, this);
    connect(m_drag, &CalendarDragSession::activeChanged, this, [this] { rebuildSoon(); });
    // Each timeout does one slice of the month union. The slice starts the timer again while work
    // remains, so it must not repeat on its own.
    m_monthJobLater.setSingleShot(true);
    m_monthJobLater.setInterval(0);
    connect(&m_monthJobLater, &QTimer::timeout, this, &AccountCalendarPage::monthUnionSlice);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_toolbar = new CalendarToolbar(this);
    m_toolbar->setObjectName(QStringLiteral("calendar-toolbar"));
    m_column->addWidget(m_toolbar);
    m_banners = new QWidget(this);
    auto *banners = new QVBoxLayout(m_banners);
    banners->setContentsMargins(0, 0, 0, 0);
    banners->setSpacing(0);
    m_column->addWidget(m_banners);
    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("calendar-area"));
    m_areaLayout = new QVBoxLayout(m_area);
    m_areaLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_area, 1);

    m_locator = std::make_unique<CalendarEventLocator>(m_area);

    CalendarShortcutHandlers handlers;
    handlers.ready = [this] { return ready(); };
    // Opening by key needs a selection and the focus on the page itself, which leaves the key to a
    // button or text field that has the focus.
    handlers.canOpen = [this] { return m_selected.has_value() && QApplication::focusWidget() == this; };
    handlers.setView = [this](CalendarView view) { setView(view); };
    handlers.today = [this] {
        if (m_controller)
            m_controller->goToToday();
    };
    handlers.move = [this](int n) {
        if (m_controller)
            m_controller->move(n);
    };
    handlers.newEvent = [this] { newEvent(); };
    handlers.find = [this] { focusSearch(); };
    handlers.refresh = [this] { refresh(); };
    handlers.deleteSelected = [this] { deleteSelected(); };
    handlers.escape = [this] { escape(); };
    handlers.open = [this] { openSelected(); };
    m_shortcuts = new CalendarShortcuts(std::move(handlers), this);

    // Child views receive the mouse before the page does, so the page watches the whole
    // application; eventFilter then leaves out what lies outside the page.
    qApp->installEventFilter(this);
}

// The filter goes first, so that no mouse event reaches a page that is half taken down. detach
// removes the callback that the controller, which may outlive the page, still holds. The drag
// session and pager controller are children and would be deleted only by the base class, so they
// are disposed while the page is still whole.
AccountCalendarPage::~AccountCalendarPage()
{
    *m_alive = false;
    qApp->removeEventFilter(this);
    detach();
    m_drag->dispose();
    m_pagerController->dispose();
    m_latest.clear();
}

// The old inputs are compared before they are replaced. Only another controller causes a detach
// and attach; with the same one the search and its text survive. The rebuild runs at once and not
// through rebuildSoon, so the page matches its inputs on return, and the keyboard is taken only on
// the step from inactive to active.
void AccountCalendarPage::setInputs(AccountCalendarPageInputs inputs)
{
    const bool becameActive = inputs.active && !m_inputs.active;
    const bool otherController = inputs.controller != m_controller;
    m_inputs = std::move(inputs);
    if (otherController) {
        detach();
        m_searchText.clear();
        attach(m_inputs.controller);
    }
    rebuild();
    if (becameActive)
        takeKeyboard();
}

// Expects detach to have run: it overwrites m_search and adds connections without looking for
// earlier ones, so attaching twice would leave the old search alive and double the signals. A null
// controller leaves the page without a search.
void AccountCalendarPage::attach(AccountCalendarController *controller)
{
    m_controller = controller;
    if (!controller)
        return;
    m_search = new CalendarSearch(controller, m_clock, this);
    // A search or the controller changes several times in one turn (a view switch, a reload, each
    // typed key): the page is built once for all of them, not once for each over thousands of
    // events.
    connect(m_search, &CalendarSearch::changed, this, &AccountCalendarPage::rebuildSoon);
    // The starting point for controllerChanged, which compares with these to tell a moved date or
    // another view from the remaining changes.
    m_knownAnchor = controller->anchor();
    m_knownView = controller->view();
    connect(controller, &AccountCalendarController::changed, this,
            &AccountCalendarPage::controllerChanged);
    if (MacCalendarController *mac = controller->mac())
        connect(mac, &MacCalendarController::changed, this, &AccountCalendarPage::rebuildSoon);
    // The controller keeps this callback and may outlive the page, so it holds a guarded pointer
    // and does nothing once the page is gone.
    const QPointer<AccountCalendarPage> self(this);
    controller->onWaitingRetryFailed = [self](const CalendarEventChange &change,
                                              const std::exception_ptr &error) {
        if (self)
            self->waitingRetryFailed(change, error);
    };
    // Whose callback it is: cleared on detach only while it is still this page's.
    controller->setProperty("calendarPageOwner", QVariant::fromValue<QObject *>(this));
}

// Undoes attach and may run more than once or without a controller, as each part is tested first.
// The callback is taken back only if another page has not put its own there since.
void AccountCalendarPage::detach()
{
    if (m_controller) {
        disconnect(m_controller, nullptr, this, nullptr);
        if (MacCalendarController *mac = m_controller->mac())
            disconnect(mac, nullptr, this, nullptr);
        if (m_controller->property("calendarPageOwner").value<QObject *>() == this) {
            m_controller->onWaitingRetryFailed = nullptr;
            m_controller->setProperty("calendarPageOwner", QVariant());
        }
    }
    if (m_search) {
        // deleteLater leaves the object alive until the event loop runs, so dispose is called
        // right away.
        m_search->dispose();
        m_search->deleteLater();
        m_search = nullptr;
    }
    m_controller = nullptr;
}

// Needs a connection as well as an available controller, so shortcuts and toolbar stay off while
// the page shows its empty state.
bool AccountCalendarPage::ready() const
{
    return m_inputs.configured && m_controller && m_controller->available() &&
           !m_controller->connections().isEmpty();
}

// Views ask for colour and rights event by event, so the answers are kept in a table by connection
// and calendar id instead of walking the sources each time. The table is made again when the
// sources change. The returned pointer leads into it, so use it before the next lookup; null means
// no controller or an unknown calendar.
const AccountCalendarPage::SourceLook *
AccountCalendarPage::lookFor(const AccountCalendarEvent &event) const
{
    if (!m_controller)
        return nullptr;
    // Any change to the controller's list of calendars leaves it no longer shared with the copy.
    const QList<CalendarSource> &sources = m_controller->sources();
    if (!m_lookSources.isSharedWith(sources) || m_lookSources.size() != sources.size()) {
        m_looks.clear();
        for (const CalendarSource &source : sources) {
            const std::pair<QString, QString> key{source.connection.id, source.calendar.id};
            if (m_looks.contains(key))
                continue; // the first one listed answers, as sourceFor does
            m_looks.insert(key, SourceLook{source.color(), sourceIsWritable(source)});
        }
        m_lookSources = sources;
    }
    const auto found = m_looks.constFind(std::pair(event.connectionId, event.calendarId));
    return found == m_looks.constEnd() ? nullptr : &*found;
}

std::uint32_t AccountCalendarPage::colorFor(const AccountCalendarEvent &event) const
{
    if (const SourceLook *look = lookFor(event))
        return look->color;
    return kFallbackColor;
}

// What the calendar and the event allow, leaving aside a save under way. canEdit and panelCanEdit
// each add that condition in their own way.
bool AccountCalendarPage::canEditSaved(const AccountCalendarEvent &event) const
{
    const SourceLook *look = lookFor(event);
    return look && look->writable && !event.readOnly;
}

// canEditSaved fails without a controller, so the pointer is good in the second half. The test for
// an empty set comes first because views ask this for many events, and it avoids building a key
// while nothing is being saved.
bool AccountCalendarPage::canEdit(const AccountCalendarEvent &event) const
{
    return canEditSaved(event) &&
           (m_controller->saving().isEmpty() ||
            !m_controller->saving().contains(AccountCalendarController::eventKey(event)));
}

// A save begun elsewhere, such as by a drag, locks the panel. m_savesRunning counts the saves that
// came through save, which are the panel's own.
bool AccountCalendarPage::panelCanEdit(const QString &key, const AccountCalendarEvent &event) const
{
    if (!canEditSaved(event))
        return false;
    if (!m_controller->saving().contains(key))
        return true;
    // The panel's own save keeps it editable.
    return m_savesRunning.value(key) > 0;
}

// Starts from the visible calendars, so one that is turned off is offered neither for a new event
// nor as a choice in a panel.
QList<CalendarSource> AccountCalendarPage::writableSources() const
{
    QList<CalendarSource> writable;
    if (!m_controller)
        return writable;
    for (const CalendarSource &source : m_controller->visibleSources()) {
        if (sourceIsWritable(source))
            writable.append(source);
    }
    return writable;
}

// runDraft puts the same key together by hand to find the draft's rectangle, so the two forms must
// stay alike.
QString AccountCalendarPage::draftKey() const
{
    return m_draft ? m_draft->sourceKey + u'/' + kDraftId : QString();
}

// Makes an event out of the draft so that the views can lay it out like the others. It is marked
// read only, which makes canEdit refuse it, and an empty title becomes the name for new events.
// The ids come from the source with the draft's key; if none matches they stay unset.
CalendarEventRef AccountCalendarPage::ghost() const
{
    if (!m_draft)
        return nullptr;
    auto event = std::make_shared<AccountCalendarEvent>();
    event->id = kDraftId;
    if (m_controller) {
        for (const CalendarSource &source : m_controller->sources()) {
            if (source.key() == m_draft->sourceKey) {
                event->connectionId = source.connection.id;
                event->calendarId = source.calendar.id;
                break;
            }
        }
    }
    event->title = m_draft->title.isEmpty() ? kNewEventTitle : m_draft->title;
    event->start = pageWire(m_draft->start, m_draft->allDay);
    event->end = pageWire(m_draft->end, m_draft->allDay);
    event->allDay = m_draft->allDay;
    event->readOnly = true;
    event->pending = true;
    return event;
}

// slot names a view and range, and held is the list the view has at present. Besides returning a
// list, each call registers the events in m_displayed, also when the kept list is reused, because
// rebuildBody empties that register first.
std::shared_ptr<const QList<CalendarEventRef>>
AccountCalendarPage::withDraft(const QString &slot, QList<CalendarEventRef> events,
                               const std::shared_ptr<const QList<CalendarEventRef>> &held)
{
    // The same events and draft give the same list object, so a view keeps its laid-out events
    // instead of laying out thousands of them again on every change of the controller.
    ShownList &shown = m_shownLists[slot];
    // Marks the slot as used in this rebuild; rebuildBody drops the slots with the lowest mark
    // first.
    shown.usedAt = m_rebuilds;
    if (!shown.list || shown.draft != m_draft || shown.events != events) {
        // Stored before the draft is appended below, so that the next call compares saved events
        // with saved events.
        shown.events = events;
        shown.draft = m_draft;
        CalendarShownEvents::Map extra;
        if (const CalendarEventRef draft = ghost()) {
            extra.insert(draftKey(), draft);
            events.append(draft);
        }
        shown.byKey = std::make_shared<const CalendarShownEvents>(shown.events, std::move(extra));
        // The slot may be new or dropped while the view still holds an equal list. Taking that
        // object back lets the view see that nothing changed.
        if (held && *held == events)
            shown.list = held;
        else
            shown.list = std::make_shared<const QList<CalendarEventRef>>(std::move(events));
    }
    m_displayed.add(shown.byKey);
    return shown.list;
}

// The kind keeps the month and the grid apart, and the start and end in milliseconds give each
// week or month a slot of its own.
QString AccountCalendarPage::shownSlot(const QString &kind, const CalendarRange &range)
{
    return kind + u'|' + QString::number(range.start.millis()) + u'|' +
           QString::number(range.end.millis());
}

// Joins the events of the months before and after with those of the shown one. The result may be
// provisional: a large union is finished in later turns, and monthUnionSlice then asks for a
// rebuild that finds it here.
QList<CalendarEventRef> AccountCalendarPage::monthEvents(Instant anchor)
{
    QList<QList<CalendarEventRef>> parts;
    for (int step : {-1, 1})
        parts.append(m_controller->cachedEvents(
            visibleRange(CalendarView::month, stepAnchor(CalendarView::month, anchor, step))));
    // The controller's current events must come last, because in the union a later part replaces
    // an earlier copy of the same event.
    parts.append(m_controller->events());
    // The union is keyed by event; it is taken again only when one of its parts changed.
    for (qsizetype i = 0; i < m_monthUnions.size(); ++i) {
        if (m_monthUnions.at(i).parts == parts) {
            // A union that is used moves to the front, so the one unused for longest is at the
            // back, where advanceMonthUnion cuts the list.
            m_monthUnions.move(i, 0);
            return m_monthUnions.first().events;
        }
    }
    const CalendarRange range = visibleRange(CalendarView::month, anchor);
    qsizetype total = 0;
    for (const QList<CalendarEventRef> &part : std::as_const(parts))
        total += part.size();
    // A job for the same parts and range goes on from where it stopped. Changed events or another
    // month make its partial result useless, so it is replaced.
    if (!m_monthJob || m_monthJob->parts != parts || m_monthJob->range != range) {
        m_monthJob = MonthUnionJob{std::move(parts), range, {}, {}, 0, 0};
        // Sized once: growing a table of thousands of keys rehashes them again and again.
        m_monthJob->at.reserve(total);
        m_monthJob->events.reserve(total);
    }
    // A large union is taken over the next turns: this one builds and lays out the month already.
    if (total <= kMonthUnionAtOnce && advanceMonthUnion())
        return m_monthUnions.first().events;
    continueMonthUnion();
    // Until it is taken the month keeps what it showed (the same month before a reload), or shows
    // the events of its own range.
    for (const MonthUnion &taken : std::as_const(m_monthUnions)) {
        if (taken.range == range)
            return taken.events;
    }
    return m_controller->events();
}

// Needs a job in m_monthJob. It adds events until the union is complete or the time for one slice
// is spent. False means that the job holds its place for the next call; true means that the
// finished union is at the front of m_monthUnions and the job is gone, so no reference to it may
// be used afterwards.
bool AccountCalendarPage::advanceMonthUnion()
{
    QElapsedTimer spent;
    spent.start();
    MonthUnionJob &job = *m_monthJob;
    int sinceLook = 0;
    // The loop has no start value, as part and next carry the place from the slice before. next
    // returns to 0 only on the step to another part.
    for (; job.part < job.parts.size(); ++job.part, job.next = 0) {
        const QList<CalendarEventRef> &part = job.parts.at(job.part);
        while (job.next < part.size()) {
            const CalendarEventRef &event = part.at(job.next++);
            const QString key = AccountCalendarController::eventKey(event);
            const auto found = job.at.constFind(key);
            if (found == job.at.constEnd()) {
                job.at.insert(key, job.events.size());
                job.events.append(event);
            } else {
                // A later part holds the newer copy.
                job.events[*found] = event;
            }
            // The clock is read once in 64 events to keep its cost small. A slice stops only
            // inside a part: if time runs out just as a part ends, the loop goes on, so a union
            // that is already complete is not put off for another turn.
            if (++sinceLook == 64) {
                sinceLook = 0;
                if (spent.nsecsElapsed() > kSliceNanos && job.next < part.size())
                    return false;
            }
        }
    }
    // A month's older union goes with its new one.
    m_monthUnions.removeIf([&job](const MonthUnion &taken) { return taken.range == job.range; });
    // The lists are moved out of the job, which is why the reset comes only after this and the
    // older union of the same range was removed before.
    m_monthUnions.prepend(MonthUnion{std::move(job.parts), std::move(job.events), job.range});
    while (m_monthUnions.size() > kKeptMonthUnions)
        m_monthUnions.removeLast();
    m_monthJob.reset();
    return true;
}

void AccountCalendarPage::continueMonthUnion()
{
    // A timer, not a posted call: between two slices the event loop's other timers run, where a
    // chain of posted calls would run slices back to back ahead of them.
    if (!m_monthJobLater.isActive())
        m_monthJobLater.start();
}

// Runs one slice for each timeout. Only a finished union asks for a rebuild, so the slices in
// between cost no layout work.
void AccountCalendarPage::monthUnionSlice()
{
    if (!m_monthJob)
        return;
    // Another view shows: the month takes its union again when it comes back.
    if (!m_controller || m_controller->view() != CalendarView::month) {
        m_monthJob.reset();
        return;
    }
    if (advanceMonthUnion())
        rebuildSoon();
    else
        continueMonthUnion();
}

// The controller's current range reads its live events, and another range reads the cache, so a
// neighbouring week can show what is known before the controller moves there. It needs a
// controller, which buildGrid has tested.
QList<CalendarEventRef> AccountCalendarPage::eventsFor(CalendarView view, Instant day) const
{
    const CalendarRange range = visibleRange(view, day);
    if (range == m_controller->range())
        return m_controller->events();
    return m_controller->cachedEvents(range);
}

// The scroll position in pixels for a grid on first showing. If today is among the shown days it
// is one hour above now: at 14:30 with 48 pixels an hour, 13.5 times 48 gives 648. Before one
// o'clock it stays at 0. Without today it starts at seven, which is 336 at the same height.
double AccountCalendarPage::initialVerticalOffset() const
{
    const double h = m_controller ? m_controller->hourHeight() : 48;
    const Instant now = m_clock.nowLocal();
    const QDate today = now.date();
    const Instant anchor = m_controller ? m_controller->anchor() : now;
    const QList<Instant> days = m_controller && m_controller->view() == CalendarView::day
                                    ? QList<Instant>{dateOnly(anchor)}
                                    : weekDays(anchor);
    bool showsToday = false;
    for (const Instant &day : days)
        showsToday = showsToday || day.toLocal().date() == today;
    if (!showsToday)
        return 7 * h;
    const QTime time = now.time();
    const double hours = (time.hour() * 60 + time.minute()) / 60.0 - 1;
    return hours > 0 ? hours * h : 0;
}

// --- Rebuilding ----------------------------------------------------------------------------------

void AccountCalendarPage::rebuildSoon()
{
    // A flag marks the request instead of the timer itself, so a direct rebuild can settle a
    // pending one by clearing it.
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // A rebuild in between has shown everything already.
        if (m_rebuildScheduled)
            rebuild();
    });
}

// The flag is cleared first. A change signalled while the parts below are rebuilt then schedules
// another rebuild and is not lost.
void AccountCalendarPage::rebuild()
{
    m_rebuildScheduled = false;
    rebuildToolbar();
    rebuildBanners();
    rebuildBody();
}

// Also runs on its own while a month or year view scrolls, so that the title can follow without
// the cost of a new body.
void AccountCalendarPage::rebuildToolbar()
{
    CalendarToolbarInputs toolbar;
    toolbar.view = m_controller ? m_controller->view() : CalendarView::week;
    // While a view scrolls, the override holds the period in sight and goes before the
    // controller's date, which moves only when the scrolling settles.
    toolbar.date = m_titleOverride.value_or(m_controller ? m_controller->anchor() : Instant());
    toolbar.ready = ready();
    toolbar.onView = [this](CalendarView view) { setView(view); };
    toolbar.onMove = [this](int n) {
        if (m_controller)
            m_controller->move(n);
    };
    toolbar.onToday = [this] {
        if (m_controller)
            m_controller->goToToday();
    };
    // The callback stays unset while connections change or a draft is open, the same states in
    // which startDraft would refuse.
    if (m_controller && !m_controller->changingConnections() && !m_drafting)
        toolbar.onNewEvent = [this] { newEvent(); };
    if (m_controller && !m_controller->loadingConnections())
        toolbar.onRefresh = [this] { refresh(); };
    // The field is made when the toolbar first asks and is reused afterwards, so focus and cursor
    // survive the rebuild that follows each typed key.
    toolbar.searchField = [this](int width) -> QWidget * {
        if (!m_searchField) {
            m_searchField = new CalendarSearchField(this);
            m_searchField->setAccessibleName(QStringLiteral("calendar search"));
        }
        CalendarSearchFieldInputs field;
        field.text = m_searchText;
        field.width = width;
        field.onChanged = [this](const QString &text) {
            // Stored before the query is set, because a rebuild hands this text back to the field
            // and an old value would undo the typing.
            m_searchText = text;
            if (m_search)
                m_search->setQuery(text);
        };
        field.onClear = [this] { clearSearch(); };
        m_searchField->setInputs(std::move(field));
        return m_searchField;
    };
    m_toolbar->setInputs(std::move(toolbar));
}

void AccountCalendarPage::rebuildBanners()
{
    auto *layout = static_cast<QVBoxLayout *>(m_banners->layout());
    const bool needsAccess = m_controller && m_controller->mac() && m_controller->mac()->needsAccess();
    if (needsAccess && !m_macBanner) {
        m_macBanner = new MacAccessBanner(
            [this] { home_tasks::detach(restoreMacAccess(), "restoring calendar access"); },
            m_banners);
        layout->insertWidget(0, m_macBanner);
    } else if (!needsAccess && m_macBanner) {
        delete m_macBanner;
        m_macBanner = nullptr;
    }
    const QList<CalendarEventChange> waiting =
        m_controller ? m_controller->waitingChanges() : QList<CalendarEventChange>{};
    // Banners are added and removed only at the end of the list, and the loop below gives each its
    // new content. A rebuild with the same number of changes therefore creates no widgets.
    while (m_waitingBanners.size() > waiting.size())
        delete m_waitingBanners.takeLast();
    while (m_waitingBanners.size() < waiting.size()) {
        auto *banner = new CalendarWaitingChangeBanner(m_banners);
        layout->addWidget(banner);
        m_waitingBanners.append(banner);
    }
    // waiting is a local copy that ends with this call, so the button callbacks below take their
    // own copies of the change and its key.
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        const CalendarEventChange &change = waiting.at(i);
        const QString key = AccountCalendarController::eventKey(change.event);
        m_waitingBanners.at(i)->setChange(
            change.title.value_or(change.event.title), m_controller->retrying().contains(key),
            [this, change] { home_tasks::detach(retryWaiting(change), "retrying a change"); },
            [this, key] {
                if (m_controller)
                    m_controller->dismissWaitingChange(key);
            });
    }
    m_banners->setVisible(m_macBanner || !m_waitingBanners.isEmpty());
}

// Null means that a body of this kind is not kept: takeBody deletes it when another takes its
// place.
QPointer<QWidget> *AccountCalendarPage::keptSlot(BodyKind kind)
{
    switch (kind) {
    case BodyKind::pager:
        return &m_keptPager;
    case BodyKind::month:
        return &m_keptMonth;
    case BodyKind::results:
        return &m_keptResults;
    default:
        return nullptr;
    }
}

// Makes the body of the given kind current and returns it, calling make only if there is neither a
// current nor a kept one. Callers cast the result to the class that goes with the kind, so one
// kind must not be used for two widget classes.
QWidget *AccountCalendarPage::takeBody(BodyKind kind, const std::function<QWidget *()> &make)
{
    if (m_body && m_bodyKind == kind)
        return m_body;
    if (m_body) {
        m_body->hide();
        if (QPointer<QWidget> *slot = keptSlot(m_bodyKind))
            *slot = m_body;
        else
            m_body->deleteLater();
    }
    // The week and month views outlive switches between the calendar's views, so going back
    // shows them without building and laying out their events anew, and the search's results
    // outlive each erased query; a body without calendars ends them.
    if (kind == BodyKind::message || kind == BodyKind::spinner || kind == BodyKind::empty) {
        // Runs after the outgoing body was put into its slot, so that one is released here too.
        for (QPointer<QWidget> *slot : {&m_keptPager, &m_keptMonth, &m_keptResults}) {
            if (*slot)
                std::exchange(*slot, nullptr)->deleteLater();
        }
    }
    m_bodyKind = kind;
    if (QPointer<QWidget> *slot = keptSlot(kind); slot && *slot) {
        // Taking the widget empties its slot. A body is thus either current or kept, and the
        // clean-up above cannot delete the one on screen.
        m_body = std::exchange(*slot, nullptr);
        m_body->show();
        return m_body;
    }
    m_body = make();
    m_areaLayout->addWidget(m_body);
    m_body->show();
    return m_body;
}

// Chooses one body by the first test that holds. Loading and errors count only while there are no
// connections, so a reload or a failed refresh leaves a calendar on screen that is already there.
// An active search goes before the chosen view.
void AccountCalendarPage::rebuildBody()
{
    const auto message = [this](const QString &text, std::function<void()> retry) {
        auto *body = static_cast<CalendarMessage *>(
            takeBody(BodyKind::message, [this] { return new CalendarMessage(m_area); }));
        if (body->text() != text)
            body->setMessage(text, std::move(retry));
    };
    // Filled again as withDraft hands out lists. The year view and the search results do not use
    // it, so while they show the register stays empty and keys that act on the selection find no
    // event.
    m_displayed.clear();
    // A raised number tells the views that something about the calendars, such as a colour,
    // changed although the event lists may be the same objects.
    if (m_controller && m_controller->sources() != m_knownSources) {
        m_knownSources = m_controller->sources();
        ++m_appearance;
    }
    // The lists of the few views and weeks shown last stay, so paging back or switching back
    // hands a view the list it laid out; older ones go.
    ++m_rebuilds;
    // Runs before this rebuild asks for its own lists, so the map can stand above the limit until
    // the next one. The mark in usedAt decides which slot goes.
    while (m_shownLists.size() > kKeptShownLists) {
        auto oldest = m_shownLists.begin();
        for (auto it = m_shownLists.begin(); it != m_shownLists.end(); ++it) {
            if (it->usedAt < oldest->usedAt)
                oldest = it;
        }
        m_shownLists.erase(oldest);
    }
    if (!m_inputs.configured) {
        message(kNotConfigured, {});
    } else if (!m_controller || !m_controller->available()) {
        message(kUnavailable, {});
    } else if (m_controller->loadingConnections() && m_controller->connections().isEmpty()) {
        takeBody(BodyKind::spinner, [this] { return pageSpinner(m_area); });
    } else if (m_controller->error() && m_controller->connections().isEmpty()) {
        // The retry button may be pressed after the controller is gone, so the callback holds a
        // guarded pointer.
        const QPointer<AccountCalendarController> controller = m_controller;
        message(*m_controller->error(), [controller] {
            if (controller)
                home_tasks::detach(controller->refreshConnections(), "refreshing calendars");
        });
    } else if (m_controller->connections().isEmpty()) {
        takeBody(BodyKind::empty, [this] {
            return pageEmptyState(
                [this] {
                    if (m_inputs.onAddCalendar)
                        m_inputs.onAddCalendar();
                },
                m_area);
        });
    } else if (m_search && m_search->active()) {
        // Read before takeBody, which sets m_bodyKind to results.
        const bool anotherSearch = m_bodyKind != BodyKind::results;
        auto *results = static_cast<CalendarSearchResults *>(takeBody(
            BodyKind::results, [this] { return new CalendarSearchResults(m_area); }));
        // A kept list shows a new search from its top, as a fresh one would.
        if (anotherSearch)
            results->scroller()->verticalScrollBar()->setValue(0);
        CalendarSearchResultsInputs inputs;
        inputs.results = m_search->results();
        inputs.searching = m_search->searching();
        inputs.colorFor = [this](const AccountCalendarEvent &event) { return colorFor(event); };
        inputs.onPick = [this](CalendarEventRef event, Instant day) { pickResult(event, day); };
        inputs.display = CalendarDisplay::system();
        inputs.appearance = m_appearance;
        results->setInputs(std::move(inputs));
    } else if (m_controller->view() == CalendarView::year) {
        showYear();
    } else if (m_controller->view() == CalendarView::month) {
        showMonth();
    } else {
        showPager();
    }
    m_locator->setDisplayed(m_displayed);
    // A calendar on screen is where a panel opens next: it is made ahead over a few turns.
    if ((m_bodyKind == BodyKind::pager || m_bodyKind == BodyKind::month) && isVisible())
        prepareCalendarEventPanel(this, m_clock);
}

// The view gets a count of events for each day, not the events themselves. A picked day or month
// moves the controller to that view and date in one call.
void AccountCalendarPage::showYear()
{
    auto *year = static_cast<CalendarYearView *>(
        takeBody(BodyKind::year, [this] { return new CalendarYearView(m_clock, m_area); }));
    CalendarYearViewInputs inputs;
    inputs.anchor = m_controller->anchor();
    inputs.dayCounts =
        std::make_shared<const std::map<QDate, int>>(eventDayCounts(m_controller->events()));
    inputs.onOpenDay = [this](Instant day) {
        if (m_controller)
            m_controller->showAt(CalendarView::day, day);
    };
    inputs.onOpenMonth = [this](Instant month) {
        if (m_controller)
            m_controller->showAt(CalendarView::month, month);
    };
    // Years passing by change only the title. The controller moves once the view has settled, so
    // scrolling over ten years does not ask it for ten ranges.
    inputs.onYearShown = [this](int shown) {
        m_titleOverride = pageLocal(QDate(shown, 1, 1));
        rebuildToolbar();
    };
    inputs.onYearSettled = [this](int settled) {
        m_titleOverride.reset();
        if (m_controller && settled != m_controller->anchor().toLocal().date().year())
            m_controller->goToDate(pageLocal(QDate(settled, 1, 1)));
        else
            rebuildToolbar();
    };
    year->setInputs(std::move(inputs));
}

// A template because the month and grid inputs are separate types that happen to share these field
// names.
template <typename ViewInputs> void AccountCalendarPage::wireViewCallbacks(ViewInputs &inputs)
{
    inputs.colorFor = [this](const AccountCalendarEvent &event) { return colorFor(event); };
    inputs.canEdit = [this](const AccountCalendarEvent &event) { return canEdit(event); };
    inputs.onOpen = [this](CalendarEventRef event, QRect rect) { open(event, rect); };
    inputs.selectedKey = m_selected;
    inputs.display = CalendarDisplay::system();
}

void AccountCalendarPage::showMonth()
{
    auto *month = static_cast<CalendarMonthView *>(
        takeBody(BodyKind::month, [this] { return new CalendarMonthView(m_clock, m_area); }));
    CalendarMonthViewInputs inputs;
    inputs.anchor = m_controller->anchor();
    // The slot is named by the month's own range although the events may include its neighbours.
    // The view's present list goes along so that an equal one keeps its identity.
    inputs.events = withDraft(
        shownSlot(QStringLiteral("month"), visibleRange(CalendarView::month, m_controller->anchor())),
        monthEvents(m_controller->anchor()), month->inputs().events);
    wireViewCallbacks(inputs);
    // A day picked here starts an all-day draft whose end is the following midnight: the 5th runs
    // from the start of the 5th to the start of the 6th.
    inputs.onCreate = [this](Instant day) {
        const QDate date = day.toLocal().date();
        startDraft(pageLocal(date), pageLocal(date.addDays(1)), true);
    };
    inputs.onShowWeek = [this](Instant day) {
        if (m_controller)
            m_controller->showWeekOf(day);
    };
    inputs.onChangeTimes = [this](CalendarEventRef event, Instant start, Instant end, bool allDay) {
        home_tasks::detach(changeTimes(event, start, end, allDay), "moving an event");
    };
    // A month view kept hidden behind another view moves neither the title nor the date.
    inputs.onMonthShown = [this](Instant shown) {
        if (m_bodyKind != BodyKind::month)
            return;
        m_titleOverride = shown;
        rebuildToolbar();
    };
    inputs.onMonthSettled = [this](Instant first) {
        if (m_bodyKind != BodyKind::month)
            return;
        m_titleOverride.reset();
        const QDate shown = first.toLocal().date();
        const QDate anchor = m_controller ? m_controller->anchor().toLocal().date() : shown;
        // Only another month moves the controller. Without this test, settling on the month
        // already shown would pull a date such as the 17th back to the 1st.
        if (m_controller && (shown.year() != anchor.year() || shown.month() != anchor.month()))
            m_controller->goToDate(first);
        else
            rebuildToolbar();
    };
    month->setInputs(std::move(inputs));
}

void AccountCalendarPage::showPager()
{
    auto *pager = static_cast<CalendarPager *>(
        takeBody(BodyKind::pager, [this] { return new CalendarPager(m_clock, m_area); }));
    CalendarPagerInputs inputs;
    inputs.view = m_controller->view();
    inputs.anchor = m_controller->anchor();
    inputs.controller = m_pagerController;
    inputs.initialVerticalOffset = initialVerticalOffset();
    inputs.dragActive = m_drag->active();
    inputs.onAnchorChanged = [this](Instant day) {
        if (!m_controller || m_bodyKind != BodyKind::pager)
            return;
        // Marks the coming date as the pager's own turn before goToDate makes the controller
        // signal it, so controllerChanged lets a running drag go on. For the same day no mark is
        // set, as it would linger and match a later change.
        if (dateOnly(day) != dateOnly(m_controller->anchor()))
            m_pendingAnchor = day;
        m_controller->goToDate(day);
    };
    inputs.pageBuilder = [this](QWidget *existing, Instant day,
                                CalendarScrollController *vertical) {
        return buildGrid(existing, day, vertical);
    };
    pager->setInputs(std::move(inputs));
}

// Fills the given page again if it is a grid, and otherwise makes one without a parent and hands
// it to the pager. In the day view the page covers the given day, else the days of its week.
QWidget *AccountCalendarPage::buildGrid(QWidget *existing, Instant day,
                                        CalendarScrollController *vertical)
{
    auto *grid = qobject_cast<CalendarTimeGrid *>(existing);
    if (!grid)
        grid = new CalendarTimeGrid(m_clock);
    if (!m_controller)
        return grid;
    const CalendarView view = m_controller->view();
    CalendarTimeGridInputs inputs;
    inputs.days = view == CalendarView::day ? QList<Instant>{dateOnly(day)} : weekDays(day);
    grid->setObjectName(QStringLiteral("calendar-grid-") + formatCalendarDate(inputs.days.first()));
    inputs.events = withDraft(shownSlot(QStringLiteral("grid"), visibleRange(view, day)),
                              eventsFor(view, day), grid->inputs().events);
    // The pager keeps the page builder and can call it after rebuildBody has ended, so the locator
    // is told about this page's events here too.
    m_locator->setDisplayed(m_displayed);
    wireViewCallbacks(inputs);
    inputs.onCreate = [this](Instant start, Instant end, bool allDay) {
        startDraft(start, end, allDay);
    };
    const QPointer<AccountCalendarPage> self(this);
    inputs.onChangeTimes = [self](CalendarEventRef event, Instant start, Instant end,
                                  bool allDay) -> QCoro::Task<> {
        // The caller needs a task to await even when the page is gone, so an empty one is
        // returned. The inner lambda captures nothing, so its coroutine does not depend on the
        // temporary lambda object.
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->changeTimes(std::move(event), start, end, allDay);
    };
    inputs.savingKeys = m_controller->saving();
    inputs.hourHeight = m_controller->hourHeight();
    inputs.onHourHeight = [this](double height) {
        if (m_controller)
            home_tasks::detach(m_controller->setHourHeight(height), "keeping the hour height");
    };
    inputs.verticalController = vertical;
    inputs.onEdge = [this](int n) {
        home_tasks::detach(
            m_pagerController->animateBy(n, design::MotionSettings::instance().reducedMotion()),
            "turning the week at the edge");
    };
    inputs.dragSession = m_drag;
    inputs.appearance = m_appearance;
    grid->setInputs(std::move(inputs));
    return grid;
}

// --- Operations ----------------------------------------------------------------------------------

void AccountCalendarPage::setView(CalendarView view)
{
    // An active search goes before the view in rebuildBody, so without this the chosen view would
    // stay hidden behind the results.
    clearSearch();
    if (m_controller)
        m_controller->setView(view);
}

void AccountCalendarPage::refresh()
{
    if (m_controller && !m_controller->loadingConnections())
        home_tasks::detach(m_controller->refreshConnections(), "refreshing calendars");
}

// The query lives in m_searchText, the field and the search object. They are cleared together,
// since a text left in one would come back with the next rebuild. The field is touched only when
// it has text.
void AccountCalendarPage::clearSearch()
{
    m_searchText.clear();
    if (m_searchField && !m_searchField->text().isEmpty())
        m_searchField->clear();
    if (m_search)
        m_search->clear();
}

void AccountCalendarPage::pickResult(const CalendarEventRef &event, Instant day)
{
    clearSearch();
    if (m_controller)
        m_controller->showAt(CalendarView::day, day);
    // The selection is a key and not an event, so it can be set before the events of the new day
    // have arrived.
    m_selected = AccountCalendarController::eventKey(*event);
    setFocus(Qt::OtherFocusReason);
    rebuild();
}

void AccountCalendarPage::focusSearch()
{
    if (!m_searchField)
        return;
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    m_searchField->selectAll();
}

// Works in two steps: while there is a query or the field has the focus, it ends the search and
// returns the focus to the page; only otherwise does it drop the selection.
void AccountCalendarPage::escape()
{
    const bool searchFocused = m_searchField && m_searchField->hasFocus();
    if (m_searchText.isEmpty() && !searchFocused) {
        m_selected.reset();
        rebuild();
        return;
    }
    clearSearch();
    setFocus(Qt::ShortcutFocusReason);
}

// Waits one turn so that the page can be shown first. By then it may be inactive or hidden again,
// or a panel may be open, so the state is tested at that time.
void AccountCalendarPage::takeKeyboard()
{
    const QPointer<AccountCalendarPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_inputs.active || !self->isVisible())
            return;
        // A dialog or the panel above the page keeps the keys.
        if (QApplication::activeModalWidget() || openCalendarEventPanel(self->window()))
            return;
        self->setFocus(Qt::OtherFocusReason);
    });
}

void AccountCalendarPage::controllerChanged()
{
    if (!m_controller)
        return;
    if (m_controller->anchor() != m_knownAnchor) {
        // A turn the pager began keeps a drag alive, so an event can be carried over the edge into
        // another week. A date change from elsewhere takes the ground from under the drag and
        // cancels it.
        const bool ownTurn =
            m_pendingAnchor && dateOnly(*m_pendingAnchor) == dateOnly(m_controller->anchor());
        if (!ownTurn)
            m_drag->cancel();
        m_knownAnchor = m_controller->anchor();
        m_pendingAnchor.reset();
        m_titleOverride.reset();
    }
    if (m_controller->view() != m_knownView) {
        m_titleOverride.reset();
        m_drag->cancel();
        m_knownView = m_controller->view();
    }
    if (!m_latest.isEmpty()) {
        // Thousands of events against a few held keys: only an event whose id ends one of them
        // and whose key would be as long has its key made.
        const QStringList held = m_latest.keys();
        const auto mayBeHeld = [&held](const AccountCalendarEvent &event) {
            // The three ids and two separating characters: ids of 4, 6 and 10 characters make a
            // key of 22.
            const qsizetype length =
                event.connectionId.size() + event.calendarId.size() + event.id.size() + 2;
            return std::any_of(held.cbegin(), held.cend(), [&](const QString &key) {
                return key.size() == length && key.endsWith(event.id);
            });
        };
        for (const CalendarEventRef &event : m_controller->events()) {
            if (!mayBeHeld(*event))
                continue;
            const auto found = m_latest.constFind(AccountCalendarController::eventKey(event));
            // The references are compared as pointers, so the holder is set only when the
            // controller has another object for the event, and the panel is not disturbed by
            // unrelated changes.
            if (found != m_latest.constEnd() && found.value()->value() != event)
                found.value()->set(event);
        }
        // Comes after the loop above, so that the right to edit is judged by the newest copy of
        // each event.
        for (auto it = m_editable.begin(); it != m_editable.end(); ++it) {
            const auto latest = m_latest.value(it.key());
            if (latest && latest->value())
                it.value()->set(panelCanEdit(it.key(), *latest->value()));
        }
    }
    rebuildSoon();
}

// A holder stays as long as a panel is open or a save is running for its key. Both callers must
// therefore withdraw their own claim before calling this.
void AccountCalendarPage::prune(const QString &key)
{
    if (m_openKeys.contains(key) || m_savesRunning.value(key) > 0)
        return;
    const std::shared_ptr<CalendarLatestEvent> latest = m_latest.take(key);
    if (!latest)
        return;
    // followSplit can file one holder under the old and the new key, so the other keys that lead
    // to it go as well.
    for (auto it = m_latest.begin(); it != m_latest.end();) {
        if (it.value() == latest)
            it = m_latest.erase(it);
        else
            ++it;
    }
}

// Ignores the draft's placeholder and allows one panel at a time. The selection is set and shown
// before the panel opens, so the event behind it is already marked.
void AccountCalendarPage::open(const CalendarEventRef &event, QRect globalRect)
{
    if (!event || event->id == kDraftId || m_panelOpen)
        return;
    m_selected = AccountCalendarController::eventKey(*event);
    rebuild();
    home_tasks::detach(showEventPanel(event, globalRect), "showing an event");
}

void AccountCalendarPage::openSelected()
{
    if (!m_selected || m_panelOpen)
        return;
    const CalendarEventRef event = m_displayed.value(*m_selected);
    if (!event)
        return;
    // An event without a rectangle on screen, for example one scrolled away, gets its panel at the
    // centre of the calendar area.
    const QRect rect = m_locator->rectOf(*m_selected).value_or(m_locator->center());
    home_tasks::detach(showEventPanel(event, windowToGlobal(rect)), "showing an event");
}

// Opens the panel and waits until it has finished. Page and panel share two objects meanwhile:
// latest carries newer copies of the event, and editable tells whether it may be changed;
// controllerChanged keeps both current. The panel's other requests come back through callbacks
// that test the page first, since it may be gone by then.
QCoro::Task<> AccountCalendarPage::showEventPanel(CalendarEventRef event, QRect rect)
{
    if (!m_controller || m_panelOpen)
        co_return;
    const QString key = AccountCalendarController::eventKey(*event);
    // A save still running from an earlier panel may have left a holder for this event. Sharing it
    // lets that save's result reach the new panel too.
    std::shared_ptr<CalendarLatestEvent> latest = m_latest.value(key);
    if (!latest) {
        latest = std::make_shared<CalendarLatestEvent>(event);
        m_latest.insert(key, latest);
    }
    // While a save runs, the holder may already be ahead of the event that was clicked, so it is
    // not overwritten.
    if (!m_controller->saving().contains(key))
        latest->set(event);
    m_panelOpen = true;
    m_openKeys.insert(key);
    auto editable = std::make_shared<CalendarEditableFlag>(canEdit(*event));
    m_editable.insert(key, editable);
    const AccountCalendarEvent shown = *latest->value();
    // Events from the list can lack the rule of their series or the people invited. The panel
    // opens with what is known, and the rest is loaded beside it into the shared holder.
    if ((event->recurring && !shown.recurrence) || !shown.peopleLoaded)
        home_tasks::detach(loadRule(*event, latest), "loading an event's details");

    const QPointer<AccountCalendarPage> self(this);
    const QPointer<AccountCalendarController> controller = m_controller;
    // Tells the code after the wait whether onClosed has already undone the page's state. Undoing
    // it twice could clear m_panelOpen for another panel opened in the meantime.
    auto closedRan = std::make_shared<bool>(false);
    CalendarEventPanelRequest request;
    request.anchor = rect;
    request.editable = editable->value();
    request.onClosed = [self, key, editable, closedRan](std::optional<QPoint> position) {
        *closedRan = true;
        if (!self)
            return;
        self->m_openKeys.remove(key);
        // A later panel for the same event may have put its own flag under this key, so only the
        // flag of this panel is removed.
        if (self->m_editable.value(key) == editable)
            self->m_editable.remove(key);
        self->prune(key);
        self->panelClosed(position);
    };
    request.onDelete = [self](AccountCalendarEvent doomed,
                              std::optional<QString> span) -> QCoro::Task<> {
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->deleteEvent(std::move(doomed), std::move(span));
    };
    request.onSave = [self, key, latest](AccountCalendarEvent saved,
                                         CalendarEventDraft draft) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->save(key, std::move(saved), std::move(draft), latest);
    };
    request.rememberTimeZone = [controller](const QString &zone) {
        if (controller)
            controller->rememberTimeZone(zone);
    };
    request.recentTimeZones = m_controller->recentTimeZones();
    request.source = m_controller->sourceFor(*event);
    request.inviteeSuggestions = [controller](QString query) {
        return controller ? controller->inviteeSuggestions(std::move(query))
                          : []() -> QCoro::Task<QList<InviteeSuggestion>> { co_return {}; }();
    };
    request.writableSources = writableSources();
    request.event = shown;
    request.latest = latest;
    request.editableNow = editable;
    request.onApproveInvitee = [self, latest](AccountCalendarEvent of,
                                              QString email) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->invitees(latest, std::move(of), true, std::move(email));
    };
    request.onResendInvitee = [self, latest](AccountCalendarEvent of,
                                             QString email) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->invitees(latest, std::move(of), false, std::move(email));
    };
    request.onBackgroundError = [self](std::exception_ptr error, AccountCalendarEvent of,
                                       CalendarEventDraft draft) {
        if (self)
            self->reportSaveError(error, of, draft);
    };
    std::exception_ptr failure;
    // The exception is stored instead of passing straight through, because the page's state below
    // has to be put right after a failure as well.
    try {
        auto showing = showCalendarEventPanel(this, std::move(request), m_clock);
        co_await showing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (self->m_editable.value(key) == editable)
            self->m_editable.remove(key);
        if (!*closedRan) {
            self->m_panelOpen = false;
            self->m_openKeys.remove(key);
            self->prune(key);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// With a position, the click that closed the panel also counts for the page: on an event it opens
// that event, and elsewhere in the calendar area it clears the selection. Without one, only the
// flag is reset.
void AccountCalendarPage::panelClosed(std::optional<QPoint> position)
{
    m_panelOpen = false;
    if (!position)
        return;
    const QPointer<AccountCalendarPage> self(this);
    const QPoint global = *position;
    // Put off by a turn, so that the code closing the old panel can return before another one is
    // opened.
    QTimer::singleShot(0, this, [self, global] {
        if (!self)
            return;
        const QPoint windowPoint = self->window()->mapFromGlobal(global);
        const auto notDraft = [](const AccountCalendarEvent &event) {
            return event.id != kDraftId;
        };
        self->m_locator->setDisplayed(self->m_displayed);
        if (const auto hit = self->m_locator->eventAt(windowPoint, notDraft)) {
            self->open(hit->event, self->windowToGlobal(hit->rect));
        } else if (const auto area = self->m_locator->areaRect();
                   area && area->contains(windowPoint)) {
            self->m_selected.reset();
            self->rebuild();
        }
    });
}

// The locator answers in window coordinates, whereas panels are anchored in global ones.
QRect AccountCalendarPage::windowToGlobal(QRect rect) const
{
    return rect.translated(window()->mapToGlobal(QPoint(0, 0)));
}

// Proposes the next full hour on the controller's date, lasting one hour: at 14:20 it is 15:00 to
// 16:00. During the last hour of the day the start stays at 23:00, as 24 is not a valid hour, and
// the end falls on midnight.
void AccountCalendarPage::newEvent()
{
    if (!m_controller)
        return;
    const int hour = m_clock.nowLocal().time().hour();
    const QDate day = m_controller->anchor().toLocal().date();
    const Instant start = pageLocal(day, QTime(hour >= 22 ? 23 : hour + 1, 0));
    startDraft(start, start.addMillis(3'600'000), false);
}

void AccountCalendarPage::startDraft(Instant start, Instant end, bool allDay)
{
    // Refuses while another draft or panel is open or the connections are changing, so m_draft has
    // a single owner at a time.
    if (!m_controller || m_drafting || m_panelOpen || m_controller->changingConnections())
        return;
    const QList<CalendarSource> writable = writableSources();
    if (writable.isEmpty()) {
        say(kNoWritable);
        return;
    }
    // The preferred calendar is used only if it is among the visible, writable ones; otherwise the
    // first of those takes the event.
    CalendarSource source = writable.first();
    if (const std::optional<CalendarSource> preferred = m_controller->defaultSource()) {
        for (const CalendarSource &candidate : writable) {
            if (candidate.key() == preferred->key())
                source = candidate;
        }
    }
    CalendarEventDraft draft;
    draft.start = start;
    draft.end = end;
    draft.allDay = allDay;
    draft.sourceKey = source.key();
    // Search results would cover the calendar in which the draft is to appear.
    clearSearch();
    // Both flags are set before runDraft starts, because it waits twice before its panel exists,
    // and a second draft or panel must not begin in that time.
    m_drafting = true;
    m_panelOpen = true;
    m_draft = draft;
    m_selected.reset();
    rebuild();
    home_tasks::detach(runDraft(draft), "drafting an event");
}

QCoro::Task<> AccountCalendarPage::runDraft(CalendarEventDraft draft)
{
    const QPointer<AccountCalendarPage> self(this);
    auto closedRan = std::make_shared<bool>(false);
    // Gives the view that was just rebuilt a turn to lay out the placeholder.
    auto frame = pageNextFrame();
    co_await frame;
    if (!self)
        co_return;
    auto asking = invitesForDrafts();
    const std::pair<bool, std::optional<QString>> invites = co_await asking;
    if (!self || !m_controller) {
        if (self && !*closedRan)
            m_panelOpen = false;
        co_return;
    }
    m_locator->setDisplayed(m_displayed);
    // The panel opens beside the placeholder, or at the centre of the area when the draft's time
    // is not in view.
    const QRect rect = windowToGlobal(
        m_locator->rectOf(draft.sourceKey + u'/' + kDraftId).value_or(m_locator->center()));
    const QPointer<AccountCalendarController> controller = m_controller;
    std::optional<CalendarSource> source;
    for (const CalendarSource &candidate : m_controller->sources()) {
        if (candidate.key() == draft.sourceKey)
            source = candidate;
    }
    CalendarEventPanelRequest request;
    request.anchor = rect;
    request.editable = true;
    request.onClosed = [self, closedRan](std::optional<QPoint> position) {
        *closedRan = true;
        if (self)
            self->panelClosed(position);
    };
    request.onCreate = [self](CalendarEventDraft created) -> QCoro::Task<> {
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->createDraft(std::move(created));
    };
    // A draft has no saved event to delete or change, so these two callbacks do nothing and
    // onCreate carries the result.
    request.onDelete = [](AccountCalendarEvent, std::optional<QString>) -> QCoro::Task<> {
        co_return;
    };
    request.onSave = [](AccountCalendarEvent, CalendarEventDraft) -> QCoro::Task<void> {
        co_return;
    };
    request.rememberTimeZone = [controller](const QString &zone) {
        if (controller)
            controller->rememberTimeZone(zone);
    };
    request.recentTimeZones = m_controller->recentTimeZones();
    request.source = source;
    // People are suggested only when invitations are available; otherwise draftInviteBlock hands
    // the panel the reason, if there is one.
    if (invites.first) {
        request.inviteeSuggestions = [controller](QString query) {
            return controller ? controller->inviteeSuggestions(std::move(query))
                              : []() -> QCoro::Task<QList<InviteeSuggestion>> { co_return {}; }();
        };
    }
    request.writableSources = writableSources();
    request.draft = draft;
    request.onDraftChanged = [self](const CalendarEventDraft &changed) {
        if (!self)
            return;
        // ghost is made from m_draft, so the placeholder in the calendar follows what is entered
        // in the panel.
        self->m_draft = changed;
        self->rebuild();
    };
    request.draftInviteBlock = invites.second;
    std::exception_ptr failure;
    try {
        auto showing = showCalendarEventPanel(this, std::move(request), m_clock);
        co_await showing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // If onClosed has run, m_panelOpen may already belong to another panel and is left alone.
        // The draft ends here in both cases, and the rebuild takes its placeholder away.
        if (!*closedRan)
            m_panelOpen = false;
        m_draft.reset();
        m_drafting = false;
        rebuild();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The first value tells whether invitations can be offered, the second why not. An answer is kept
// for kInviteCacheMillis, so drafts made shortly after each other ask once.
QCoro::Task<std::pair<bool, std::optional<QString>>> AccountCalendarPage::invitesForDrafts()
{
    const Instant now = m_clock.now();
    if (m_inviteAvailability && now.millis() - m_inviteFetchedAt.millis() < kInviteCacheMillis)
        co_return *m_inviteAvailability;
    Completion<std::optional<CalendarInviteSettings>> done;
    // The timeout completes the same object as the request does, so a slow server delays the
    // draft's panel by kInviteTimeoutMillis at most.
    const std::shared_ptr<ScheduledCall> timeout =
        m_clock.schedule(kInviteTimeoutMillis, [done] { done.complete(std::nullopt); });
    home_tasks::detach(pageFetchInviteSettings(m_controller, done), "asking for invitations");
    auto waiting = done.wait();
    const std::optional<CalendarInviteSettings> settings = co_await waiting;
    timeout->cancel();
    // No answer in time means no invitations for this draft and no reason. It is not kept, so the
    // next draft asks again.
    if (!settings)
        co_return std::pair<bool, std::optional<QString>>{false, std::nullopt};
    const std::pair<bool, std::optional<QString>> pair{!settings->invitesUnavailableReason,
                                                       settings->invitesUnavailableReason};
    m_inviteAvailability = pair;
    m_inviteFetchedAt = m_clock.now();
    co_return pair;
}

// Sends the draft as a new event. A failure ends here as a notice and is not thrown on, unlike in
// save, so the panel awaiting this task sees it finish normally.
QCoro::Task<> AccountCalendarPage::createDraft(CalendarEventDraft draft)
{
    if (!m_controller)
        co_return;
    const QPointer<AccountCalendarPage> self(this);
    std::optional<CalendarSource> source;
    for (const CalendarSource &candidate : m_controller->sources()) {
        if (candidate.key() == draft.sourceKey)
            source = candidate;
    }
    std::optional<QString> calendarZone;
    if (source && !source->calendar.timeZone.isEmpty())
        calendarZone = source->calendar.timeZone;
    CalendarZoneChoice choice;
    choice.chosenZone = draft.timeZone;
    choice.calendarZone = calendarZone;
    CalendarEventFields fields;
    // Alerts, invitees and travel time are filled in only if they were changed in the draft. An
    // unset field says that the user made no choice, which differs from an empty one.
    if (draft.alertsChanged)
        fields.alerts = draft.alerts;
    fields.allDay = draft.allDay;
    fields.description = draft.notes;
    fields.end = pageWire(draft.end, draft.allDay);
    fields.start = pageWire(draft.start, draft.allDay);
    if (draft.inviteesChanged)
        fields.invitees = draft.invitees;
    fields.location = draft.location;
    fields.recurrence = draft.recurrence;
    fields.timeZone = calendarZoneToSend(draft.allDay, draft.timeZoneChanged, choice);
    fields.title = draft.title;
    if (draft.travelChanged)
        fields.travelMinutes = draft.travelMinutes;
    try {
        auto creating = m_controller->createEvent(draft.sourceKey, std::move(fields));
        const std::optional<AccountCalendarEvent> created = co_await creating;
        // The event can exist although its invitations failed, so this is a notice beside a
        // success.
        if (self && created && created->inviteError)
            say(*created->inviteError);
    } catch (...) {
        if (self)
            say(createFailureMessage(std::current_exception()));
    }
}

void AccountCalendarPage::deleteSelected()
{
    if (!m_selected || m_panelOpen)
        return;
    const CalendarEventRef event = m_displayed.value(*m_selected);
    // The draft's placeholder is in the register as well; canEdit refuses it because it is read
    // only.
    if (!event || !canEdit(*event))
        return;
    home_tasks::detach(runDeleteSelected(*event), "deleting the selected event");
}

// For a repeating event the question of how much to delete also serves as the confirmation; a
// single event gets a plain one. Leaving either prompt without an answer deletes nothing. The
// event is taken by value, since the coroutine outlives the caller's reference.
QCoro::Task<> AccountCalendarPage::runDeleteSelected(AccountCalendarEvent event)
{
    const QPointer<AccountCalendarPage> self(this);
    if (event.recurring) {
        auto asking = showCalendarSpanPrompt(this, true);
        const std::optional<CalendarSpan> span = co_await asking;
        if (!span || !self)
            co_return;
        auto deleting = deleteEvent(event, calendarSpanText(*span));
        co_await deleting;
        co_return;
    }
    auto asking = confirmCalendarEventDelete(this, event);
    const bool confirmed = co_await asking;
    if (!confirmed || !self)
        co_return;
    auto deleting = deleteEvent(event, std::nullopt);
    co_await deleting;
}

// --- Taps and focus ------------------------------------------------------------------------------

bool AccountCalendarPage::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: each way out returns the base class's answer, which is false, so the event
    // goes on to its widget.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseMove)
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    // The application also delivers mouse events for windows that are not widgets and for widgets
    // outside the page, such as those of other windows. They are left out here.
    if (!widget || !isVisible() || (widget != this && !isAncestorOf(widget)))
        return QWidget::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    // A mouse event a child ignores climbs to its parents as a copy; the page reads it once.
    const bool copy = m_lastMouse.widget && widget->isAncestorOf(m_lastMouse.widget) &&
                      m_lastMouse.type == type && m_lastMouse.timestamp == mouse->timestamp() &&
                      m_lastMouse.global == global;
    // Remembered also for a copy, so the next parent up the chain is compared with the widget just
    // below it.
    m_lastMouse = {widget, type, mouse->timestamp(), global};
    if (copy)
        return QWidget::eventFilter(watched, event);
    const bool inArea = m_area->isAncestorOf(widget) || widget == m_area;
    if (type == QEvent::MouseButtonPress) {
        // Taking the focus on a press in the search field would end typing there.
        const bool inSearch =
            m_searchField && (widget == m_searchField || m_searchField->isAncestorOf(widget));
        if (!inSearch)
            setFocus(Qt::MouseFocusReason);
        if (inArea)
            m_pressAt = global;
    } else if (type == QEvent::MouseMove) {
        // The page forwards the moves itself, so the drag is followed over whichever child of the
        // area receives them.
        if (inArea && (mouse->buttons() & Qt::LeftButton))
            m_drag->pointerMoved(1, mouse->globalPosition());
    } else {
        if (inArea) {
            // The drag is ended before the tap is judged. m_pressAt is cleared only afterwards
            // because tapEnded reads it, and also for a release outside the area, so an old press
            // cannot pair with a later release.
            m_drag->pointerUp(1);
            tapEnded(global);
        }
        m_pressAt.reset();
    }
    return QWidget::eventFilter(watched, event);
}

// Clears the selection after a tap on empty space. Without a recorded press in the area there is
// nothing to judge.
void AccountCalendarPage::tapEnded(QPoint global)
{
    if (!m_pressAt)
        return;
    const QPoint delta = global - *m_pressAt;
    // A release 3 pixels across and 2 down from the press is about 3.6 away and still a tap; 4
    // pixels straight to one side is not.
    if (std::hypot(delta.x(), delta.y()) >= kTapSlop)
        return;
    const auto notDraft = [](const AccountCalendarEvent &event) { return event.id != kDraftId; };
    m_locator->setDisplayed(m_displayed);
    // A tap on a saved event is left to the view, which opens it through onOpen. The placeholder
    // does not count as one.
    if (m_locator->eventAt(window()->mapFromGlobal(global), notDraft))
        return;
    if (m_selected) {
        m_selected.reset();
        rebuildSoon();
    }
}

// --- Saving and failures -------------------------------------------------------------------------

CalendarEventChange AccountCalendarPage::changeFor(const AccountCalendarEvent &event,
                                                   const CalendarEventDraft &draft) const
{
    // The title, notes, place and times are filled in whether or not they changed. The fields
    // further down are set only for a change, since an unset one has to mean that the saved value
    // stays.
    CalendarEventChange change;
    change.event = event;
    change.title = draft.title;
    change.description = draft.notes;
    change.location = draft.location;
    change.start = pageWire(draft.start, draft.allDay);
    change.end = pageWire(draft.end, draft.allDay);
    change.allDay = draft.allDay;
    std::optional<QString> calendarZone;
    if (m_controller) {
        if (const auto source = m_controller->sourceFor(event);
            source && !source->calendar.timeZone.isEmpty())
            calendarZone = source->calendar.timeZone;
    }
    CalendarZoneChoice choice;
    choice.chosenZone = draft.timeZone;
    choice.existingEvent = &event;
    choice.calendarZone = calendarZone;
    change.timeZone = calendarZoneToSend(draft.allDay, draft.timeZoneChanged, choice);
    change.span = pageSpan(draft.span);
    // A removed rule and an untouched one both leave recurrence empty, so clearRecurrence tells
    // them apart.
    if (draft.recurrenceChanged) {
        change.recurrence = draft.recurrence;
        change.clearRecurrence = !draft.recurrence;
    }
    // Removing the last alert gives an empty list and not an unset field, which would read as no
    // change.
    if (draft.alertsChanged)
        change.alerts = draft.alerts.value_or(QList<int>{});
    if (draft.inviteesChanged)
        change.invitees = draft.invitees;
    if (draft.travelChanged)
        change.travelMinutes = draft.travelMinutes;
    return change;
}

// Returns the event with a non-empty etag, the version that a change or deletion refers to. One
// that already has it comes back without a request; otherwise it is fetched again. If there is
// still none, a notice says so and nullopt tells the caller to stop.
QCoro::Task<std::optional<AccountCalendarEvent>>
AccountCalendarPage::versioned(AccountCalendarEvent event)
{
    if (!event.etag.isEmpty())
        co_return event;
    const QPointer<AccountCalendarPage> self(this);
    std::optional<AccountCalendarEvent> refreshed;
    try {
        if (m_controller) {
            auto refreshing = m_controller->refreshEvent(event);
            refreshed = co_await refreshing;
        }
    } catch (...) {
        refreshed.reset();
    }
    if (refreshed && !refreshed->etag.isEmpty())
        co_return refreshed;
    if (self)
        say(kNoVersion);
    co_return std::nullopt;
}

// Counts the saves of a key around saveNow. While the count is above zero the panel stays editable
// and prune leaves the holder alone. It is a count and not a flag because saves of one event may
// overlap.
QCoro::Task<> AccountCalendarPage::save(QString key, AccountCalendarEvent event,
                                        CalendarEventDraft draft,
                                        std::shared_ptr<CalendarLatestEvent> latest)
{
    const QPointer<AccountCalendarPage> self(this);
    // The panel may have closed and its holder been pruned before this save began. Filing it again
    // lets controllerChanged reach it while the save runs.
    if (!m_latest.contains(key))
        m_latest.insert(key, latest);
    ++m_savesRunning[key];
    std::exception_ptr failure;
    try {
        auto saving = saveNow(event, draft, latest);
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (--m_savesRunning[key] <= 0)
            m_savesRunning.remove(key);
        // Only useful after the count has gone down; before that prune would see this save as
        // still running.
        prune(key);
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Brings the event to a known version, applies the draft and then moves the panel's copy on.
// Failures are thrown to the caller, because the panel awaits this task and reports them itself.
QCoro::Task<> AccountCalendarPage::saveNow(AccountCalendarEvent event, CalendarEventDraft draft,
                                           std::shared_ptr<CalendarLatestEvent> latest)
{
    const QPointer<AccountCalendarPage> self(this);
    if (!m_controller)
        co_return;
    const QPointer<AccountCalendarController> controller = m_controller;
    // An event without a version is fetched first, and the panel's copy gets the result too. If
    // the fetch brings no version either, the save ends with an exception and not a notice, so
    // that the panel learns of it.
    if (event.etag.isEmpty()) {
        auto refreshing = controller->refreshEvent(event);
        event = co_await refreshing;
        if (self)
            latest->set(std::make_shared<const AccountCalendarEvent>(event));
        if (event.etag.isEmpty())
            throw ControlPlaneException(kNoVersion);
    }
    if (!controller)
        co_return;
    AccountCalendarEvent saved;
    std::exception_ptr failure;
    try {
        auto applying = controller->applyChange(changeFor(event, draft), event);
        saved = co_await applying;
    } catch (...) {
        failure = std::current_exception();
    }
    // A catch block cannot contain co_await, so the failure is stored there and dealt with here.
    if (failure) {
        // The panel shows the latest copy before it reports the conflict.
        if (self && pageIsConflict(failure)) {
            auto catching = catchUp(event, latest);
            co_await catching;
        }
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;
    // Comes before the people are merged: after a split the holder has to carry the new event, or
    // the keys compared below would differ.
    followSplit(event, saved, latest);
    const CalendarEventRef current = latest->value();
    // The people are taken over only if key and etag agree, which means that both copies describe
    // the same version. Otherwise an older list could be joined to a newer event.
    if (saved.peopleLoaded && current && !current->peopleLoaded && saved.etag == current->etag &&
        AccountCalendarController::eventKey(saved) == AccountCalendarController::eventKey(*current))
        latest->set(std::make_shared<const AccountCalendarEvent>(current->withPeopleOf(saved)));
    if (saved.inviteError)
        say(*saved.inviteError);
    // Passes the event as it was before the save. catchUp compares its etag with the holder's and
    // so makes a request only if no newer copy has arrived yet.
    auto catching = catchUp(event, latest);
    co_await catching;
}

// Fetches the event only while the holder still has the version passed in; if it has moved on
// there is nothing to catch up with. A failure is ignored, as the result of the save itself is
// already settled.
QCoro::Task<> AccountCalendarPage::catchUp(AccountCalendarEvent event,
                                           std::shared_ptr<CalendarLatestEvent> latest)
{
    const QPointer<AccountCalendarPage> self(this);
    if (!self || !m_controller || !latest->value() || latest->value()->etag != event.etag)
        co_return;
    try {
        auto refreshing = m_controller->refreshEvent(event);
        const AccountCalendarEvent fresh = co_await refreshing;
        if (self)
            latest->set(std::make_shared<const AccountCalendarEvent>(fresh));
    } catch (...) {
        ignoreFailure("catching up with an event");
    }
}

// A change to part of a series can leave the result in an event with a key of its own. This moves
// the holder and the selection over to it, so an open panel goes on with the event that was just
// edited. Nothing happens if there was no split or the key is the same.
void AccountCalendarPage::followSplit(const AccountCalendarEvent &before,
                                      const AccountCalendarEvent &saved,
                                      const std::shared_ptr<CalendarLatestEvent> &latest)
{
    if (!saved.split || !m_controller)
        return;
    const QString oldKey = AccountCalendarController::eventKey(before);
    const QString newKey = AccountCalendarController::eventKey(saved);
    if (oldKey == newKey)
        return;
    // The controller's own object is preferred to the answer of the save, because
    // controllerChanged compares pointers and would otherwise set the holder once more.
    CalendarEventRef shown;
    for (const CalendarEventRef &event : m_controller->events()) {
        if (AccountCalendarController::eventKey(*event) == newKey)
            shown = event;
    }
    if (!shown)
        shown = std::make_shared<const AccountCalendarEvent>(saved);
    // The controller's copy may lack the rule that the answer contained, so it is added for the
    // panel.
    if (!shown->recurrence && saved.recurrence) {
        AccountCalendarEvent::Changes changes;
        changes.recurrence = saved.recurrence;
        shown = std::make_shared<const AccountCalendarEvent>(shown->copyWith(changes));
    }
    // Filed under the new key as well as the old one, so changes to the new event are found.
    // changeTimes has no panel and passes no holder.
    if (latest) {
        latest->set(shown);
        if (!m_latest.contains(newKey))
            m_latest.insert(newKey, latest);
    }
    if (m_selected == oldKey) {
        m_selected = newKey;
        rebuild();
    }
}

// Serves moves and resizes in the views. The question about a series comes before any request, so
// leaving it without an answer changes nothing.
QCoro::Task<> AccountCalendarPage::changeTimes(CalendarEventRef event, Instant start, Instant end,
                                               bool allDay)
{
    const QPointer<AccountCalendarPage> self(this);
    if (!event || !m_controller)
        co_return;
    std::optional<CalendarSpan> span;
    if (event->recurring) {
        auto asking = showCalendarSpanPrompt(this, false);
        span = co_await asking;
        if (!span || !self)
            co_return;
    }
    // This can make a request of its own, so the page and the controller are tested again after
    // it.
    auto checking = versioned(*event);
    const std::optional<AccountCalendarEvent> current = co_await checking;
    if (!current || !self || !m_controller)
        co_return;
    try {
        auto changing = m_controller->changeEventTimes(*current, start, end, allDay, span);
        const AccountCalendarEvent saved = co_await changing;
        if (self)
            followSplit(*current, saved);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The code calendar_event_saving is passed over in silence; other failures get a notice.
        if (self && pageErrorCode(failure) != QLatin1String("calendar_event_saving"))
            sayFailure(failure, kCouldNotChange);
    }
}

// Gets a version first, like changeTimes, and stops if there is none. Its failures end as a
// notice, so the panel and the delete key can both await it without handling errors.
QCoro::Task<> AccountCalendarPage::deleteEvent(AccountCalendarEvent event,
                                               std::optional<QString> span)
{
    const QPointer<AccountCalendarPage> self(this);
    auto checking = versioned(event);
    const std::optional<AccountCalendarEvent> current = co_await checking;
    if (!current || !self || !m_controller)
        co_return;
    try {
        auto deleting = m_controller->deleteEvent(*current, pageSpan(span));
        const std::optional<QString> warning = co_await deleting;
        if (!self)
            co_return;
        if (warning)
            say(*warning);
        // Another event may have been selected during the request, so the selection is cleared
        // only if it is still the deleted one.
        if (m_selected == AccountCalendarController::eventKey(*current)) {
            m_selected.reset();
            rebuild();
        }
    } catch (...) {
        if (self)
            sayFailure(std::current_exception(), kCouldNotDelete);
    }
}

// Approves an invitee or sends an invitation again, and puts the returned list into the holder.
// Nothing is caught here, so failures reach the panel that awaits it.
QCoro::Task<> AccountCalendarPage::invitees(std::shared_ptr<CalendarLatestEvent> latest,
                                            AccountCalendarEvent event, bool approve,
                                            QString email)
{
    const QPointer<AccountCalendarPage> self(this);
    if (!m_controller)
        co_return;
    QList<CalendarInvitee> people;
    if (approve) {
        auto approving = m_controller->approveInvitees(event, QStringList{email});
        people = co_await approving;
    } else {
        auto resending = m_controller->resendInvite(event, email);
        people = co_await resending;
    }
    if (!self || !latest->value())
        co_return;
    // Starts from the holder's present copy and not from the event passed in, so changes that came
    // during the request are kept and only the invitees are replaced. People known to the passed
    // event are added first if the holder lacks them.
    AccountCalendarEvent current = *latest->value();
    if (!current.peopleLoaded && event.peopleLoaded)
        current = current.withPeopleOf(event);
    AccountCalendarEvent::Changes changes;
    changes.invitees = people;
    latest->set(std::make_shared<const AccountCalendarEvent>(current.copyWith(changes)));
}

// Fills in the details that showEventPanel found missing. The panel is already open and works
// without them, so a failure is ignored.
QCoro::Task<> AccountCalendarPage::loadRule(AccountCalendarEvent event,
                                            std::shared_ptr<CalendarLatestEvent> latest)
{
    const QPointer<AccountCalendarPage> self(this);
    if (!m_controller)
        co_return;
    try {
        auto refreshing = m_controller->refreshEvent(event);
        const AccountCalendarEvent fresh = co_await refreshing;
        // Applied only if the holder still has the version that was asked about. A save or a newer
        // copy that came in meanwhile must not be overwritten.
        if (self && latest->value() && latest->value()->etag == event.etag)
            latest->set(std::make_shared<const AccountCalendarEvent>(fresh));
    } catch (...) {
        ignoreFailure("loading an event's rule");
    }
}

// A pending answer is not shown as an error: the controller keeps the change, and rebuildBanners
// shows it among the waiting ones with its Retry button.
void AccountCalendarPage::reportSaveError(const std::exception_ptr &error,
                                          const AccountCalendarEvent &event,
                                          const CalendarEventDraft &draft)
{
    if (pageErrorCode(error) == QLatin1String("calendar_pending")) {
        if (m_controller)
            m_controller->keepWaitingChange(changeFor(event, draft));
        return;
    }
    sayFailure(error, kCouldNotSave);
}

// Sends a waiting change again from its banner. If it ends in a split event, the selection follows
// it as after a first save.
QCoro::Task<> AccountCalendarPage::retryWaiting(CalendarEventChange change)
{
    const QPointer<AccountCalendarPage> self(this);
    if (!m_controller)
        co_return;
    try {
        auto retrying = m_controller->retryWaitingChange(AccountCalendarController::eventKey(change.event));
        const std::optional<AccountCalendarEvent> saved = co_await retrying;
        if (self && saved)
            followSplit(change.event, *saved);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self)
            co_return;
        // Being told to wait again is an expected outcome and gets its own text, not the failure
        // path.
        if (pageErrorCode(failure) == QLatin1String("calendar_pending"))
            say(kStillSyncing);
        else
            waitingRetryFailed(change, failure);
    }
}

// Also installed as the controller's onWaitingRetryFailed, so failures it reports itself are
// worded like those of the Retry button.
void AccountCalendarPage::waitingRetryFailed(const CalendarEventChange &,
                                             const std::exception_ptr &error)
{
    if (pageErrorCode(error) == QLatin1String("calendar_event_saving"))
        return;
    sayFailure(error, kCouldNotSave);
}

QCoro::Task<> AccountCalendarPage::restoreMacAccess()
{
    const QPointer<AccountCalendarPage> self(this);
    // This plain pointer is not guarded, so it is used only up to the wait below; afterwards the
    // controller is read again through the page.
    MacCalendarController *mac = m_controller ? m_controller->mac() : nullptr;
    if (!mac)
        co_return;
    auto restoring = mac->restoreAccess();
    const QString result = co_await restoring;
    if (!self)
        co_return;
    if (result == QLatin1String("fullAccess")) {
        if (m_controller)
            home_tasks::detach(m_controller->refreshConnections(), "refreshing calendars");
        co_return;
    }
    auto showing = showMacAccessDialog(this);
    co_await showing;
}

// An empty text shows nothing, so callers can pass on a server's message without testing it.
void AccountCalendarPage::say(const QString &text,
                              std::optional<std::pair<QString, std::function<void()>>> action)
{
    if (text.isEmpty())
        return;
    TransientNoticeAction notice;
    notice.key = QStringLiteral("calendar-notice");
    if (action) {
        notice.label = action->first;
        notice.onChosen = action->second;
    }
    showTransientNotice(this, text, kNoticeMillis, kNoticeInset, notice, &m_clock);
}

// Goes from the special to the general: a conflict has its own text, a failure without a server
// answer gets the caller's fallback, two codes come with a button, and the rest show the server's
// message.
void AccountCalendarPage::sayFailure(const std::exception_ptr &error, const QString &fallback)
{
    if (pageIsConflict(error)) {
        say(kConflict);
        return;
    }
    const std::optional<ControlPlaneException> failure = pageControlPlaneError(error);
    if (!failure) {
        say(fallback);
        return;
    }
    // The buttons may be pressed after the page is gone, so they hold a guarded pointer.
    const QPointer<AccountCalendarPage> self(this);
    if (failure->code() == QLatin1String("calendar_split_incomplete")) {
        say(failure->message(), std::pair<QString, std::function<void()>>(
                                    QStringLiteral("Refresh"), [self] {
                                        if (self)
                                            self->refresh();
                                    }));
    } else if (failure->code() == QLatin1String("mac_app_update_required")) {
        say(kUpdateMac, std::pair<QString, std::function<void()>>(QStringLiteral("Update"), [self] {
                if (self && self->m_inputs.onUpdate)
                    self->m_inputs.onUpdate();
            }));
    } else {
        say(failure->message());
    }
}

// Shows the server's message only when it clearly refused: a 409 does, while a 503, a missing
// status, the uncertain code or no answer at all leave open whether the event exists. Those give
// the text that asks the user to check before trying again.
QString AccountCalendarPage::createFailureMessage(const std::exception_ptr &error)
{
    const std::optional<ControlPlaneException> failure = pageControlPlaneError(error);
    if (failure && failure->code() != QLatin1String("calendar_operation_uncertain") &&
        failure->statusCode() && *failure->statusCode() < 500)
        return failure->message();
    return kCreateUncertain;
}

} // namespace orvo
