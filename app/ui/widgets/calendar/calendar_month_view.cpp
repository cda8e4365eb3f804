/*
 * Draws an endlessly scrolling month grid in which events can be opened or dragged to another day.
 * setInputs stores the inputs and indexes the events by day; placeRows keeps just enough week rows
 * for the visible area and reuses them as the hidden scroll bar's value changes. Each row hands
 * days to its cells, which fill their chips from that index. Chips report the pointer back to the
 * view, where one shared drag record drives the ghost, the faded chip and the drop tint. The view
 * changes no event itself: it calls the callbacks in its inputs and shows what the next setInputs
 * brings.
 */
#include "ui/widgets/calendar/calendar_month_view.h"

#include "services/calendar/account_calendar_controller.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo {

namespace {

constexpr int kMonthHeaderHeight = 24;
constexpr int kMonthDividerHeight = 1;
constexpr int kMonthDayLineHeight = 22;
// A slot is a chip's 16 pixels with one pixel free above and one below.
constexpr int kMonthSlotHeight = 18;
constexpr int kMonthChipHeight = 16;
constexpr int kMonthMaxSlots = 4;
// Bounds the work in calendarIndexByDay: a longer event is listed on its first 400 days.
constexpr int kMonthMaxDaysPerEvent = 400;
// Pixels in a straight line from the press: a move of (3, 2) is 3.6 and still a click, (3, 3) is
// 4.2 and starts a drag.
constexpr double kMonthDragThreshold = 4;
// 200 years of weeks either way: the list is endless for anyone scrolling by hand.
constexpr int kMonthWeeksEachWay = 52 * 200;

QFont monthFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font(QString::fromLatin1(design::fontFamily));
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The small muted bold type of the weekday letters and the "+N more" line.
void monthMutedCaption(QPainter &painter)
{
    painter.setFont(monthFont(11, QFont::DemiBold));
    painter.setPen(design::color(design::Role::muted));
}

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor monthArgbColor(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}

// Months are held as the instant of their first day, so that two of them can be compared with ==.
Instant monthFirstDay(Instant t)
{
    const LocalFields f = localFields(t);
    return localDateTime(f.year, f.month, 1);
}

// Numbers months without a gap at the turn of the year: December 2024 is 24300 and January 2025 is
// 24301, so a difference is a count of months.
int monthSerial(Instant t)
{
    const LocalFields f = localFields(t);
    return f.year * 12 + f.month;
}

// Shifts the calendar day, not a multiple of 24 hours, so a 09:00 event stays at 09:00 across a
// daylight saving change. It relies on localDateTime carrying a day past the month's end into the
// next month: day 30 plus 3 is passed as 33.
Instant monthShiftedByDays(Instant t, int days, bool allDay)
{
    const LocalFields f = localFields(t);
    if (allDay)
        return localDateTime(f.year, f.month, f.day + days);
    return localDateTime(f.year, f.month, f.day + days, f.hour, f.minute, f.second);
}

QString monthChipTime(const CalendarEventRef &event, const CalendarDisplay &display)
{
    return inAllDayStrip(event) ? QString() : formatCalendarTime(display, eventStart(event));
}

// The chip's line: "● " and the start time for timed events, then the label.
void paintMonthChipBody(QPainter &painter, const QRectF &rect, const CalendarEventRef &event,
                        const QColor &color, bool selected, const CalendarDisplay &display)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied, not set, so that it adds to the caller's fading: a pending event under the
    // ghost's 0.85 is painted at about 0.47.
    if (event->pending)
        painter.setOpacity(painter.opacity() * 0.55);
    const bool strip = inAllDayStrip(event);
    const bool filled = strip || selected;
    if (filled) {
        QColor fill = color;
        fill.setAlphaF(selected ? 1.0 : 0.85);
        QPainterPath path;
        path.addRoundedRect(rect, 4, 4);
        painter.fillPath(path, fill);
    }
    QFont font = monthFont(11);
    font.setItalic(event->pending);
    double x = rect.left() + 4;
    const double right = rect.right() - 4;
    // Draws one piece of the line and moves x past it, so the calls below must stay in reading
    // order. A piece that would start at or beyond the right edge is skipped. Just the label is
    // elided, as it comes last and takes the width that is left.
    const auto run = [&](const QString &text, const QColor &pen, QFont::Weight weight, bool elide) {
        if (text.isEmpty() || x >= right)
            return;
        QFont runFont = font;
        runFont.setWeight(weight);
        painter.setFont(runFont);
        painter.setPen(pen);
        const QFontMetricsF metrics(runFont);
        const QString shown = elide ? metrics.elidedText(text, Qt::ElideRight, right - x) : text;
        const QRectF box(x, rect.top(), right - x, rect.height());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        x += metrics.horizontalAdvance(shown);
    };
    if (!strip) {
        // A selected chip is already filled with the event's colour, so the coloured dot is left
        // out.
        if (!selected)
            run(QStringLiteral("● "), color, QFont::Normal, false);
        run(monthChipTime(event, display) + QLatin1Char(' '),
            selected ? QColor(Qt::white) : design::color(design::Role::muted), QFont::Normal,
            false);
    }
    run(eventLabel(*event), filled ? QColor(Qt::white) : design::color(design::Role::text),
        filled ? QFont::DemiBold : QFont::Normal, true);
    painter.restore();
}

} // namespace

