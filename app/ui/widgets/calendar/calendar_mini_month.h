#pragma once

#include "core/clock.h"
#include "core/instant.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace orvo {

struct CalendarMiniMonthInputs {
    Instant month; // the calendar's anchor: its month is shown
    Instant rangeStart;
    Instant rangeEnd; // exclusive
    std::function<void(Instant)> onPick;
};

// One day of the mini month: its number in a disc, keyed by its date.
class CalendarMiniDay : public QAbstractButton {
    Q_OBJECT
public:
    explicit CalendarMiniDay(QWidget *parent = nullptr);

    void setDay(Instant day, bool inMonth, bool today, bool inRange);
    Instant day() const { return m_day; }
    bool isToday() const { return m_today; }
    bool inMonth() const { return m_inMonth; }
    bool inRange() const { return m_inRange; }

    QSize sizeHint() const override { return QSize(24, 22); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Instant m_day;
    bool m_inMonth = true;
    bool m_today = false;
    bool m_inRange = false;
};

// The small month picker of the calendar sidebar: pages by month, shades the days the calendar
// shows, and follows the calendar's anchor.
class CalendarMiniMonth : public QWidget {
    Q_OBJECT
public:
    explicit CalendarMiniMonth(Clock &clock = Clock::system(), QWidget *parent = nullptr);

    void setInputs(CalendarMiniMonthInputs inputs);
    // The first day of the month on display.
    Instant shown() const { return m_shown; }
    QString headerText() const;
    QList<CalendarMiniDay *> days() const { return m_days; }

private:
    void page(int delta);
    void refresh();

    Clock &m_clock;
    CalendarMiniMonthInputs m_inputs;
    bool m_hasInputs = false;
    Instant m_shown;
    QLabel *m_header = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QList<CalendarMiniDay *> m_days;
};

} // namespace orvo
