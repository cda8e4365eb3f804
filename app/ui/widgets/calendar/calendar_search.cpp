/*
 * Turns typed text into a debounced calendar search and shows what it finds. The field reports
 * edits through its inputs and leaves the text to its owner; CalendarSearch waits, starts a stream
 * and emits changed() as its state moves; the results widget takes that state through setInputs()
 * and rebuilds its rows by day. A new query cancels the timer and stream of the one before it, and
 * each callback also compares its own query with the current one, so late answers are dropped.
 */
#include "ui/widgets/calendar/calendar_search.h"

#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_search_stream.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/sidebar/sidebar_virtual_column.h"
#include "ui/home/sidebar/sidebar_fields.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr int kSearchDebounceMs = 300;
constexpr int kSearchFieldHeight = 30;
constexpr int kResultHeaderHeight = 30;
constexpr int kResultRowHeight = 28;
constexpr int kResultTimeColumn = 72;

QString searchWeekdayName(int weekday)
{
    static const QStringList names{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Weekdays count from 1 for Monday, so 3 gives index 2, "Wed". Numbers outside 1 to 7 take the
    // nearest end: 0 reads "Mon" and 9 reads "Sun".
    return names[std::clamp(weekday, 1, 7) - 1];
}

// A day's header in the results.
class CalendarSearchDayHeader : public QLabel {
public:
    explicit CalendarSearchDayHeader(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        QFont font = design::font(design::TextRole::labelLarge);
        font.setWeight(QFont::DemiBold);
        setFont(font);
        setContentsMargins(16, 8, 16, 0);
    }
};

// One result: the calendar's dot, "All day" or the start time, and the title.
class CalendarSearchResultRow : public QAbstractButton {
public:
    explicit CalendarSearchResultRow(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (onPick)
                onPick(event, day);
        });
    }

    // Fills the row for one event. The group's day is kept beside the event because onPick hands
    // both back, and the accessible name adds the date, which a sighted user reads from the header
    // above the row.
    void set(const CalendarEventRef &value, Instant groupDay, std::uint32_t dotColor,
             const CalendarDisplay &display)
    {
        event = value;
        day = groupDay;
        color = dotColor;
        time = inAllDayStrip(value) ? QStringLiteral("All day")
                                    : formatCalendarTime(display, eventStart(value));
        title = value->title.isEmpty() ? QStringLiteral("Untitled event") : value->title;
        setText(title);
        setAccessibleName(time + QStringLiteral(", ") + title + QStringLiteral(", ") +
                          formatReadableDate(groupDay));
        update();
    }

    CalendarEventRef event;
    Instant day;
    std::uint32_t color = 0;
    QString time;
    QString title;
    std::function<void(CalendarEventRef, Instant)> onPick;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus())
            painter.fillRect(rect(), design::color(design::Role::iconButtonHover));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(color));
        // Centred on the row's height: in a row 28 high the dot's top is 28 / 2 - 4 = 10 and its
        // bottom 18.
        painter.drawEllipse(QRectF(16, height() / 2.0 - 4, 8, 8));
        QFont font = design::font(design::TextRole::bodyMedium);
        painter.setFont(font);
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(QRect(32, 0, kResultTimeColumn, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, time);
        painter.setPen(design::color(design::Role::text));
        // The title starts at 32 + 72 = 104 and leaves 16 free on the right: a row 300 wide gives
        // it 300 - 48 - 72 = 180, so it ends at 284. Longer titles are elided to that width.
        const QRect titleBox(32 + kResultTimeColumn, 0, width() - 48 - kResultTimeColumn, height());
        painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(title, Qt::ElideRight, titleBox.width()));
    }
};

} // namespace

QString calendarResultDayHeader(Instant day)
{
    return searchWeekdayName(localFields(day).weekday) + QStringLiteral(", ") +
           formatReadableDate(day);
}

CalendarSearch::CalendarSearch(AccountCalendarController *controller, Clock &clock, QObject *parent)
    : CalendarSearch(
          [controller = QPointer<AccountCalendarController>(controller)](const QString &query) {
              // The weak pointer lets the controller be destroyed before the search. The null
              // stream returned then is what run() treats as a search that ended with no results.
              return controller ? controller->search(query)
                                : std::shared_ptr<CalendarSearchStream>();
          },
          clock, parent)
{}