// Lists each event under the days it covers, up to the cap. All-day strip events come first, then
// the others by start time, and events equal in both keep their order from the input. Cells show
// just the first few entries, so this order also decides which events end up behind "+N more".
QHash<QDate, QList<CalendarEventRef>> calendarIndexByDay(const QList<CalendarEventRef> &events)
{
    // Sorted once, so that appending keeps every day's list in order. The entries point into
    // `events`: a month of thousands is sorted without counting references up and down.
    struct Entry {
        const CalendarEventRef *event = nullptr;
        std::int64_t start = 0;
        qint64 firstDay = 0;
        qint64 lastDay = 0;
        bool strip = false;
    };
    std::vector<Entry> entries;
    entries.reserve(std::size_t(events.size()));
    for (const CalendarEventRef &event : events) {
        const EventDays days = eventDays(event);
        entries.push_back(
            {&event, days.bounds.start.micros(), days.firstDay, days.lastDay, days.strip});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.strip != b.strip)
            return a.strip;
        return a.start < b.start;
    });
    QHash<QDate, QList<CalendarEventRef>> byDay;
    for (const Entry &entry : entries) {
        // Both ends are inclusive, hence the minus one: an event starting on day 1000 stops at day
        // 1399 at the latest, which makes 400 days.
        const qint64 stop = std::min(entry.lastDay, entry.firstDay + kMonthMaxDaysPerEvent - 1);
        for (qint64 day = entry.firstDay; day <= stop; ++day)
            byDay[QDate::fromJulianDay(day)].append(*entry.event);
    }
    return byDay;
}

// Splits a cell between chips and the "+N more" line, which takes the last place when not
// everything fits. A cell 100 pixels high has (100 - 22) / 18 = 4 places: four events give four
// chips, six give three chips and "+3 more". With one place and three events there is no chip,
// just "+3 more"; with no place at all nothing is shown, not even the count.
CalendarMonthCapacity calendarMonthCapacity(double cellHeight, int events)
{
    const int places =
        std::clamp(int((cellHeight - kMonthDayLineHeight) / kMonthSlotHeight), 0, kMonthMaxSlots);
    if (events > places && places >= 1)
        return {places - 1, events - (places - 1)};
    return {std::min(places, events), 0};
}

// The area of the week rows: takes the wheel and converts pointer positions.
class CalendarMonthList : public QWidget {
public:
    CalendarMonthList(CalendarMonthView *view) : QWidget(view), m_view(view)
    {
        setObjectName(QStringLiteral("month-list"));
    }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        // The wheel is swallowed during a drag, so the weeks do not slide away under the dragged
        // chip.
        if (m_view->dragMoved()) {
            event->accept();
            return;
        }
        // Touchpads report pixels, which are used as they are. A wheel reports 120 for each notch,
        // which becomes half a row and at least one pixel: with rows of 100, one notch down
        // scrolls by +50. The sign is turned because a positive wheel delta means up, towards
        // smaller offsets.
        const QPoint pixels = event->pixelDelta();
        const double delta = !pixels.isNull() ? -pixels.y()
                                              : -event->angleDelta().y() / 120.0 *
                                                    std::max(1.0, m_view->rowHeight() / 2);
        m_view->scrollBy(delta);
        event->accept();
    }

private:
    CalendarMonthView *m_view;
};

// One event chip of a cell, keyed by its event key.
class CalendarMonthChip : public QWidget {
public:
    CalendarMonthChip(CalendarMonthView *view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setCursor(Qt::PointingHandCursor);
    }

