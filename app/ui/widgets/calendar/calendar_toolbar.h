#pragma once

#include "core/instant.h"
#include "services/calendar/calendar_layout.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace orvo {

struct CalendarToolbarInputs {
    CalendarView view = CalendarView::week;
    Instant date; // what the title names
    bool ready = false;
    std::function<void(CalendarView)> onView;
    std::function<void(int)> onMove; // +1 or -1
    std::function<void()> onToday;
    std::function<void()> onNewEvent; // none: "New event" is disabled
    std::function<void()> onRefresh;  // none: "Refresh calendars" is disabled
    // The page's search field at the given width; the toolbar places it.
    std::function<QWidget *(int width)> searchField;
};

// The calendar page's own top bar: the title of what is shown, the view switch, previous, today
// and next, "New event", the search field and "Refresh calendars". Compact below 860 wide.
class CalendarToolbar : public QWidget {
    Q_OBJECT
public:
    explicit CalendarToolbar(QWidget *parent = nullptr);

    void setInputs(CalendarToolbarInputs inputs);
    bool compact() const { return m_compact; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *weekdayLabel() const { return m_weekday; }

    static constexpr int kCompactBelow = 860;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    CalendarToolbarInputs m_inputs;
    bool m_compact = false;
    QLabel *m_title = nullptr;
    QLabel *m_weekday = nullptr;
    QWidget *m_controls = nullptr;
    QList<QToolButton *> m_segments; // by view, day first
    QToolButton *m_previous = nullptr;
    QToolButton *m_today = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_newEvent = nullptr;
    QToolButton *m_refresh = nullptr;
    QHBoxLayout *m_searchSlot = nullptr;
    QPointer<QWidget> m_search;
};

// "January 2026" as "<b>January</b> 2026": the part before the last blank in bold.
QString calendarToolbarTitleHtml(const QString &title);

} // namespace orvo
