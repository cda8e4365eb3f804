#pragma once

#include "core/clock.h"
#include "core/instant.h"
#include "ui/widgets/calendar/calendar_settling.h"

#include <QDate>
#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QScrollBar;

namespace orvo {

using CalendarDayCounts = std::shared_ptr<const std::map<QDate, int>>;

// The year view as the calendar page describes it.
struct CalendarYearViewInputs {
    Instant anchor;              // its year is shown
    CalendarDayCounts dayCounts; // events touching each local date
    std::function<void(Instant)> onOpenDay;
    std::function<void(Instant)> onOpenMonth; // first day of the month
    std::function<void(int)> onYearSettled;
    std::function<void(int)> onYearShown;
};

class CalendarYearBlock;

// The year view: an endless list of year blocks, one view high, each with its twelve months as
// small grids and a dot under every day with events. Only the blocks in view exist; they are
// reused as the list moves. Settles on a whole year after scrolling.
class CalendarYearView : public QWidget {
    Q_OBJECT
public:
    explicit CalendarYearView(Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~CalendarYearView() override;

    void setInputs(CalendarYearViewInputs inputs);
    const CalendarYearViewInputs &inputs() const { return m_inputs; }

    int year() const { return m_year; }
    int settledYear() const { return m_settled; }
    double blockHeight() const { return m_blockHeight; }
    double offset() const;
    void scrollBy(double pixels);
    int monthsPerRow() const { return width() >= 600 ? 4 : 3; }
    CalendarSettling &settling() { return *m_settling; }
    QDate today() const { return m_today; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int yearNow() const;
    void visibleChanged();
    void scrollSettled();
    void placeBlocks();

    Clock &m_clock;
    CalendarYearViewInputs m_inputs;
    bool m_hasInputs = false;
    int m_base = 0;
    int m_year = 0;
    int m_settled = 0;
    double m_blockHeight = 0;
    QDate m_today;
    QScrollBar *m_bar = nullptr;
    QList<CalendarYearBlock *> m_blocks;
    std::unique_ptr<CalendarScrollBarList> m_barList;
    std::unique_ptr<CalendarSettling> m_settling;
};

} // namespace orvo