    void setEvent(const CalendarEventRef &event, Instant day, bool selected, bool dragged)
    {
        const CalendarMonthViewInputs &inputs = m_view->inputs();
        const std::uint32_t color = inputs.colorFor ? inputs.colorFor(*event) : 0xFF007AFF;
        // A month refreshes all its cells on every change: a chip showing what it showed already
        // is neither described nor painted again.
        if (event == m_event && day == m_day && selected == m_selected && dragged == m_dragged &&
            color == m_color && inputs.display.use24HourTime == m_use24HourTime)
            return;
        const QString key = AccountCalendarController::eventKey(event);
        if (objectName() != key)
            setObjectName(key);
        const QString time = monthChipTime(event, inputs.display);
        const QString text =
            (time.isEmpty() ? QString() : time + QLatin1Char(' ')) + eventLabel(*event);
        setAccessibleName(text + QStringLiteral(", ") + formatReadableDate(day));
        const std::optional<QString> zone = secondaryTimeZone(event);
        setToolTip(zone ? bothTimesText(inputs.display, eventStart(event), eventEnd(event), *zone)
                        : QString());
        m_event = event;
        m_day = day;
        m_selected = selected;
        m_dragged = dragged;
        m_color = color;
        m_use24HourTime = inputs.display.use24HourTime;
        // Dropping the picture makes the next paintEvent lay the line out again with the new
        // values.
        m_picture = QPixmap();
        update();
    }
    const CalendarEventRef &event() const { return m_event; }
    Instant day() const { return m_day; }
    bool dragged() const { return m_dragged; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_event)
            return;
        // A month paints all its chips whenever anything above or beside them changes (a panel
        // opening over it, the view shown again): each chip's line is laid out once into a
        // picture of its own, and copied after that.
        if (m_dragged) {
            // Faded as each of its parts is, not as one picture.
            QPainter painter(this);
            painter.setOpacity(0.35);
            paintMonthChipBody(painter, QRectF(rect()), m_event, monthArgbColor(m_color),
                               m_selected, m_view->inputs().display);
            return;
        }
        const qreal ratio = devicePixelRatioF();
        // Rounded up so that a fractional size is still covered: 101 pixels at a ratio of 1.5 need
        // 152. The test below also redraws the picture after a resize or a move to a screen with
        // another ratio.
        const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
        if (m_picture.size() != pixels || m_picture.devicePixelRatio() != ratio) {
            m_picture = QPixmap(pixels);
            m_picture.setDevicePixelRatio(ratio);
            m_picture.fill(Qt::transparent);
            QPainter picture(&m_picture);
            paintMonthChipBody(picture, QRectF(rect()), m_event, monthArgbColor(m_color),
                               m_selected, m_view->inputs().display);
        }
        QPainter(this).drawPixmap(QPoint(0, 0), m_picture);
    }
    void changeEvent(QEvent *event) override
    {
        // Colours and fonts come from the palette and the style: a new one draws anew.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
            event->type() == QEvent::StyleChange)
            m_picture = QPixmap();
        QWidget::changeEvent(event);
    }
    // An event that may not be edited is handled here as a plain tap. An editable one starts a
    // drag record in the view, and a click on it is simply a drag that never moved.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        event->accept();
        const auto &canEdit = m_view->inputs().canEdit;
        m_tap = !(canEdit && canEdit(*m_event));
        if (!m_tap)
            m_view->chipDown(this, event->globalPosition());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        event->accept();
        if (!m_tap)
            m_view->chipMove(event->globalPosition());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mouseReleaseEvent(event);
        event->accept();
        if (m_tap) {
            m_tap = false;
            // Letting go outside the chip takes the tap back.
            if (rect().contains(event->position().toPoint()))
                m_view->openChip(m_event, this);
            return;
        }
        m_view->chipUp(this);
    }
    // Accepted here so that it does not travel on to the cell, where a double click creates an
    // event.
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }

private:
    CalendarMonthView *m_view;
    CalendarEventRef m_event;
    Instant m_day;
    bool m_selected = false;
    bool m_dragged = false;
    std::uint32_t m_color = 0;
    bool m_use24HourTime = false;
    QPixmap m_picture; // the chip's line as last painted
    bool m_tap = false;
};