CalendarSearch::CalendarSearch(Searcher searcher, Clock &clock, QObject *parent)
    : QObject(parent), m_searcher(std::move(searcher)), m_clock(clock)
{}

CalendarSearch::~CalendarSearch()
{
    *m_alive = false;
    stop();
}

bool CalendarSearch::active() const
{
    // Spaces around the text don't count: " a " has one character and starts no search, while "ab
    // " does.
    return m_query.trimmed().size() >= 2;
}

// Ends the waiting timer and the running stream, whichever exist. It changes neither the results
// nor the searching flag; callers set those themselves.
void CalendarSearch::stop()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    if (m_stream)
        m_stream->cancel();
    m_stream.reset();
}

void CalendarSearch::setQuery(const QString &text)
{
    // Setting the same text again must not restart the debounce or drop results already shown.
    if (m_disposed || text == m_query)
        return;
    m_query = text;
    // Comes before both branches, so neither a short query nor a new one leaves the old search
    // running.
    stop();
    if (active()) {
        // Searching counts from the keystroke, not from the start of the stream, so progress shows
        // during the 300 ms wait too. The old results stay until run() clears them.
        m_searching = true;
        emit changed();
        // The callbacks hold only a weak pointer, which expires with this object, and test it
        // before they touch any member.
        std::weak_ptr<bool> alive = m_alive;
        m_timer = m_clock.schedule(kSearchDebounceMs, [this, alive] {
            if (alive.lock())
                run();
        });
        return;
    }
    m_results.clear();
    m_searching = false;
    emit changed();
}

void CalendarSearch::run()
{
    m_timer.reset();
    // A copy for the callbacks to compare with m_query later. It is passed on as typed, not
    // trimmed.
    const QString query = m_query;
    m_stream = m_searcher ? m_searcher(query) : nullptr;
    // The previous query's results go, and listeners are told, before the stream is listened to.
    // Its first answer therefore can't be wiped by this step.
    m_results.clear();
    emit changed();
    if (!m_stream) {
        m_searching = false;
        emit changed();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_stream->listen(
        [this, alive, query](const QList<CalendarEventRef> &results) {
            // After "ab" is followed by "abc", a callback made for "ab" no longer matches m_query
            // and changes nothing.
            if (!alive.lock() || m_query != query)
                return;
            // Each delivery replaces the whole list and is not added to it, so the stream has to
            // send everything found so far. Searching stays true until the second callback reports
            // the end.
            m_results = results;
            emit changed();
        },
        [this, alive, query] {
            if (!alive.lock() || m_query != query)
                return;
            m_searching = false;
            emit changed();
        });
}

// After this setQuery() returns at once, and so does clear(), which goes through it. The last
// query and results stay readable, and no signal is sent.
void CalendarSearch::dispose()
{
    stop();
    m_disposed = true;
}

CalendarSearchField::CalendarSearchField(QWidget *parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("calendar-search-field"));
    setPlaceholderText(QStringLiteral("Search"));
    setAccessibleName(QStringLiteral("Search"));
    setFixedHeight(kSearchFieldHeight);
    setInputMethodHints(Qt::ImhNoPredictiveText);
    addAction(design::icon(u"search", design::color(design::Role::muted), 16),
              QLineEdit::LeadingPosition);
    nameLineEditIcons(this, accessibleName());
    m_clear = addAction(design::icon(u"close", design::color(design::Role::muted), 16),
                        QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("calendar-search-clear"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setText(QStringLiteral("Clear search"));
    m_clear->setVisible(false);
    // The action doesn't empty the field itself. The text changes when the owner answers with new
    // inputs.
    connect(m_clear, &QAction::triggered, this, [this] {
        if (m_inputs.onClear)
            m_inputs.onClear();
    });
    // textEdited comes only from the user's edits, not from setText(), so the text written by
    // setInputs() is not reported back as a change.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        if (m_inputs.onChanged)
            m_inputs.onChanged(text);
    });
}

void CalendarSearchField::setInputs(CalendarSearchFieldInputs inputs)
{
    m_inputs = std::move(inputs);
    // Setting the text moves the cursor to the end, so text that already matches is left alone;
    // otherwise every rebuild while typing in the middle of a word would move the cursor.
    if (text() != m_inputs.text)
        setText(m_inputs.text);
    m_clear->setVisible(!m_inputs.text.isEmpty());
    setFixedWidth(m_inputs.width);
}

