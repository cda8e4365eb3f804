/*
 * Shows years as a vertically scrolling run of blocks, with the position held in a hidden scroll
 * bar whose value is the pixel distance from the top of a base year fixed by the first inputs. A
 * change of that value runs placeBlocks(), which works out the years in view and moves or refills
 * a small pool of blocks. A block hands its year to twelve months, which read counts, today's date
 * and click handlers back from the view, so the view must store those before it fills a block. The
 * settling object gets callbacks that report the visible year and the settled year.
 */
#include "ui/widgets/calendar/calendar_year_view.h"

#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QAbstractButton>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo {

namespace {

constexpr int kYearTitleHeight = 44;
constexpr int kYearMonthMinHeight = 94;
constexpr int kYearMonthMargin = 6;
constexpr int kYearNameHeight = 18;
constexpr int kYearLettersHeight = 14;
constexpr int kYearDisc = 18;
constexpr int kYearDotLine = 5;
constexpr int kYearDot = 4;
// Reach of the scroll range on either side of the base year. Blocks exist only near the view, so a
// long range costs no widgets.
constexpr int kYearsEachWay = 400;
// Marks a block that shows no year; the smallest int lies far outside the years the view can
// scroll to.
constexpr int kNoYear = std::numeric_limits<int>::min();

QFont yearFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font(QString::fromLatin1(design::fontFamily));
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

// The dot under a day with events: dim for one or two, bright from three.
class CalendarYearDot : public QWidget {
public:
    explicit CalendarYearDot(QWidget *parent) : QWidget(parent)
    {
        // The dot lies on top of its day button, so clicks on it have to fall through to the
        // button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kYearDot, kYearDot);
    }
    bool bright = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bright ? design::color(design::Role::text)
                                : design::color(design::Role::muted, 0.45));
        painter.drawEllipse(QRectF(rect()));
    }
};

// One day of a small month: its number in a disc and the dot line under it.
class CalendarYearDay : public QAbstractButton {
public:
    explicit CalendarYearDay(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        m_dot = new CalendarYearDot(this);
        m_dot->hide();
    }

    // Refills the button for a date. Buttons are reused when their month moves to another year, so
    // the description and the dot's name are cleared where they no longer apply.
    void setDay(Instant day, bool today, int count)
    {
        m_day = day;
        m_today = today;
        const QString date = formatCalendarDate(day);
        setObjectName(QStringLiteral("year-day-") + date);
        setText(QString::number(localFields(day).day));
        QString name = formatReadableDate(day);
        if (count > 0)
            name += QStringLiteral(", ") + QString::number(count) +
                    (count == 1 ? QStringLiteral(" event") : QStringLiteral(" events"));
        setAccessibleName(name);
        setAccessibleDescription(today ? QStringLiteral("Today") : QString());
        if (count > 0) {
            m_dot->setObjectName(QStringLiteral("year-dot-") + date);
            m_dot->bright = count >= 3;
            // Mirrors the field as a Qt property; painting reads the field.
            m_dot->setProperty("bright", m_dot->bright);
            m_dot->update();
        } else {
            m_dot->setObjectName(QString());
        }
        m_dot->setVisible(count > 0);
        placeDot();
        update();
    }
    Instant day() const { return m_day; }

protected:
    void resizeEvent(QResizeEvent *) override { placeDot(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Shrinks disc and dot line together when the button is smaller than 18 + 5 = 23 pixels
        // either way, and never enlarges them. A shorter side of 11.5 gives scale 0.5, a disc of 9
        // and, by the lower limit, a 6 pixel font.
        const double scale =
            std::min(1.0, std::min(width(), height()) / double(kYearDisc + kYearDotLine));
        const double disc = kYearDisc * scale;
        const QRectF circle((width() - disc) / 2, 0, disc, disc);
        QFont font = yearFont(std::max(6, int(10 * scale)), m_today ? QFont::Bold : QFont::Normal);
        if (m_today) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(design::color(design::Role::calendarToday));
            painter.drawEllipse(circle);
            painter.setPen(Qt::white);
        } else {
            painter.setPen(design::color(design::Role::text));
        }
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(design::color(design::Role::accent), 1));
            painter.drawEllipse(circle);
            // The focus ring left the accent pen set, and drawText() paints with the current pen.
            painter.setPen(m_today ? QColor(Qt::white) : design::color(design::Role::text));
        }
        painter.setFont(font);
        painter.drawText(circle, Qt::AlignCenter, text());
    }