// "+N more": switches to the week of its day.
class CalendarMonthMore : public QAbstractButton {
public:
    explicit CalendarMonthMore(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // Reachable with the Tab key, while a mouse click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        monthMutedCaption(painter);
        painter.drawText(rect().adjusted(6, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// The faint light over the cell under a dragged chip; takes no pointer input.
class CalendarMonthTint : public QWidget {
public:
    explicit CalendarMonthTint(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), design::color(design::Role::text, 0.08));
    }
};

// One day of a week row: the day number, the chips that fit and the "+N more" line.
class CalendarMonthCell : public QWidget {
public:
    CalendarMonthCell(CalendarMonthView *view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        m_more = new CalendarMonthMore(this);
        m_more->hide();
        // m_day is read at the click, not captured, because a recycled cell shows many different
        // days in turn.
        QObject::connect(m_more, &QAbstractButton::clicked, m_more, [this] {
            if (m_view->inputs().onShowWeek)
                m_view->inputs().onShowWeek(m_day);
        });
        m_tint = new CalendarMonthTint(this);
        m_tint->hide();
    }

    // Fills the cell for a day. It can run again for the same day after each change, or for
    // another day when the row is reused. The cell must already have its size, because the height
    // decides how many chips fit.
    void refresh(Instant day)
    {
        const CalendarMonthView &view = *m_view;
        const bool sameDay = day == m_day;
        m_day = day;
        const QDate date = localFields(day).date();
        const QString dateText = formatCalendarDate(day);
        const QString key = QStringLiteral("month-cell-") + dateText;
        if (objectName() != key)
            setObjectName(key);
        const LocalFields title = localFields(view.m_title);
        const bool inMonth = date.year() == title.year && date.month() == title.month;
        const bool today = date == view.m_today;
        // The cell paints its day number alone (its chips paint themselves): only a change of
        // those paints it again.
        if (!sameDay || inMonth != m_inMonth || today != m_today)
            update();
        m_inMonth = inMonth;
        m_today = today;
        const auto found = view.m_byDay.constFind(date);
        static const QList<CalendarEventRef> none;
        // Bound by reference, with the shared empty list standing in for a day without events, so
        // the day's list is not copied.
        const QList<CalendarEventRef> &events = found == view.m_byDay.cend() ? none : *found;
        const CalendarMonthCapacity capacity = calendarMonthCapacity(height(), int(events.size()));
        setAccessibleName(formatReadableDate(day));
        // A press alone changes nothing in the cells: fading and tint wait until the drag has
        // moved and has a day under it.
        const bool dragShown = view.m_drag && view.m_drag->moved && view.m_drag->dayUnder;
        // Chips are added when needed and then kept. Those beyond the present capacity are hidden
        // for later use, so a cell never holds more than kMonthMaxSlots of them.
        while (m_chips.size() < capacity.chips)
            m_chips.append(new CalendarMonthChip(m_view, this));
        for (int i = 0; i < int(m_chips.size()); ++i) {
            CalendarMonthChip *chip = m_chips[i];
            if (i >= capacity.chips) {
                chip->setObjectName(QString());
                chip->hide();
                continue;
            }
            const CalendarEventRef &event = events[i];
            const QString eventKey = AccountCalendarController::eventKey(event);
            chip->setEvent(event, day, view.m_inputs.selectedKey == eventKey,
                           dragShown && view.m_drag->key == eventKey);
            // The second chip (i = 1) in a cell 120 wide lies at x 2, y 22 + 18 + 1 = 41 and is
            // 116 wide.
            chip->setGeometry(2, kMonthDayLineHeight + i * kMonthSlotHeight + 1, width() - 4,
                              kMonthChipHeight);
            chip->show();
        }
        if (capacity.more > 0) {
            m_more->setObjectName(QStringLiteral("month-more-") + dateText);
            m_more->setText(QStringLiteral("+") + QString::number(capacity.more) +
                            QStringLiteral(" more"));
            m_more->setAccessibleName(m_more->text() + QStringLiteral(", ") +
                                      formatReadableDate(day));
            // Takes the slot after the last chip: with three chips it starts at 22 + 3 * 18 = 76.
            m_more->setGeometry(0, kMonthDayLineHeight + capacity.chips * kMonthSlotHeight, width(),
                                kMonthSlotHeight);
            m_more->show();
        } else {
            m_more->setObjectName(QString());
            m_more->hide();
        }
        const bool drop = dragShown && localFields(*view.m_drag->dayUnder).date() == date;
        if (drop) {
            m_tint->setObjectName(QStringLiteral("month-drop-") + dateText);
            m_tint->setGeometry(rect());
            // Chips are created after the tint and so stack above it; raising puts the light over
            // them.
            m_tint->raise();
        } else {
            m_tint->setObjectName(QString());
        }
        m_tint->setVisible(drop);
    }
    Instant day() const { return m_day; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor line = design::color(design::Role::outline);
        // Just the right and bottom edges are drawn, as the cells to the left and above supply the
        // other two; otherwise the lines would be double.
        painter.fillRect(QRectF(width() - 1, 0, 1, height()), line);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), line);
        QFont font = monthFont(12);
        const QString number = QString::number(localFields(m_day).day);
        const QRectF disc(width() - 24, 2, 18, 18);
        // Today wins over the month: its number is white on the disc even when the day belongs to
        // a neighbouring month, whose other numbers are dimmed.
        if (m_today) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(design::color(design::Role::calendarToday));
            painter.drawEllipse(disc);
            font.setWeight(QFont::DemiBold);
            painter.setPen(Qt::white);
        } else {
            painter.setPen(m_inMonth ? design::color(design::Role::text)
                                     : design::color(design::Role::muted, 0.5));
        }
        painter.setFont(font);
        painter.drawText(disc, Qt::AlignCenter, number);
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_view->inputs().onCreate)
            m_view->inputs().onCreate(m_day);
    }

private:
    CalendarMonthView *m_view;
    Instant m_day;
    bool m_inMonth = true;
    bool m_today = false;
    QList<CalendarMonthChip *> m_chips;
    CalendarMonthMore *m_more = nullptr;
    CalendarMonthTint *m_tint = nullptr;
};

// Seven cells, Monday first.
class CalendarMonthRow : public QWidget {
public:
    CalendarMonthRow(CalendarMonthView *view, QWidget *parent) : QWidget(parent)
    {
        for (int i = 0; i < 7; ++i)
            m_cells.append(new CalendarMonthCell(view, this));
    }

    // Weeks from the view's base week, negative for earlier ones. The smallest int marks a hidden
    // row waiting for reuse.
    int index = 0;

    void refresh(Instant monday)
    {
        const LocalFields f = localFields(monday);
        // Rounding the edges, not the width, leaves no gap: at 500 pixels they fall at 0, 71, 143,
        // 214, 286, 357, 429 and 500, so columns are 71 or 72 wide.
        const double cellWidth = width() / 7.0;
        for (int i = 0; i < 7; ++i) {
            const int left = int(std::round(i * cellWidth));
            const int right = int(std::round((i + 1) * cellWidth));
            m_cells[i]->setGeometry(left, 0, right - left, height());
            m_cells[i]->refresh(localDateTime(f.year, f.month, f.day + i));
        }
    }

private:
    QList<CalendarMonthCell *> m_cells;
};

