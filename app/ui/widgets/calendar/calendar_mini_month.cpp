/*
 * Draws a one-month day picker from a fixed set of reusable day buttons under a header with paging
 * arrows. New inputs and paging both settle which month is shown, then a single refresh rewrites
 * the header and each cell's date and flags. A clicked cell hands its current date to the onPick
 * callback; the picker itself does not move or change the shaded range. Until inputs arrive, it
 * shows the clock's current month with nothing shaded.
 */
#include "ui/widgets/calendar/calendar_mini_month.h"

#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

CalendarMiniDay::CalendarMiniDay(QWidget *parent) : QAbstractButton(parent)
{
    setFixedHeight(22);
    setMinimumWidth(22);
    setCursor(Qt::PointingHandCursor);
    // Focus comes from the Tab key and not from a click, so picking a day with the mouse does not
    // bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
}

// Replaces the cell's whole state, as cells are reused for other dates. The object name changes
// with the date, so a lookup by name finds whichever cell shows that day now.
void CalendarMiniDay::setDay(Instant day, bool inMonth, bool today, bool inRange)
{
    m_day = day;
    m_inMonth = inMonth;
    m_today = today;
    m_inRange = inRange;
    setObjectName(QStringLiteral("mini-day-") + formatCalendarDate(day));
    setText(QString::number(day.date().day()));
    setAccessibleName(formatReadableDate(day));
    setAccessibleDescription(today ? QStringLiteral("Today") : QString());
    // Needed because setText does not repaint when the number is unchanged, while the flags may
    // still differ.
    update();
}

void CalendarMiniDay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tint fills the whole cell, and the grid has no spacing, so neighbouring days in range
    // join into one band.
    if (m_inRange)
        painter.fillRect(rect(), design::color(design::Role::text, 0.08));
    const QRectF disc(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20);
    if (m_today) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(design::color(design::Role::calendarToday));
        painter.drawEllipse(disc);
    }
    if (hasFocus()) {
        painter.setPen(QPen(design::color(design::Role::accent), 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel of growth makes the ring 21 px across; with its 1 px pen it reaches 22 px,
        // just filling the cell's fixed height.
        painter.drawEllipse(disc.adjusted(-0.5, -0.5, 0.5, 0.5));
    }
    QFont font(QString::fromLatin1(design::fontFamily));
    font.setPixelSize(11);
    painter.setFont(font);
    // Today is tested first, so its number stays white on the disc even when the day belongs to a
    // neighbouring month.
    if (m_today)
        painter.setPen(Qt::white);
    else if (m_inMonth)
        painter.setPen(design::color(design::Role::text));
    else
        painter.setPen(design::color(design::Role::muted, 0.5));
    painter.drawText(disc, Qt::AlignCenter, text());
}

CalendarMiniMonth::CalendarMiniMonth(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("mini-month"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 0, 0);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("mini-header"));
    m_header->setFixedHeight(28);
    // An ignored width lets the sidebar be narrower than the month title; refresh() elides the
    // text instead.
    m_header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont headerFont = design::font(design::TextRole::titleSmall);
    headerFont.setWeight(QFont::DemiBold);
    m_header->setFont(headerFont);
    header->addWidget(m_header, 1);
    const auto chevron = [this, header](const QString &key, const QString &name,
                                        Qt::ArrowType arrow, int delta) {
        auto *button = new QToolButton(this);
        button->setObjectName(key);
        button->setAccessibleName(name);
        button->setToolTip(name);
        button->setArrowType(arrow);
        button->setAutoRaise(true);
        button->setFixedSize(24, 28);
        connect(button, &QToolButton::clicked, this, [this, delta] { page(delta); });
        header->addWidget(button);
        return button;
    };
    m_previous = chevron(QStringLiteral("mini-previous"), QStringLiteral("Previous month"),
                         Qt::LeftArrow, -1);
    m_next = chevron(QStringLiteral("mini-next"), QStringLiteral("Next month"), Qt::RightArrow, 1);
    layout->addLayout(header);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // The letters are fixed with Monday first, so they match the columns only if monthGridDays
    // starts on a Monday.
    const QStringList letters{"M", "T", "W", "T", "F", "S", "S"};
    for (int i = 0; i < 7; ++i) {
        auto *letter = new QLabel(letters[i], this);
        letter->setAlignment(Qt::AlignCenter);
        letter->setFixedHeight(20);
        QPalette palette = letter->palette();
        palette.setColor(QPalette::WindowText, design::color(design::Role::muted));
        letter->setPalette(palette);
        grid->addWidget(letter, 0, i);
    }
    // Six weeks of seven cells below the letter row: i = 9 lands in row 1 + 9 / 7 = 2, column 9 %
    // 7 = 2. The handler reads day() at click time, so it stays right after the cell is given
    // another date.
    for (int i = 0; i < 42; ++i) {
        auto *day = new CalendarMiniDay(this);
        connect(day, &QAbstractButton::clicked, this, [this, day] {
            if (m_inputs.onPick)
                m_inputs.onPick(day->day());
        });
        grid->addWidget(day, 1 + i / 7, i % 7);
        m_days.append(day);
    }
    layout->addLayout(grid);
    m_shown = localDateTime(m_clock.nowLocal().date().year(), m_clock.nowLocal().date().month(), 1);
    refresh();
}

void CalendarMiniMonth::setInputs(CalendarMiniMonthInputs inputs)
{
    // Compared with the previous anchor, not with m_shown, and before the inputs are overwritten.
    // Someone who paged from March to May stays on May when the same March anchor is set again; a
    // different anchor brings the display back to its own month.
    const bool newMonth = !m_hasInputs || inputs.month != m_inputs.month;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    if (newMonth) {
        const LocalFields f = localFields(m_inputs.month);
        m_shown = localDateTime(f.year, f.month, 1);
    }
    refresh();
}

QString CalendarMiniMonth::headerText() const
{
    const LocalFields f = localFields(m_shown);
    return fullMonthName(f.month) + QLatin1Char(' ') + QString::number(f.year);
}

void CalendarMiniMonth::page(int delta)
{
    const LocalFields f = localFields(m_shown);
    // The month may be 0 (January back) or 13 (December forward), so crossing a year depends on
    // localDateTime carrying it over. Day 1 exists in every month, so the day needs no clamping.
    m_shown = localDateTime(f.year, f.month + delta, 1);
    refresh();
}

void CalendarMiniMonth::refresh()
{
    const QString title = headerText();
    // The width is taken as at least 80 px so that a very narrow label still gets some of the
    // title. The accessible name keeps it in full.
    m_header->setText(
        m_header->fontMetrics().elidedText(title, Qt::ElideRight, std::max(m_header->width(), 80)));
    m_header->setAccessibleName(title);
    const QList<Instant> grid = monthGridDays(m_shown);
    const QDate today = m_clock.nowLocal().date();
    const int month = localFields(m_shown).month;
    const QDate from = m_inputs.rangeStart.date();
    const QDate to = m_inputs.rangeEnd.date();
    for (int i = 0; i < grid.size() && i < m_days.size(); ++i) {
        const QDate date = grid[i].date();
        // The end is exclusive: a range from the 10th to the 17th shades the 10th through the
        // 16th. Without inputs the range dates are only defaults, so they are not consulted.
        const bool inRange = m_hasInputs && date >= from && date < to;
        m_days[i]->setDay(grid[i], date.month() == month, date == today, inRange);
    }
}

} // namespace orvo