private:
    // Must use the same scale as paintEvent(), or the dot drifts from the disc. It runs on resize
    // and from setDay().
    void placeDot()
    {
        const double scale =
            std::min(1.0, std::min(width(), height()) / double(kYearDisc + kYearDotLine));
        // Centres the fixed 4 pixel dot in the scaled line: at full scale 18 + (5 - 4) / 2 = 18.5,
        // cut to 18. In a tiny button the sum can go negative, hence the limit below.
        const int top = int(kYearDisc * scale + (kYearDotLine * scale - kYearDot) / 2);
        m_dot->move((width() - kYearDot) / 2, std::max(0, top));
    }

    Instant m_day;
    bool m_today = false;
    CalendarYearDot *m_dot = nullptr;
};

// The name of a small month: opens that month in the month view.
class CalendarYearMonthName : public QAbstractButton {
public:
    explicit CalendarYearMonthName(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    bool current = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(yearFont(12, QFont::DemiBold));
        painter.setPen(current ? design::color(design::Role::calendarToday)
                               : design::color(design::Role::text));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            painter.setPen(QPen(design::color(design::Role::accent), 1));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }
};

// One small month: its name, the weekday letters and six rows of seven days.
class CalendarYearMonth : public QWidget {
public:
    CalendarYearMonth(CalendarYearView *view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        m_name = new CalendarYearMonthName(this);
        QObject::connect(m_name, &QAbstractButton::clicked, m_name, [this] {
            // Looked up at the click, so handlers replaced by a later setInputs() take effect
            // without connecting again.
            if (m_view->inputs().onOpenMonth)
                m_view->inputs().onOpenMonth(localDateTime(m_year, m_month, 1));
        });
    }

