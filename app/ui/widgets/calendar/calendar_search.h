#pragma once

#include "core/clock.h"
#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"

#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QProgressBar;
class QScrollArea;
class QStackedWidget;

namespace orvo {

class AccountCalendarController;
class CalendarSearchStream;
class SidebarVirtualColumn;

// The calendar page's search: what the user types becomes a search of the calendar controller
// 300 ms after the last change; only the newest query changes the results.
class CalendarSearch : public QObject {
    Q_OBJECT
public:
    using Searcher = std::function<std::shared_ptr<CalendarSearchStream>(const QString &)>;

    explicit CalendarSearch(AccountCalendarController *controller, Clock &clock = Clock::system(),
                            QObject *parent = nullptr);
    CalendarSearch(Searcher searcher, Clock &clock, QObject *parent = nullptr);
    ~CalendarSearch() override;

    void setQuery(const QString &text);
    void clear() { setQuery(QString()); }
    // The trimmed query has two characters or more.
    bool active() const;
    const QString &query() const { return m_query; }
    const QList<CalendarEventRef> &results() const { return m_results; }
    bool searching() const { return m_searching; }
    void dispose();

signals:
    void changed();

private:
    void run();
    void stop();

    Searcher m_searcher;
    Clock &m_clock;
    QString m_query;
    std::shared_ptr<ScheduledCall> m_timer;
    std::shared_ptr<CalendarSearchStream> m_stream;
    QList<CalendarEventRef> m_results;
    bool m_searching = false;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

struct CalendarSearchFieldInputs {
    QString text;
    std::function<void(const QString &)> onChanged;
    std::function<void()> onClear;
    int width = 200;
};

// The toolbar's search field, 30 high: "Search" with a search icon and, while it holds text, a
// "Clear search" button.
class CalendarSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit CalendarSearchField(QWidget *parent = nullptr);

    void setInputs(CalendarSearchFieldInputs inputs);
    QAction *clearAction() const { return m_clear; }

private:
    CalendarSearchFieldInputs m_inputs;
    QAction *m_clear = nullptr;
};

struct CalendarSearchResultsInputs {
    QList<CalendarEventRef> results;
    bool searching = false;
    std::function<std::uint32_t(const AccountCalendarEvent &)> colorFor;
    std::function<void(CalendarEventRef, Instant)> onPick; // the event and the day of its group
    CalendarDisplay display;
    // Changes whenever colorFor may answer differently for the same event: the rows are set again
    // even when the results are the same.
    std::uint64_t appearance = 0;
};

// The results shown in place of the calendar while a search is active, grouped by the day of
// their start; only the rows in view have widgets.
class CalendarSearchResults : public QWidget {
    Q_OBJECT
public:
    explicit CalendarSearchResults(QWidget *parent = nullptr);

    void setInputs(CalendarSearchResultsInputs inputs);
    // The day headers' texts and rows' keys, top to bottom.
    QStringList shownKeys() const;
    QScrollArea *scroller() const { return m_scroller; }

private:
    CalendarSearchResultsInputs m_inputs;
    bool m_hasInputs = false;
    QProgressBar *m_spinner = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_waiting = nullptr;
    QScrollArea *m_scroller = nullptr;
    SidebarVirtualColumn *m_column = nullptr;
};

// "Wed, Mar 5, 2025".
QString calendarResultDayHeader(Instant day);

} // namespace orvo
