#pragma once

#include "core/clock.h"
#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "ui/widgets/calendar/calendar_settling.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollBar;

namespace orvo {

using CalendarEventList = std::shared_ptr<const QList<CalendarEventRef>>;

// Local date -> the events touching it: strip events first, then by shown start; at most 400
// dates per event.
QHash<QDate, QList<CalendarEventRef>> calendarIndexByDay(const QList<CalendarEventRef> &events);

// How one month cell shares its height: chips, and whether a "+N more" line takes a slot.
struct CalendarMonthCapacity {
    int chips = 0;
    int more = 0; // events not shown as chips; 0: no more line
};
CalendarMonthCapacity calendarMonthCapacity(double cellHeight, int events);

// The month view as the calendar page describes it.
struct CalendarMonthViewInputs {
    Instant anchor; // its month is shown
    // A new list object means new events; the same object keeps the index.
    CalendarEventList events;
    std::function<std::uint32_t(const AccountCalendarEvent &)> colorFor;
    std::function<bool(const AccountCalendarEvent &)> canEdit;
    std::function<void(CalendarEventRef, QRect)> onOpen; // the chip's global rectangle
    std::function<void(Instant)> onCreate;
    std::function<void(Instant)> onShowWeek;
    std::function<void(CalendarEventRef, Instant, Instant, bool)> onChangeTimes;
    std::function<void(Instant)> onMonthSettled; // first day of the month
    std::function<void(Instant)> onMonthShown;
    std::optional<QString> selectedKey;
    CalendarDisplay display;
};

class CalendarMonthList;
class CalendarMonthRow;
class CalendarMonthCell;
class CalendarMonthChip;

// The month view: one endless list of week rows, six in view, that settles on the first day of
// the month dominating what is shown. Only the rows in view exist; they are reused as the list
// moves. Chips open their event and are dragged by whole days onto another day.
class CalendarMonthView : public QWidget {
    Q_OBJECT
public:
    explicit CalendarMonthView(Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~CalendarMonthView() override;

    void setInputs(CalendarMonthViewInputs inputs);
    const CalendarMonthViewInputs &inputs() const { return m_inputs; }

    Instant title() const { return m_title; }
    Instant settled() const { return m_settled; }
    double rowHeight() const { return m_rowHeight; }
    double offset() const;
    // Scrolls as the user's wheel would, by `pixels` (positive: later weeks).
    void scrollBy(double pixels);
    QWidget *list() const;
    CalendarSettling &settling() { return *m_settling; }
    bool dragging() const { return m_drag.has_value(); }
    bool dragMoved() const { return m_drag && m_drag->moved; }
    // The day under a global point, or none.
    std::optional<Instant> dayAt(QPointF global) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class CalendarMonthList;
    friend class CalendarMonthCell;
    friend class CalendarMonthChip;

    struct ChipDrag {
        CalendarEventRef event;
        QString key;
        Instant grabbedDay;
        QPointF origin;
        QPointF current;
        std::optional<Instant> dayUnder;
        bool moved = false;
        std::uint64_t serial = 0;
    };

    Instant weekAt(int row) const;
    double offsetOf(Instant date) const;
    Instant titleNow() const;
    void visibleChanged();
    void restartAt(Instant month);
    void scrollSettled();
    void layoutList();
    void placeRows();
    void refreshRows();
    void updateGhost();

    // Chip dragging.
    void chipDown(CalendarMonthChip *chip, QPointF global);
    void chipMove(QPointF global);
    void chipUp(CalendarMonthChip *chip);
    void endDrag(bool moveIt);
    void cancelDrag();
    void rawUp(std::uint64_t serial);
    bool showsEvent(const QString &key) const;
    void openChip(const CalendarEventRef &event, const QWidget *chip);

    Clock &m_clock;
    CalendarMonthViewInputs m_inputs;
    bool m_hasInputs = false;
    // Hidden since the last inputs: the next ones show their month at once.
    bool m_restart = false;
    Instant m_base;
    Instant m_title;
    Instant m_settled;
    QDate m_today;
    double m_rowHeight = 0;
    QHash<QDate, QList<CalendarEventRef>> m_byDay;
    // The index of the list shown before, kept with it: paging back to the month before hands the
    // view that list again, and indexing thousands of events costs milliseconds.
    CalendarEventList m_spareEvents;
    QHash<QDate, QList<CalendarEventRef>> m_spareByDay;
    std::optional<ChipDrag> m_drag;
    std::uint64_t m_dragSerial = 0;
    CalendarMonthList *m_list = nullptr;
    QScrollBar *m_bar = nullptr;
    QWidget *m_ghost = nullptr;
    QList<CalendarMonthRow *> m_rows;
    std::unique_ptr<CalendarScrollBarList> m_barList;
    std::unique_ptr<CalendarSettling> m_settling;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