    // Fills the month from the view's current inputs and date; calling it again with the same
    // month refreshes the counts.
    void setMonth(int year, int month)
    {
        m_year = year;
        m_month = month;
        m_name->setObjectName(QStringLiteral("year-month-%1-%2")
                                  .arg(year, 4, 10, QLatin1Char('0'))
                                  .arg(month, 2, 10, QLatin1Char('0')));
        m_name->setText(fullMonthName(month));
        m_name->setAccessibleName(fullMonthName(month) + QLatin1Char(' ') + QString::number(year));
        const QDate today = m_view->today();
        m_name->current = today.year() == year && today.month() == month;
        const int length = QDate(year, month, 1).daysInMonth();
        // Day buttons are added as needed and never removed. A block gives each of its months the
        // same place in every year, so only February changes length: going from 2024 to 2025 hides
        // the 29th button.
        while (m_days.size() < length) {
            auto *day = new CalendarYearDay(this);
            QObject::connect(day, &QAbstractButton::clicked, day, [this, day] {
                if (m_view->inputs().onOpenDay)
                    m_view->inputs().onOpenDay(day->day());
            });
            m_days.append(day);
        }
        const auto &counts = m_view->inputs().dayCounts;
        for (int i = 0; i < int(m_days.size()); ++i) {
            CalendarYearDay *day = m_days[i];
            if (i >= length) {
                day->setObjectName(QString());
                day->hide();
                continue;
            }
            const QDate date(year, month, i + 1);
            int count = 0;
            // Without a count map, or without an entry for the date, the day counts as having no
            // events.
            if (counts) {
                const auto found = counts->find(date);
                count = found == counts->end() ? 0 : found->second;
            }
            day->setDay(localDate(date), date == today, count);
            day->show();
        }
        placeDays();
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override { placeDays(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(yearFont(9));
        painter.setPen(design::color(design::Role::muted));
        static const QStringList letters{"M", "T", "W", "T", "F", "S", "S"};
        const double cell = width() / 7.0;
        for (int i = 0; i < 7; ++i)
            painter.drawText(QRectF(i * cell, kYearNameHeight, cell, kYearLettersHeight),
                             Qt::AlignCenter, letters[i]);
    }

private:
    void placeDays()
    {
        m_name->setGeometry(0, 0, width(), kYearNameHeight);
        // A resize can arrive before setMonth(); year 0 means there is no month to lay out yet.
        if (m_year == 0)
            return;
        // Empty cells before the 1st. March 2025 starts on a Saturday, so lead is 5 and the 31st
        // lands in slot 35: row 5, column 0. The largest slot possible is 6 + 30 = 36, so six rows
        // are enough.
        const int lead = QDate(m_year, m_month, 1).dayOfWeek() - 1; // Monday first
        const double cell = width() / 7.0;
        const int top = kYearNameHeight + kYearLettersHeight;
        const double rowHeight = std::max(0, height() - top) / 6.0;
        const int length = QDate(m_year, m_month, 1).daysInMonth();
        for (int i = 0; i < length && i < int(m_days.size()); ++i) {
            const int slot = lead + i;
            const int column = slot % 7;
            const int row = slot / 7;
            // Both edges of a cell are rounded from the exact grid and the size is their
            // difference, so neighbours meet without gaps. At width 100 the first two columns span
            // 0 to 14 and 14 to 29.
            const int left = int(std::round(column * cell));
            const int y = int(std::round(top + row * rowHeight));
            m_days[i]->setGeometry(left, y, int(std::round((column + 1) * cell)) - left,
                                   int(std::round(top + (row + 1) * rowHeight)) - y);
        }
    }

    CalendarYearView *m_view;
    int m_year = 0;
    int m_month = 1;
    CalendarYearMonthName *m_name = nullptr;
    QList<CalendarYearDay *> m_days;
};

// One year: its number, a divider and its twelve months.
class CalendarYearBlock : public QWidget {
public:
    CalendarYearBlock(CalendarYearView *view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        for (int i = 0; i < 12; ++i)
            m_months.append(new CalendarYearMonth(view, this));
    }

    int year = kNoYear;

    // Also called with the year already shown, to make the months read new counts.
    void setYear(int value)
    {
        year = value;
        setObjectName(QStringLiteral("year-block-") + QString::number(value));
        setAccessibleName(QString::number(value));
        for (int i = 0; i < 12; ++i)
            m_months[i]->setMonth(value, i + 1);
        placeMonths();
        update();
    }
    void placeMonths()
    {
        const int perRow = m_view->monthsPerRow();
        // Comes out even because monthsPerRow() gives 4 or 3. A block 800 wide and 600 high gets 3
        // rows of (600 - 44 - 1) / 3 = 185 pixels and months of 188 by 173 inside their margins.
        const int rows = 12 / perRow;
        const double cellWidth = width() / double(perRow);
        const double cellHeight = std::max(0, height() - kYearTitleHeight - 1) / double(rows);
        for (int i = 0; i < 12; ++i) {
            const int row = i / perRow;
            const int column = i % perRow;
            const int left = int(std::round(column * cellWidth));
            const int top = int(std::round(kYearTitleHeight + 1 + row * cellHeight));
            const int right = int(std::round((column + 1) * cellWidth));
            const int height =
                std::max(kYearMonthMinHeight, int(std::round(cellHeight)) - 2 * kYearMonthMargin);
            m_months[i]->setGeometry(left + kYearMonthMargin, top + kYearMonthMargin,
                                     right - left - 2 * kYearMonthMargin, height);
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override { placeMonths(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(yearFont(26, QFont::Bold));
        painter.setPen(year == m_view->today().year() ? design::color(design::Role::calendarToday)
                                                      : design::color(design::Role::text));
        painter.drawText(QRect(12, 0, width() - 24, kYearTitleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(year));
        painter.fillRect(QRect(0, kYearTitleHeight, width(), 1),
                         design::color(design::Role::outline));
    }

private:
    CalendarYearView *m_view;
    QList<CalendarYearMonth *> m_months;
};

CalendarYearView::CalendarYearView(Clock &clock, QWidget *parent) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("calendar-year-view"));
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->hide();
    // No scrolling until the first resize gives the blocks a height.
    m_bar->setRange(0, 0);
    m_barList = std::make_unique<CalendarScrollBarList>(m_bar, clock);
    m_settling = std::make_unique<CalendarSettling>(
        *m_barList,
        CalendarSettlingHost{[this] { return (yearNow() - m_base) * m_blockHeight; },
                             [this] { scrollSettled(); },
                             [this] { visibleChanged(); },
                             {},
                             [this] { return isVisible(); }},
        clock);
    m_barList->setSettling(m_settling.get());
    connect(m_bar, &QScrollBar::valueChanged, this, [this] { placeBlocks(); });
}

// Disposes of the settling while the members its callbacks use are still alive.
CalendarYearView::~CalendarYearView()
{
    m_settling->disposeSettling();
}

double CalendarYearView::offset() const
{
    return m_bar->value();
}

void CalendarYearView::scrollBy(double pixels)
{
    // The bar clamps the value, so scrolling stops at the ends of the range set in resizeEvent().
    m_bar->setValue(int(std::round(m_bar->value() + pixels)));
}

// The year whose top is nearest the top of the view, changing halfway through a block. With base
// 2025 and a height of 600, offset 290 gives 2025 and 310 gives 2026. Before the first resize
// there is no height to divide by.
int CalendarYearView::yearNow() const
{
    if (m_blockHeight <= 0)
        return m_year;
    return m_base + int(std::round(offset() / m_blockHeight));
}

void CalendarYearView::visibleChanged()
{
    const int now = yearNow();
    if (now == m_year)
        return;
    // Stored before the handler runs, so that year() already gives the new value there.
    m_year = now;
    if (m_inputs.onYearShown)
        m_inputs.onYearShown(now);
}

// Reports a year only when it differs from the last settled one; m_year moves along, without a
// call to onYearShown.
void CalendarYearView::scrollSettled()
{
    const int now = yearNow();
    if (now == m_settled)
        return;
    m_settled = m_year = now;
    if (m_inputs.onYearSettled)
        m_inputs.onYearSettled(now);
}

void CalendarYearView::setInputs(CalendarYearViewInputs inputs)
{
    // Set before any block is filled, since months and titles ask today() while they are filled or
    // painted.
    m_today = m_clock.nowLocal().date();
    const int year = localFields(inputs.anchor).year;
    if (!m_hasInputs) {
        m_hasInputs = true;
        m_inputs = std::move(inputs);
        // The base stays fixed from here on; block positions and the scroll value are counted from
        // it.
        m_base = m_year = m_settled = year;
        placeBlocks();
        return;
    }
    const int oldYear = localFields(m_inputs.anchor).year;
    // Compares the pointers, not the maps: new counts must come in a new map, as a map changed in
    // place goes unnoticed.
    const bool newCounts = inputs.dayCounts != m_inputs.dayCounts;
    m_inputs = std::move(inputs);
    if (newCounts) {
        for (CalendarYearBlock *block : std::as_const(m_blocks)) {
            if (block->year != kNoYear)
                block->setYear(block->year);
        }
    }
    // Inputs sent again with the same anchor year leave the list where the user scrolled it.
    if (year == oldYear)
        return;
    // Recorded before the move, so that arriving at a year the caller asked for is not reported
    // back through onYearSettled.
    m_settled = year;
    if (year != m_year) {
        const bool jump = std::abs(year - m_year) > 10;
        m_year = year;
        // The target is worked out when it is asked for, so it follows the block height of that
        // moment. More than 10 years away, the move is flagged as a jump.
        m_settling->moveFromOutside([this, year] { return (year - m_base) * m_blockHeight; }, jump);
    }
}

void CalendarYearView::resizeEvent(QResizeEvent *)
{
    const double height = std::max(360, this->height());
    if (height != m_blockHeight) {
        // Takes both heights while the member still holds the old one. The new height is stored
        // before setRange(), which can change the value and so run placeBlocks() at once.
        m_settling->rescale(m_blockHeight, height);
        m_blockHeight = height;
        const int reach = int(std::ceil(kYearsEachWay * height));
        m_bar->setRange(-reach, reach);
    }
    for (CalendarYearBlock *block : std::as_const(m_blocks))
        block->placeMonths();
    // The scroll value may not have changed, in which case the bar has not triggered this.
    placeBlocks();
}

void CalendarYearView::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    // Uses exact pixels where the device gives them; otherwise one wheel notch, 120 units, moves
    // 60 pixels. The sign is turned because a positive delta means scrolling towards earlier
    // years.
    scrollBy(!pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 120.0 * 60);
    event->accept();
}

void CalendarYearView::placeBlocks()
{
    // A resize can come before the inputs, and inputs before the first resize; whichever comes
    // second does the first placement.
    if (!m_hasInputs || m_blockHeight <= 0)
        return;
    const double offset = this->offset();
    // Block n shows year m_base + n. Offset 900 at height 600 gives first 1 and count 2, placed at
    // y -300 and 300. Rounding down also holds above the base: offset -100 starts at block -1.
    const int first = int(std::floor(offset / m_blockHeight));
    const int count = int(std::ceil(height() / m_blockHeight)) + 1;
    QList<CalendarYearBlock *> free;
    QHash<int, CalendarYearBlock *> placed;
    for (CalendarYearBlock *block : std::as_const(m_blocks)) {
        // Checked before subtracting, as the smallest int less a positive base would overflow.
        const int index = block->year == kNoYear ? kNoYear : block->year - m_base;
        if (index != kNoYear && index >= first && index < first + count && !placed.contains(index))
            placed.insert(index, block);
        else
            free.append(block);
    }
    for (int n = first; n < first + count; ++n) {
        CalendarYearBlock *block = placed.value(n);
        const int y = int(std::round(n * m_blockHeight - offset));
        const int bottom = int(std::round((n + 1) * m_blockHeight - offset));
        if (!block) {
            if (!free.isEmpty()) {
                block = free.takeLast();
            } else {
                block = new CalendarYearBlock(this, this);
                m_blocks.append(block);
            }
            // Sized before it is filled, so that setYear() lays out the months at the final size.
            block->setGeometry(0, y, width(), bottom - y);
            block->setYear(m_base + n);
        } else {
            block->setGeometry(0, y, width(), bottom - y);
        }
        block->show();
    }
    for (CalendarYearBlock *block : std::as_const(free)) {
        block->hide();
        // Forgetting the year keeps setInputs() from refreshing a hidden block and leaves it free
        // for the next placement.
        block->year = kNoYear;
    }
}

} // namespace orvo