CalendarSearchResults::CalendarSearchResults(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calendar-search-results"));
    setAccessibleName(QStringLiteral("Search results"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The strip keeps its height when the bar inside it is hidden, so the body below doesn't shift
    // as searches start and end.
    auto *strip = new QWidget(this);
    strip->setFixedHeight(design::metrics::thinProgressHeight);
    auto *stripLayout = new QVBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = design::thinProgressBar(strip, "calendar-search-spinner");
    stripLayout->addWidget(m_spinner);
    layout->addWidget(strip);

    m_body = new QStackedWidget(this);
    auto *waiting = new QWidget(m_body);
    auto *waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addWidget(
        new design::ProgressIndicator(design::metrics::smallSpinnerSize * 2, waiting), 0,
        Qt::AlignCenter);
    m_waiting = waiting;
    m_body->addWidget(waiting);
    m_empty = new QLabel(QStringLiteral("No events match"), m_body);
    m_empty->setObjectName(QStringLiteral("calendar-search-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    design::applyTextStyle(m_empty, design::TextRole::bodyMedium);
    QPalette muted = m_empty->palette();
    muted.setColor(QPalette::WindowText, design::color(design::Role::muted));
    m_empty->setPalette(muted);
    m_body->addWidget(m_empty);
    m_column = new SidebarVirtualColumn(QMargins(0, 4, 0, 8));
    m_scroller = new QScrollArea(m_body);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setWidgetResizable(true);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the column, which was created without a parent.
    m_scroller->setWidget(m_column);
    m_column->follow(m_scroller);
    m_body->addWidget(m_scroller);
    layout->addWidget(m_body, 1);
    // m_hasInputs is still false, so this first call is never taken for a repeat and puts the body
    // in its empty state.
    setInputs({});
}

void CalendarSearchResults::setInputs(CalendarSearchResultsInputs inputs)
{
    // The page rebuilds on every change of the calendar; the same results keep their rows.
    const bool same = m_hasInputs && inputs.results == m_inputs.results &&
                      inputs.searching == m_inputs.searching &&
                      inputs.display.use24HourTime == m_inputs.display.use24HourTime &&
                      inputs.appearance == m_inputs.appearance;
    m_hasInputs = true;
    // Stored even when nothing visible changed, because the row callbacks below read the display
    // and onPick from m_inputs when they run. The comparison has to come first, as this overwrites
    // the old values.
    m_inputs = std::move(inputs);
    if (same)
        return;
    m_spinner->setVisible(m_inputs.searching);
    const auto groups = groupByStartDay(m_inputs.results);
    // No results can mean two things: a search still under way shows the waiting page, a finished
    // one or none at all shows the empty label. Results that arrive early are listed while the bar
    // is still visible.
    if (groups.empty()) {
        m_body->setCurrentWidget(m_inputs.searching ? m_waiting : static_cast<QWidget *>(m_empty));
        m_column->begin();
        m_column->end();
        return;
    }
    m_body->setCurrentWidget(m_scroller);
    m_column->begin();
    QSet<QString> keys;
    for (const auto &[date, events] : groups) {
        const Instant day = localDate(date);
        const QString header = calendarResultDayHeader(day);
        const QString headerKey = QStringLiteral("calendar-search-day-") + formatCalendarDate(day);
        m_column->add<CalendarSearchDayHeader>(
            headerKey, kResultHeaderHeight,
            [header](CalendarSearchDayHeader *line) { line->setText(header); });
        for (const CalendarEventRef &event : events) {
            const QString key = QStringLiteral("calendar-search-result-") +
                                AccountCalendarController::eventKey(event);
            // A key may name only one row. The set spans all the days, so an event that occurs
            // twice keeps its first place.
            if (keys.contains(key))
                continue;
            keys.insert(key);
            // Opaque grey when no colour function is given.
            const std::uint32_t color = m_inputs.colorFor ? m_inputs.colorFor(*event) : 0xFF8E8E93;
            // The event, day and colour are captured by value, so the callback doesn't depend on
            // the loop's variables once the loop has moved on.
            m_column->add<CalendarSearchResultRow>(
                key, kResultRowHeight, [this, event, day, color](CalendarSearchResultRow *row) {
                    row->set(event, day, color, m_inputs.display);
                    row->onPick = m_inputs.onPick;
                });
        }
    }
    m_column->end();
}

QStringList CalendarSearchResults::shownKeys() const
{
    return m_column->keys();
}

} // namespace orvo
