/*
 * Builds the home page from three changing inputs: a work snapshot, a day's calendar and an
 * attention inbox. Loads run as coroutines and write their answer, error, time and loading flag
 * into members, then ask for a rebuild through a zero-delay timer; the build throws the old body
 * away and makes a new one from those members. A repeating clock tick, a return to the foreground,
 * the refresh button and new inputs start the loads, provided the page is current, visible and the
 * app is active. A generation number, raised when the account changes, keeps answers for an
 * earlier account out of the members.
 */
#include "ui/dashboard/home_dashboard.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "services/attention/attention_inbox.h"
#include "ui/dashboard/home_dashboard_metrics.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/frame/calm_views.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace orvo {
namespace {

namespace dbm = design::metrics::dashboard;

// The calendar day in the system's time zone, which decides whether loaded data still counts as
// today's. The same instant can fall on different days in different zones, so it is converted
// before the date is taken.
QDate dashboardDay(Instant time)
{
    return QDateTime::fromMSecsSinceEpoch(time.millis()).toLocalTime().date();
}

// Expects a time already converted to local time; nothing is converted here.
QString dashboardTimeOfDay(const QDateTime &local)
{
    // The C locale fixes the form whatever the user's locale, so 14:05 gives "2:05 PM". The date
    // in dashboardWhen does follow the user's locale.
    return QLocale::c().toString(local.time(), QStringLiteral("h:mm AP"));
}

// The short date, " · " and the time of day, in local time.
QString dashboardWhen(Instant time)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time.millis()).toLocalTime();
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QStringLiteral(" · ") +
           dashboardTimeOfDay(local);
}

// The line under a shortened list: 5 rows out of 12 give "Showing 5 of 12. Open the full list for
// more."
QString dashboardShowing(qsizetype shown, std::int64_t total)
{
    return QStringLiteral("Showing %1 of %2. Open the full list for more.").arg(shown).arg(total);
}

} // namespace