// The dragged chip under the pointer.
class CalendarMonthGhost : public QWidget {
public:
    CalendarMonthGhost(CalendarMonthView *view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("month-drag-ghost"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Set by updateGhost while a drag moves and released when the ghost is hidden.
    CalendarEventRef event;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!event)
            return;
        QPainter painter(this);
        painter.setOpacity(0.85);
        const auto &colorFor = m_view->inputs().colorFor;
        // Painted as selected, so the ghost is filled even for a timed event. The chip sits one
        // pixel down in the ghost's 18, as it does in a cell's slot.
        paintMonthChipBody(painter, QRectF(0, 1, width(), kMonthChipHeight), event,
                           monthArgbColor(colorFor ? colorFor(*event) : 0xFF007AFF), true,
                           m_view->inputs().display);
    }

private:
    CalendarMonthView *m_view;
};

CalendarMonthView::CalendarMonthView(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("calendar-month-view"));
    // Less the header's 24 and the divider's 1 this leaves 6 pixels, one for each week that
    // layoutList fits in.
    setMinimumHeight(31);
    m_list = new CalendarMonthList(this);
    // Never shown: the bar just holds the scroll offset in pixels, where 0 puts the base week at
    // the top. The range stays empty until layoutList knows the row height.
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->hide();
    m_bar->setRange(0, 0);
    m_barList = std::make_unique<CalendarScrollBarList>(m_bar, clock);
    // The resting place offered is the first week of the month that fills most of the view. The
    // callbacks capture this view, which is why the destructor disposes of the settling.
    m_settling = std::make_unique<CalendarSettling>(
        *m_barList,
        CalendarSettlingHost{[this] { return offsetOf(titleNow()); }, [this] { scrollSettled(); },
                             [this] { visibleChanged(); }, [this] { return dragMoved(); },
                             [this] { return isVisible(); }},
        clock);
    m_barList->setSettling(m_settling.get());
    connect(m_bar, &QScrollBar::valueChanged, this, [this] { placeRows(); });
    // A child of the list, so that it is placed in the list's coordinates and clipped to it.
    auto *ghost = new CalendarMonthGhost(this, m_list);
    ghost->hide();
    m_ghost = ghost;
}

CalendarMonthView::~CalendarMonthView()
{
    *m_alive = false;
    // The filter sits on the application, not on this view, and is there only during a drag;
    // otherwise the call does nothing.
    qApp->removeEventFilter(this);
    m_settling->disposeSettling();
}

QWidget *CalendarMonthView::list() const
{
    return m_list;
}

double CalendarMonthView::offset() const
{
    return m_bar->value();
}

// The bar holds whole pixels and keeps the value within its range, so the result is rounded and
// stops at the ends.
void CalendarMonthView::scrollBy(double pixels)
{
    m_bar->setValue(int(std::round(m_bar->value() + pixels)));
}

// Row 0 is the base week and negative rows lie before it. With the base on Monday 30 June 2025,
// row 2 asks for 44 June, which localDateTime has to carry to 14 July.
Instant CalendarMonthView::weekAt(int row) const
{
    const LocalFields f = localFields(m_base);
    return localDateTime(f.year, f.month, f.day + 7 * row);
}

// Counts whole weeks between two Mondays as dates, so the 23 and 25 hour days of clock changes do
// not matter. From a base of 30 June 2025, 1 August lies in the week of 28 July: 28 days, 4 rows,
// or 400 pixels with rows of 100.
double CalendarMonthView::offsetOf(Instant date) const
{
    const QDate base = localFields(m_base).date();
    const QDate monday = localFields(weekStart(date)).date();
    return double(base.daysTo(monday) / 7) * m_rowHeight;
}

Instant CalendarMonthView::titleNow() const
{
    // The nearest week counts as the top one: an offset of 260 with rows of 100 gives row 3.
    const int top = m_rowHeight > 0 ? int(std::round(offset() / m_rowHeight)) : 0;
    const LocalFields first = localFields(weekAt(top));
    // The month with the most of the 42 days in view; the earlier one on a tie.
    QDate day(first.year, first.month, first.day);
    QDate best;
    int bestCount = 0;
    QDate current;
    int count = 0;
    // Counts runs of days in the same month. The extra turn at 42 adds no day and just closes the
    // last run. From 30 June 2025 the runs are 1, 31 and 10 days, so July wins.
    for (int i = 0; i <= 42; ++i, day = day.addDays(1)) {
        const QDate month(day.year(), day.month(), 1);
        if (i < 42 && month == current) {
            ++count;
            continue;
        }
        if (current.isValid() && count > bestCount) {
            best = current;
            bestCount = count;
        }
        current = month;
        count = 1;
    }
    return localDate(best);
}