// A null clock or lifecycle falls back to the system-wide one, so the members can be used without
// a null check. The build at the end makes no body, because there are no inputs yet; it records
// the column count that resizeEvent compares with.
HomeDashboard::HomeDashboard(Clock *clock, AppLifecycle *lifecycle, QWidget *parent)
    : QWidget(parent), m_clock(clock ? clock : &Clock::system()),
      m_lifecycle(lifecycle ? lifecycle : &AppLifecycle::application())
{
    // The key of the home section's page, as the frame names every section page.
    setObjectName(QStringLiteral("section-page-home"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("home-dashboard-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_page = new QWidget(scroll);
    m_pageLayout = new QVBoxLayout(m_page);
    m_pageLayout->setContentsMargins(dbm::pagePadding, dbm::pagePadding, dbm::pagePadding,
                                     dbm::pagePadding);
    scroll->setWidget(m_page);
    outer->addWidget(scroll);

    // Read once here because the connection below hears later changes only.
    m_appActive = m_lifecycle->state() == AppLifecycleState::resumed;
    // The flag has to be set before visibleNow is asked, since that reads it. Leaving the resumed
    // state therefore starts nothing, and coming back reloads everything.
    connect(m_lifecycle, &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        m_appActive = state == AppLifecycleState::resumed;
        if (visibleNow())
            refresh();
    });
    // A single shot of zero delay: requests made during one pass of the event loop restart the
    // same timer and end in one build.
    m_build.setSingleShot(true);
    m_build.setInterval(0);
    connect(&m_build, &QTimer::timeout, this, &HomeDashboard::build);
    scheduleTick();
    build();
}

// Raising the generation disowns loads that are still waiting, and cancelling the timer ends the
// chain of ticks.
HomeDashboard::~HomeDashboard()
{
    ++m_generation;
    if (m_timer)
        m_timer->cancel();
}

// Takes the whole set of inputs and works out what the change calls for: a new inbox connection, a
// reset for another account, a reload, a rebuild, or none of these. The comparisons need the old
// inputs, so they are all made before the move below.
void HomeDashboard::setInputs(HomeDashboardInputs inputs)
{
    const bool first = !m_hasInputs;
    const bool otherAccount = !first && inputs.sessionKey != m_inputs.sessionKey;
    const bool shownAgain = !first && !m_inputs.visible && inputs.visible;
    // The home hands new inputs on each of its changes; most change nothing the page shows.
    const bool looksDifferent = first || otherAccount || inputs.visible != m_inputs.visible ||
                                inputs.botNames != m_inputs.botNames ||
                                inputs.inbox != m_inputs.inbox;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    // The old connection is dropped first, so an inbox that is no longer shown can't trigger
    // rebuilds. A null inbox leaves the page without a connection.
    if (m_inbox != m_inputs.inbox) {
        disconnect(m_inboxConnection);
        m_inbox = m_inputs.inbox;
        if (m_inbox)
            m_inboxConnection =
                connect(m_inbox, &AttentionInbox::changed, this, &HomeDashboard::scheduleBuild);
    }
    // Another account must not see the earlier one's data or errors. The new generation makes
    // running loads drop their answers, and clearing the loading flags lets the new account's
    // loads start at once instead of waiting for the old ones.
    if (otherAccount) {
        ++m_generation;
        m_work.reset();
        m_calendar.reset();
        m_calendarLoadedAt.reset();
        m_workError.reset();
        m_calendarError.reset();
        m_loadingWork = false;
        m_loadingCalendar = false;
    }
    // Becoming visible again reloads, as do the first inputs and a new account; other changes
    // leave the loads to the tick.
    if (first || otherAccount || shownAgain)
        afterFrame(&HomeDashboard::refresh);
    if (looksDifferent)
        scheduleBuild();
}

// False until inputs have arrived, and also when they bring no isCurrent function.
bool HomeDashboard::current() const
{
    return m_hasInputs && m_inputs.isCurrent && m_inputs.isCurrent();
}

// The gate for loading. Building asks for current() alone, so a hidden page can still be rebuilt.
bool HomeDashboard::visibleNow() const
{
    return current() && m_inputs.visible && m_appActive;
}

// Reloads both sources whatever their age, unlike tick, which spares a fresh calendar. A source
// that is already loading is left to finish.
void HomeDashboard::refresh()
{
    if (!visibleNow())
        return;
    refreshWork();
    refreshCalendar();
    if (m_inbox)
        m_inbox->refresh();
}

// One of the page's two sources: where its answer, error, time and flag live, and its texts.
template <typename T> struct HomeDashboard::Source {
    // These are pointers to members, so one startLoad and one runLoad serve both sources. The load
    // function may be empty, in which case the source is skipped.
    std::function<QCoro::Task<T>(Instant)> HomeDashboardInputs::*load;
    std::optional<T> HomeDashboard::*value;
    std::optional<QString> HomeDashboard::*error;
    std::optional<Instant> HomeDashboard::*loadedAt;
    bool HomeDashboard::*loading;
    // The error text when no earlier answer is held; `stale` is used when one is still on the
    // page.
    const char *noData;
    const char *stale;
    // Names the failure for ignoreFailure when the load no longer belongs to the page, where an
    // error message would concern the wrong account.
    const char *lateFailure;
};

void HomeDashboard::refreshWork()
{
    startLoad(workSource());
}

void HomeDashboard::refreshCalendar()
{
    startLoad(calendarSource());
}

// Starts a load unless one is running for this source, so overlapping requests from the tick, the
// button and new inputs share the running one. The returned task isn't kept: the coroutine runs on
// by itself and reports through the members.
template <typename T> void HomeDashboard::startLoad(const Source<T> &source)
{
    if (visibleNow() && !(this->*source.loading) && m_inputs.*source.load)
        runLoad(&source);
}

// Everything after the co_await may run when the widget is gone or shows another account, so
// members are touched there only after stillOurs has agreed. The source comes as a pointer and
// must outlive the wait, which the static objects of workSource and calendarSource do.
template <typename T> QCoro::Task<> HomeDashboard::runLoad(const Source<T> *source)
{
    const QPointer<HomeDashboard> self(this);
    const int generation = m_generation;
    const Instant now = m_clock->nowLocal();
    // Set before the first suspension, since startLoad relies on it to refuse a second load.
    this->*source->loading = true;
    // Yesterday's data is never shown as today's.
    const std::optional<Instant> &loadedAt = this->*source->loadedAt;
    // Data loaded at 23:50 and reloaded at 00:05 is dropped before the answer arrives, so a
    // failure then shows the `noData` text. Reloaded on the same day, it stays on the page during
    // the load and a failure shows `stale`.
    if (!loadedAt || dashboardDay(*loadedAt) != dashboardDay(now))
        (this->*source->value).reset();
    scheduleBuild();
    // A copy, because setInputs may replace m_inputs during the wait. If the function is a lambda
    // that is itself a coroutine, its captures live in this object and have to last until it
    // finishes.
    const auto load = m_inputs.*source->load;
    // The pointer is tested first, as the other two checks read the widget.
    const auto stillOurs = [self, generation] {
        return self && self->current() && self->m_generation == generation;
    };
    try {
        QCoro::Task<T> loading = load(now);
        T answer = co_await std::move(loading);
        if (stillOurs()) {
            this->*source->value = std::move(answer);
            // Stamped with the time the load began, the same instant that was passed to it, so a
            // load that runs past midnight counts for the day it was asked about.
            this->*source->loadedAt = now;
            (this->*source->error).reset();
        }
    } catch (...) {
        if (stillOurs())
            this->*source->error =
                QString::fromUtf8((this->*source->value) ? source->stale : source->noData);
        else
            ignoreFailure(source->lateFailure);
    }
    // A load of an earlier generation must leave the flag alone: setInputs has already cleared it,
    // and it may now belong to the new account's load.
    if (stillOurs()) {
        this->*source->loading = false;
        scheduleBuild();
    }
}

// Static, so the pointer held by a waiting runLoad stays valid. The initializers go by position
// and must keep the order of the fields in Source; the three texts have the same type, so swapping
// them would still compile.
const HomeDashboard::Source<HomeSnapshot> &HomeDashboard::workSource()
{
    static const Source<HomeSnapshot> source{&HomeDashboardInputs::loadWork,
                                             &HomeDashboard::m_work,
                                             &HomeDashboard::m_workError,
                                             &HomeDashboard::m_workLoadedAt,
                                             &HomeDashboard::m_loadingWork,
                                             "Work could not refresh. Try again.",
                                             "Work could not refresh. Showing the last update.",
                                             "loading the home work of an earlier account"};
    return source;
}

const HomeDashboard::Source<HomeCalendar> &HomeDashboard::calendarSource()
{
    static const Source<HomeCalendar> source{&HomeDashboardInputs::loadCalendar,
                                             &HomeDashboard::m_calendar,
                                             &HomeDashboard::m_calendarError,
                                             &HomeDashboard::m_calendarLoadedAt,
                                             &HomeDashboard::m_loadingCalendar,
                                             "Calendar could not refresh. Try again.",
                                             "Calendar could not refresh. Showing the last update.",
                                             "loading the home calendar of an earlier account"};
    return source;
}

// Arms one tick. The callback holds a guarded pointer, so it does nothing if the page is gone.
void HomeDashboard::scheduleTick()
{
    const QPointer<HomeDashboard> self(this);
    m_timer = m_clock->schedule(kRefreshMillis, [self] {
        if (self)
            self->tick();
    });
}

void HomeDashboard::tick()
{
    // Armed again before the visibility check, so the ticks go on while the page is hidden and
    // loading resumes once it is visible.
    scheduleTick();
    if (!visibleNow())
        return;
    refreshWork();
    const Instant now = m_clock->nowLocal();
    // Fresh means loaded today and less than kCalendarFreshMillis ago. The day is checked as well,
    // because after midnight even a load a few minutes old describes yesterday.
    const bool calendarFresh = m_calendarLoadedAt &&
                               dashboardDay(*m_calendarLoadedAt) == dashboardDay(now) &&
                               now.millis() - m_calendarLoadedAt->millis() < kCalendarFreshMillis;
    if (!calendarFresh)
        refreshCalendar();
}

// Runs the step on a later pass of the event loop, after the caller has returned. The widget is
// the timer's context, so the step is dropped if the widget is destroyed first.
void HomeDashboard::afterFrame(void (HomeDashboard::*step)())
{
    QTimer::singleShot(0, this, step);
}

void HomeDashboard::scheduleBuild()
{
    m_build.start();
}

void HomeDashboard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A rebuild is needed only when the width crosses the two-column limit; for other sizes it is
    // enough to fit the existing body.
    if ((width() >= kTwoColumnWidth) != m_twoColumns)
        scheduleBuild();
    fitBody();
}

// Needed after a resize and after each build, because a new body has no fixed width yet. The lower
// bound of 0 covers a page narrower than its two paddings, where the difference is negative.
void HomeDashboard::fitBody()
{
    // As wide as the page allows, at most the content's width, centred.
    if (m_body)
        m_body->setFixedWidth(
            std::max(0, std::min(dbm::contentMaxWidth, width() - 2 * dbm::pagePadding)));
}

void HomeDashboard::build()
{
    // Only the zero-delay timer and the constructor build, never a handler of the old body.
    delete std::exchange(m_body, nullptr);
    // Recorded even when no body follows, so resizeEvent compares with the width last built for.
    m_twoColumns = width() >= kTwoColumnWidth;
    if (!current())
        return;
    m_body = new QWidget(m_page);
    m_body->setObjectName(QStringLiteral("home-dashboard-body"));
    m_body->setMaximumWidth(dbm::contentMaxWidth);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *refreshButton = new QToolButton;
    refreshButton->setObjectName(QStringLiteral("home-dashboard-refresh"));
    refreshButton->setToolTip(QStringLiteral("Refresh home"));
    refreshButton->setAccessibleName(refreshButton->toolTip());
    refreshButton->setIcon(
        design::icon(u"refresh", design::color(design::Role::muted), design::metrics::iconSize));
    design::setVariant(refreshButton, design::Variant::iconButton);
    connect(refreshButton, &QToolButton::clicked, this, &HomeDashboard::refresh);
    const QDate today = dashboardDay(m_clock->nowLocal());
    column->addWidget(new CalmHeader(QStringLiteral("Your day"),
                                     QLocale().toString(today, QLocale::LongFormat), refreshButton,
                                     m_body));
    if (m_loadingWork)
        column->addWidget(design::thinProgressBar(m_body, "home-dashboard-work-progress"));
    if (m_workError)
        column->addWidget(design::textLabel(*m_workError, design::TextRole::bodyMedium, m_body,
                                            "home-dashboard-work-error"));
    if (m_inputs.botNames.isEmpty()) {
        auto *setUp = new QPushButton(QStringLiteral("Set up your first bot"), m_body);
        setUp->setObjectName(QStringLiteral("home-dashboard-set-up"));
        setUp->setIcon(design::icon(u"smart_toy", design::color(design::Role::accent),
                                    design::metrics::iconSize));
        design::setVariant(setUp, design::Variant::outlinedButton);
        connect(setUp, &QPushButton::clicked, this, [this] {
            if (m_inputs.onSetUpBot)
                m_inputs.onSetUpBot();
        });
        column->addWidget(setUp, 0, Qt::AlignLeft);
        column->addSpacing(dbm::sectionGap);
    }

    // Puts sections in one column and skips null ones, which workSection returns when it has
    // nothing to show. The layouts take over the parentless widgets, and the final stretch keeps a
    // shorter column's sections at the top.
    const auto stack = [this](const QList<QWidget *> &sections) {
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(dbm::sectionGap);
        for (QWidget *section : sections) {
            if (section)
                layout->addWidget(section);
        }
        layout->addStretch(1);
        return holder;
    };
    QWidget *needs = needsYouSection();
    QWidget *calendar = calendarSection();
    QWidget *active = workSection(QStringLiteral("active"));
    QWidget *overdue = workSection(QStringLiteral("overdue"));
    QWidget *scheduled = workSection(QStringLiteral("scheduled"));
    QWidget *recent = workSection(QStringLiteral("recent"));
    // Both layouts show the same sections; the single column interleaves the two, with the
    // calendar after the active work and recent results last.
    if (m_twoColumns) {
        auto *columns = new QHBoxLayout;
        columns->setSpacing(dbm::columnGap);
        QWidget *left = stack({needs, active, recent});
        left->setObjectName(QStringLiteral("home-dashboard-left"));
        QWidget *right = stack({calendar, overdue, scheduled});
        right->setObjectName(QStringLiteral("home-dashboard-right"));
        columns->addWidget(left, dbm::leftColumnParts);
        columns->addWidget(right, dbm::rightColumnParts);
        column->addLayout(columns);
    } else {
        QWidget *single = stack({needs, active, calendar, overdue, scheduled, recent});
        single->setObjectName(QStringLiteral("home-dashboard-column"));
        column->addWidget(single);
    }
    if (m_work) {
        column->addSpacing(dbm::sectionGap);
        QLabel *updated =
            design::textLabel(QStringLiteral("Work updated ") + dashboardWhen(m_work->generatedAt),
                              design::TextRole::calmSubtitle, m_body, "home-dashboard-updated");
        column->addWidget(updated);
    }
    m_pageLayout->addWidget(m_body, 0, Qt::AlignTop | Qt::AlignHCenter);
    fitBody();
    m_body->show();
}

QWidget *HomeDashboard::needsYouSection()
{
    CalmSectionInputs section;
    section.title = QStringLiteral("Needs you");
    section.onOpen = m_inputs.onOpenInbox;
    const AttentionInbox *inbox = m_inbox;
    const bool loaded = inbox && inbox->isLoaded();
    const bool failed = inbox && inbox->errorText().has_value();
    // The count is left unset while loading or after a failure, so an unknown number isn't shown
    // as a real one.
    if (loaded && !failed) {
        section.count = static_cast<int>(inbox->totalCount());
        section.attention = inbox->totalCount() > 0;
    }
    // A failure comes before the empty text, since an empty list after a failure doesn't mean
    // nothing is waiting. With no inbox at all, the checking text is shown.
    if (failed)
        section.children.append(new CalmMessage(
            QStringLiteral("Needs you could not refresh. Open the inbox to retry.")));
    else if (loaded && inbox->items().isEmpty())
        section.children.append(new CalmMessage(QStringLiteral("Nothing needs your attention.")));
    else if (!loaded)
        section.children.append(
            new CalmMessage(QStringLiteral("Checking for questions and alerts…")));
    // Items the inbox still holds are listed even below the failure message. A list shorter than
    // the limit is taken whole.
    if (inbox) {
        const QList<InboxItem> shown = inbox->items().mid(0, dbm::itemsInNeedsYou);
        for (int i = 0; i < shown.size(); ++i) {
            const InboxItem &item = shown.at(i);
            section.children.append(
                new CalmRow({item.body.isEmpty() ? item.title : item.body,
                             item.botName + QStringLiteral(" · ") + item.title, std::nullopt,
                             m_inputs.onOpenInbox, i == shown.size() - 1}));
        }
    }
    auto *widget = new CalmSection(std::move(section));
    widget->setObjectName(QStringLiteral("home-section-needs-you"));
    return widget;
}

QWidget *HomeDashboard::calendarSection()
{
    CalmSectionInputs section;
    section.title = QStringLiteral("Today’s calendar");
    // Copied so the handlers don't depend on the dashboard. The section heading opens the calendar
    // without an event, a row opens it with its own.
    const auto openCalendar = m_inputs.onOpenCalendar;
    section.onOpen = [openCalendar] {
        if (openCalendar)
            openCalendar(std::nullopt);
    };
    if (m_loadingCalendar)
        section.children.append(
            design::thinProgressBar(nullptr, "home-dashboard-calendar-progress"));
    if (m_calendarError)
        section.children.append(new CalmMessage(*m_calendarError));
    if (m_calendar) {
        for (const QString &notice : m_calendar->notices)
            section.children.append(new CalmMessage(notice));
        // The empty text appears only if neither a notice nor an error already explains the
        // missing events; the connection count then tells a free day from an account with no
        // calendar.
        if (m_calendar->events.isEmpty() && m_calendar->notices.isEmpty() && !m_calendarError)
            section.children.append(
                new CalmMessage(m_calendar->connectionCount > 0
                                    ? QStringLiteral("No events today.")
                                    : QStringLiteral("Connect a calendar to see your day here.")));
        for (int i = 0; i < m_calendar->events.size(); ++i) {
            const AccountCalendarEvent &event = m_calendar->events.at(i);
            QString subtitle = QStringLiteral("All day");
            if (!event.allDay) {
                // An endpoint that can't be read gives an empty text, so a start of 9:00 AM with
                // no readable end shows "9:00 AM – ".
                const std::optional<Instant> start = calendar::readEndpoint(event.start, false);
                const std::optional<Instant> end = calendar::readEndpoint(event.end, false);
                const auto local = [](const std::optional<Instant> &time) {
                    return time ? dashboardTimeOfDay(
                                      QDateTime::fromMSecsSinceEpoch(time->millis()).toLocalTime())
                                : QString();
                };
                subtitle = local(start) + QStringLiteral(" – ") + local(end);
            }
            // The final event doesn't count as the last row when the partial message follows it.
            section.children.append(
                new CalmRow({event.title, subtitle, std::nullopt,
                             [openCalendar, event] {
                                 if (openCalendar)
                                     openCalendar(event);
                             },
                             i == m_calendar->events.size() - 1 && !m_calendar->partial}));
        }
        if (m_calendar->partial)
            section.children.append(new CalmMessage(
                QStringLiteral("This is a partial overview. Open Calendar for more.")));
    }
    auto *widget = new CalmSection(std::move(section));
    widget->setObjectName(QStringLiteral("home-section-calendar"));
    return widget;
}

// One builder for the four work lists, chosen by name. It returns null before the first snapshot
// arrives, and for an overdue list with nothing in it; callers have to accept that.
QWidget *HomeDashboard::workSection(const QString &name)
{
    if (!m_work)
        return nullptr;
    const HomeWorkSection &work = m_work->section(name);
    struct Shape {
        const char *title;
        const char *empty;
        bool listOpens; // the activity list, else the scheduled tasks
    };
    // Any name other than the three tested gets the shape of the recent results.
    const Shape shape =
        name == u"active"      ? Shape{"In progress", "No work in progress.", true}
        : name == u"scheduled" ? Shape{"Today’s scheduled work", "No scheduled work today.", false}
        : name == u"overdue"   ? Shape{"Overdue scheduled work", "Nothing overdue.", false}
                               : Shape{"Recent results",
                                     "Completed work from the last seven days appears here.", true};
    if (name == u"overdue" && work.total <= 0)
        return nullptr;
    CalmSectionInputs section;
    section.title = QString::fromUtf8(shape.title);
    section.count = static_cast<int>(work.total);
    section.onOpen = shape.listOpens ? m_inputs.onOpenActivityList : m_inputs.onOpenScheduledWork;
    if (work.items.isEmpty())
        section.children.append(new CalmMessage(QString::fromUtf8(shape.empty)));
    const QPointer<HomeDashboard> self(this);
    for (int i = 0; i < work.items.size(); ++i) {
        const HomeWorkItem &item = work.items.at(i);
        const BotActivity &activity = item.activity;
        // The status for active work, the time it occurred for recent results, the planned time
        // for the rest. Scheduled work without a planned time leaves this empty.
        QString detail;
        if (name == u"active")
            detail = activity.status;
        else if (name == u"recent")
            detail = dashboardWhen(activity.occurredAt);
        else if (activity.scheduledFor)
            detail = dashboardWhen(*activity.scheduledFor);
        // A bot with no known name is shown by its id.
        const QString botName = m_inputs.botNames.value(activity.botId, activity.botId);
        // With 5 items of a total of 12, the fifth row isn't the last, because the "Showing 5 of
        // 12" message comes after it.
        const bool last = i == work.items.size() - 1 && work.items.size() >= work.total;
        // The handler keeps its own copy of the activity, since a later load may replace m_work.
        // It reads the callback from the inputs at the time of the click and does nothing if the
        // page is gone or no longer current.
        section.children.append(
            new CalmRow({activity.summary.isEmpty() ? activity.title : activity.summary,
                         botName + QStringLiteral(" · ") + detail, item.resultPreview,
                         [self, activity] {
                             if (self && self->current() && self->m_inputs.onOpenActivity)
                                 self->m_inputs.onOpenActivity(activity);
                         },
                         last}));
    }
    if (work.items.size() < work.total)
        section.children.append(new CalmMessage(dashboardShowing(work.items.size(), work.total)));
    auto *widget = new CalmSection(std::move(section));
    widget->setObjectName(QStringLiteral("home-section-") + name);
    return widget;
}

} // namespace orvo