// Follows the scrolling: when another month fills most of the view, the cells are refreshed, since
// dimmed day numbers depend on m_title, and then the owner is told.
void CalendarMonthView::visibleChanged()
{
    const Instant t = titleNow();
    if (t == m_title)
        return;
    m_title = t;
    refreshRows();
    if (m_inputs.onMonthShown)
        m_inputs.onMonthShown(t);
}

void CalendarMonthView::scrollSettled()
{
    if (m_title == m_settled)
        return;
    // Stored before the callback, so that a month is reported once even if the callback leads back
    // here.
    m_settled = m_title;
    if (m_inputs.onMonthSettled)
        m_inputs.onMonthSettled(m_title);
}

// Takes a new set of inputs. The first call fixes the base week; later ones reuse the day index
// where they can, drop a drag whose event is gone and move to another month only when the anchor's
// month changed. A refresh with the same anchor therefore leaves the user's scroll position alone.
void CalendarMonthView::setInputs(CalendarMonthViewInputs inputs)
{
    m_today = m_clock.nowLocal().date();
    if (!m_hasInputs) {
        m_hasInputs = true;
        m_inputs = std::move(inputs);
        m_title = m_settled = monthFirstDay(m_inputs.anchor);
        m_base = weekStart(m_title);
        m_byDay =
            calendarIndexByDay(m_inputs.events ? *m_inputs.events : QList<CalendarEventRef>());
        placeRows();
        return;
    }
    // Read before the inputs are replaced below, since it describes the previous anchor.
    const Instant oldMonth = monthFirstDay(m_inputs.anchor);
    const bool newEvents = inputs.events != m_inputs.events;
    CalendarEventList before = m_inputs.events;
    m_inputs = std::move(inputs);
    if (newEvents) {
        // The list shown before is kept with its index. Going from A to B and back to A swaps the
        // two indexes instead of sorting A again.
        if (m_spareEvents && m_spareEvents == m_inputs.events) {
            std::swap(m_byDay, m_spareByDay);
        } else {
            m_spareByDay = std::exchange(
                m_byDay,
                calendarIndexByDay(m_inputs.events ? *m_inputs.events : QList<CalendarEventRef>()));
        }
        m_spareEvents = std::move(before);
        if (m_drag) {
            // The event vanished during the drag, so no drop can follow. The cells lose their
            // fading and tint in the refreshRows call at the end.
            if (!showsEvent(m_drag->key)) {
                m_drag.reset();
                qApp->removeEventFilter(this);
                updateGhost();
                m_settling->settleSoon();
            }
        }
    }
    const Instant month = monthFirstDay(m_inputs.anchor);
    // Out of view nothing can scroll: a new month is placed at once.
    if (std::exchange(m_restart, false) || !isVisible()) {
        if (month != m_title || offset() != offsetOf(month))
            restartAt(month);
    } else if (month != oldMonth && month != m_title) {
        // A year or less is not a jump: from July 2025, July 2026 is 12 months away and is
        // scrolled to, August 2026 is 13 and counts as a jump.
        const bool jump = std::abs(monthSerial(month) - monthSerial(m_title)) > 12;
        // Setting m_settled as well keeps scrollSettled from reporting a month that the inputs
        // themselves asked for.
        m_settled = m_title = month;
        m_settling->moveFromOutside([this, month] { return offsetOf(month); }, jump);
    } else if (month != oldMonth) {
        // The new anchor names the month already in view, usually after the user scrolled there:
        // nothing moves, and the month counts as reported.
        m_settled = month;
    }
    refreshRows();
}

// Makes the month's first week the new row 0. The indexes of existing rows then stand for other
// weeks, so the caller has to refresh the rows afterwards; with the bar's signal blocked, nothing
// here does it.
void CalendarMonthView::restartAt(Instant month)
{
    m_title = m_settled = month;
    m_base = weekStart(month);
    // Placed directly, not scrolled to: nothing was in view to move from.
    const QSignalBlocker quiet(m_bar);
    m_bar->setValue(0);
}

void CalendarMonthView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Out of view nothing settles or moves the date; shown again, the view starts on the month
    // its next inputs name.
    cancelDrag();
    m_settling->stopSettling();
    m_restart = m_hasInputs;
}

void CalendarMonthView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    monthMutedCaption(painter);
    static const QStringList letters{"M", "T", "W", "T", "F", "S", "S"};
    const double cellWidth = width() / 7.0;
    for (int i = 0; i < 7; ++i)
        painter.drawText(QRectF(i * cellWidth, 0, cellWidth, kMonthHeaderHeight), Qt::AlignCenter,
                         letters[i]);
    painter.fillRect(QRectF(0, kMonthHeaderHeight, width(), kMonthDividerHeight),
                     design::color(design::Role::outline));
}

void CalendarMonthView::resizeEvent(QResizeEvent *)
{
    layoutList();
}

// Fits six weeks into the height below the header: 625 pixels leave 600, so rows are 100 high and
// the bar reaches 1,040,000 either way. The floor of one pixel keeps later divisions by the row
// height valid.
void CalendarMonthView::layoutList()
{
    const int top = kMonthHeaderHeight + kMonthDividerHeight;
    m_list->setGeometry(0, top, width(), std::max(0, height() - top));
    const double rowHeight = std::max(1.0, m_list->height() / 6.0);
    if (rowHeight != m_rowHeight) {
        // Runs while m_rowHeight still holds the old height, as both values are needed.
        m_settling->rescale(m_rowHeight, rowHeight);
        m_rowHeight = rowHeight;
        const int reach = int(std::ceil(kMonthWeeksEachWay * rowHeight));
        m_bar->setRange(-reach, reach);
    }
    placeRows();
}

// Puts a row widget on each week in view. Rows still in view keep their widget, rows that left are
// reused, and new ones are made only when none is free. Before the first inputs there is no base
// week, so it does nothing.
void CalendarMonthView::placeRows()
{
    if (!m_hasInputs || m_rowHeight <= 0)
        return;
    const double offset = this->offset();
    // floor, not truncation, is needed before the base week: an offset of -50 with rows of 100
    // starts at row -1. The extra row in the count covers a view that cuts through a week at the
    // top and another at the bottom.
    const int first = int(std::floor(offset / m_rowHeight));
    const int count = int(std::ceil(m_list->height() / m_rowHeight)) + 1;
    QList<CalendarMonthRow *> free;
    QHash<int, CalendarMonthRow *> placed;
    for (CalendarMonthRow *row : std::as_const(m_rows)) {
        if (row->index >= first && row->index < first + count && !placed.contains(row->index))
            placed.insert(row->index, row);
        else
            free.append(row);
    }
    for (int n = first; n < first + count; ++n) {
        CalendarMonthRow *row = placed.value(n);
        const bool fresh = !row;
        if (fresh) {
            if (!free.isEmpty()) {
                row = free.takeLast();
            } else {
                row = new CalendarMonthRow(this, m_list);
                m_rows.append(row);
            }
            row->index = n;
        }
        // Both edges are rounded the same way, so neighbouring rows meet: with rows of 100.5 at
        // offset 0, the first ends at 101 and the next begins there.
        const int y = int(std::round(n * m_rowHeight - offset));
        const int bottom = int(std::round((n + 1) * m_rowHeight - offset));
        const QRect geometry(0, y, m_list->width(), bottom - y);
        const bool resized = row->size() != geometry.size();
        row->setGeometry(geometry);
        // Plain scrolling just moves a row. Its content is filled again when it takes another week
        // or its size changes the number of chips that fit.
        if (fresh || resized)
            row->refresh(weekAt(n));
        row->show();
    }
    for (CalendarMonthRow *row : std::as_const(free)) {
        row->hide();
        row->index = std::numeric_limits<int>::min();
    }
    // Rows created above would otherwise stack over the ghost.
    m_ghost->raise();
}

// placeRows fills just the new and resized rows; this also refreshes the rest, for changes in
// events, selection, month or drag.
void CalendarMonthView::refreshRows()
{
    placeRows();
    for (CalendarMonthRow *row : std::as_const(m_rows)) {
        if (row->index != std::numeric_limits<int>::min())
            row->refresh(weekAt(row->index));
    }
}

// Finds the day under a screen position. A pointer outside the list counts as at its nearest edge,
// so a drag beyond the border still has a day. With width 700, x = 900 becomes 699.99 and gives
// column 6; with rows of 100 and offset 250, y = 80 gives row 3. An empty list gives no day.
std::optional<Instant> CalendarMonthView::dayAt(QPointF global) const
{
    if (m_rowHeight <= 0 || m_list->width() <= 0 || m_list->height() <= 0)
        return std::nullopt;
    const QPointF local = m_list->mapFromGlobal(global);
    const double x = std::clamp(local.x(), 0.0, m_list->width() - 0.01);
    const double y = std::clamp(local.y(), 0.0, m_list->height() - 0.01);
    const int column = std::clamp(int(std::floor(x / (m_list->width() / 7.0))), 0, 6);
    const int row = int(std::floor((y + offset()) / m_rowHeight));
    const LocalFields monday = localFields(weekAt(row));
    return localDateTime(monday.year, monday.month, monday.day + column);
}

void CalendarMonthView::updateGhost()
{
    auto *ghost = static_cast<CalendarMonthGhost *>(m_ghost);
    if (!m_drag || !m_drag->moved) {
        ghost->hide();
        ghost->event.reset();
        return;
    }
    ghost->event = m_drag->event;
    const QPoint at = m_list->mapFromGlobal(m_drag->current.toPoint());
    const int width = std::max(int(m_list->width() / 7.0) - 6, 24);
    // The 9 is half the ghost's height, which centres it vertically on the pointer.
    ghost->setGeometry(at.x() - 12, at.y() - 9, width, kMonthSlotHeight);
    ghost->raise();
    ghost->show();
    ghost->update();
}

void CalendarMonthView::openChip(const CalendarEventRef &event, const QWidget *chip)
{
    if (!m_inputs.onOpen)
        return;
    // The chip's place on the screen, or an empty rectangle when no visible chip is at hand.
    const QRect rect =
        chip && chip->isVisible() ? QRect(chip->mapToGlobal(QPoint(0, 0)), chip->size()) : QRect();
    m_inputs.onOpen(event, rect);
}

void CalendarMonthView::chipDown(CalendarMonthChip *chip, QPointF global)
{
    m_drag = ChipDrag{chip->event(), AccountCalendarController::eventKey(*chip->event()),
                      chip->day(),   global,
                      global,        std::nullopt,
                      false,         ++m_dragSerial};
    // Watching the whole application lets the drag end even when the chip itself does not get the
    // release.
    qApp->installEventFilter(this);
}

void CalendarMonthView::chipMove(QPointF global)
{
    if (!m_drag)
        return;
    m_drag->current = global;
    // The threshold is tested until it is passed once: a drag brought back to its origin stays a
    // drag and does not turn into a click.
    if (!m_drag->moved) {
        const QPointF d = global - m_drag->origin;
        if (std::hypot(d.x(), d.y()) < kMonthDragThreshold)
            return;
        m_drag->moved = true;
    }
    m_drag->dayUnder = dayAt(global);
    refreshRows();
    updateGhost();
}

void CalendarMonthView::chipUp(CalendarMonthChip *chip)
{
    // A row can be recycled during the drag, and its chip may by now show another event; such a
    // release is ignored here.
    if (m_drag && m_drag->key == AccountCalendarController::eventKey(*chip->event()))
        endDrag(true);
}

// Ends the drag as a click if it never moved, otherwise as a drop. The record is copied and
// cleared first, so that the refresh paints without fading and tint and the callbacks find no drag
// running.
void CalendarMonthView::endDrag(bool)
{
    if (!m_drag)
        return;
    const ChipDrag drag = *m_drag;
    m_drag.reset();
    qApp->removeEventFilter(this);
    refreshRows();
    updateGhost();
    m_settling->settleSoon();
    if (!drag.moved) {
        // The chip that was grabbed, if it still stands in its cell.
        QWidget *chip = nullptr;
        for (QWidget *found : m_list->findChildren<QWidget *>(drag.key)) {
            if (found->isVisible() && found != m_ghost) {
                chip = found;
                break;
            }
        }
        openChip(drag.event, chip);
        return;
    }
    if (!drag.dayUnder)
        return;
    // Counted from the day that was grabbed, not from the event's start. An event from the 10th to
    // the 12th, grabbed on the 11th and dropped on the 14th, moves by 3 days to the 13th to 15th.
    const int days =
        int(localFields(drag.grabbedDay).date().daysTo(localFields(*drag.dayUnder).date()));
    if (days == 0 || !m_inputs.onChangeTimes)
        return;
    const bool allDay = drag.event->allDay;
    m_inputs.onChangeTimes(drag.event, monthShiftedByDays(eventStart(drag.event), days, allDay),
                           monthShiftedByDays(eventEnd(drag.event), days, allDay), allDay);
}

// Ends a drag without opening or moving anything. The record goes first, because refreshRows and
// updateGhost read it.
void CalendarMonthView::cancelDrag()
{
    if (!m_drag)
        return;
    m_drag.reset();
    qApp->removeEventFilter(this);
    refreshRows();
    updateGhost();
    m_settling->settleSoon();
}

bool CalendarMonthView::showsEvent(const QString &key) const
{
    return m_inputs.events &&
           std::any_of(m_inputs.events->cbegin(), m_inputs.events->cend(),
                       [&key](const CalendarEventRef &event) {
                           return AccountCalendarController::eventKey(event) == key;
                       });
}

// Finishes a drag whose release the chip did not handle. If chipUp was faster, there is no record
// left and nothing happens. A press that never moved is cancelled here, not opened. The right to
// edit and the event's presence are asked again, as the inputs may have changed since the press.
void CalendarMonthView::rawUp(std::uint64_t serial)
{
    if (!m_drag || m_drag->serial != serial || !isVisible())
        return;
    if (m_drag->moved && m_inputs.canEdit && m_inputs.canEdit(*m_drag->event) &&
        showsEvent(m_drag->key))
        endDrag(true);
    else
        cancelDrag();
}

bool CalendarMonthView::eventFilter(QObject *watched, QEvent *event)
{
    // The list's own view of the pointer while a drag runs, for a chip that lost its press
    // (rebuilt or hidden during the drag).
    if (m_drag && watched->isWidgetType()) {
        if (event->type() == QEvent::MouseMove && m_drag->moved) {
            chipMove(static_cast<QMouseEvent *>(event)->globalPosition());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // The number ties the delayed call to this drag, so that a new press made in the
            // meantime is not ended by it.
            const std::uint64_t serial = m_drag->serial;
            std::weak_ptr<bool> alive = m_alive;
            // Delayed until control is back in the event loop: the filter sees the release before
            // the chip does, and the chip's own handler should come first.
            QTimer::singleShot(0, this, [this, serial, alive] {
                if (alive.lock())
                    rawUp(serial);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo
