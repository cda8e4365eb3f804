/*
 * Shows the row where an event's repeat rule is picked, and the dialog that builds a rule by hand.
 * A menu choice goes out through the onChanged callback, and the row keeps its old label until
 * setInputs() brings the new rule back. The custom choice runs as a coroutine: the row awaits the
 * dialog, whose completion carries either a rule or none. Inside the dialog the editing handlers
 * write to one state struct and then call refresh(), which sets the controls from that state.
 * Numbers stay as typed text until they are checked or the rule is built.
 */
#include "ui/widgets/calendar/calendar_repeat_menu.h"

#include "services/calendar/calendar_recurrence.h"
#include "ui/design/controls.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_alerts.h"
#include "ui/widgets/calendar/calendar_moment_picker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// Also the left margin of the count row, which has no caption, so that its field lines up under
// the captioned ones.
constexpr int kRepeatCaptionWidth = 80;
constexpr int kRepeatContentWidth = 300;
constexpr int kRepeatNumberWidth = 48;
constexpr int kRepeatCellHeight = 28;

// Monday first, in the same order as repeatWeekdayNames(): the two lists are read with one shared
// index. This is also the order in which result() writes the weekdays of a weekly rule.
const QStringList &repeatWeekdayOrder()
{
    static const QStringList codes = {QStringLiteral("MO"), QStringLiteral("TU"),
                                      QStringLiteral("WE"), QStringLiteral("TH"),
                                      QStringLiteral("FR"), QStringLiteral("SA"),
                                      QStringLiteral("SU")};
    return codes;
}

const QStringList &repeatWeekdayNames()
{
    static const QStringList names = {QStringLiteral("Monday"),   QStringLiteral("Tuesday"),
                                      QStringLiteral("Wednesday"), QStringLiteral("Thursday"),
                                      QStringLiteral("Friday"),   QStringLiteral("Saturday"),
                                      QStringLiteral("Sunday")};
    return names;
}

// Accepts 1 to 999 in plain ASCII digits with blanks around them: " 12 " gives 12 and "007" gives
// 7, while "0", "-3", "1.5" and "1000" give none.
std::optional<int> repeatWholeNumber(const QString &text)
{
    const QString t = text.trimmed();
    // The empty test has to stand by itself, because all_of is true for an empty range. With at
    // most three digits, toInt() below can neither fail nor overflow.
    if (t.isEmpty() || t.size() > 3 ||
        !std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int value = t.toInt();
    if (value < 1 || value > 999)
        return std::nullopt;
    return value;
}

// Gives repeatLabel() a language and country name even when the default locale is "C" or has no
// name.
QString repeatLocaleName()
{
    const QString name = QLocale().name();
    return name.isEmpty() || name == QLatin1String("C") ? QStringLiteral("en_US") : name;
}

// The %2 marker occurs twice; arg() fills both places, so a checked cell's border takes the colour
// of its background.
QString repeatCellStyle()
{
    return QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 6px; }"
                          "QToolButton:checked { background: %2; color: %3; border-color: %2; }")
        .arg(design::cssColor(design::Role::outline), design::cssColor(design::Role::accent),
             design::cssColor(design::Role::onAccent));
}

// A checkable button flips itself on a click, before the handler runs. The check mark is therefore
// only provisional, and the refresh() after each toggle sets it again from the state.
QToolButton *repeatToggleCell(const QString &key, const QString &text, const QString &spoken, int width,
                        QWidget *parent)
{
    auto *cell = new QToolButton(parent);
    cell->setObjectName(key);
    cell->setText(text);
    cell->setAccessibleName(spoken);
    cell->setCheckable(true);
    cell->setFixedSize(width, kRepeatCellHeight);
    cell->setStyleSheet(repeatCellStyle());
    return cell;
}

QLabel *repeatCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFixedWidth(kRepeatCaptionWidth);
    design::applyTextStyle(label, design::TextRole::bodyMedium);
    return label;
}

// The QVariant of an entry is what the handlers store in the state and what refresh() searches for
// with findData(), so both sides must use the same value and type.
QComboBox *repeatDropDown(const QString &key, const QString &name,
                    const QList<std::pair<QString, QVariant>> &entries, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(key);
    box->setAccessibleName(name);
    for (const auto &[text, value] : entries)
        box->addItem(text, value);
    return box;
}

} // namespace

CalendarRepeatMenu::CalendarRepeatMenu(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_menu = new QMenu(this);
    m_menu->setStyleSheet(calendarMenuStyle());
    auto *row = new QWidget(this);
    m_button = addCalendarMenuRow(layout, row, QStringLiteral("Repeat"),
                                  QStringLiteral("calendar-repeat"), &m_label, m_menu);
    // Reads m_inputs when an action fires, not when the menu is built, so a choice goes to the
    // callback of the latest setInputs(). Without a callback the choice is dropped.
    const auto choose = [this](std::optional<EventRecurrence> rule) {
        if (m_inputs.onChanged)
            m_inputs.onChanged(std::move(rule));
    };
    connect(m_menu->addAction(QStringLiteral("None")), &QAction::triggered, this,
            [choose] { choose(std::nullopt); });
    for (const RecurrencePreset &preset : recurrencePresets()) {
        // Copied so that the lambda owns its rule; `preset` is a reference that ends with the loop
        // pass.
        const EventRecurrence rule = preset.rule;
        connect(m_menu->addAction(preset.label), &QAction::triggered, this,
                [choose, rule] { choose(rule); });
    }
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Custom\u2026")), &QAction::triggered, this,
            &CalendarRepeatMenu::chooseCustom);
    // Must come after the row is built, since refresh() uses m_label and m_button without a null
    // check.
    refresh();
}

void CalendarRepeatMenu::setInputs(CalendarRepeatMenuInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

// While the series rule is loading, m_inputs.rule does not yet tell how the event repeats, so a
// neutral "Repeats" stands in for the label and the button stays disabled even if editing is
// allowed.
void CalendarRepeatMenu::refresh()
{
    setCalendarRowText(m_label, m_inputs.loading ? QStringLiteral("Repeats")
                                                 : repeatLabel(m_inputs.rule, repeatLocaleName()));
    m_button->setAccessibleDescription(m_label->accessibleName());
    m_button->setEnabled(m_inputs.canEdit && !m_inputs.loading);
}

// A rule that is not marked editable is not handed to the dialog, which then starts from defaults
// based on the event's start. The event's own rule stays as it is unless the user presses OK.
void CalendarRepeatMenu::chooseCustom()
{
    std::optional<EventRecurrence> rule = m_inputs.rule;
    if (rule && !rule->editable)
        rule.reset();
    home_tasks::detach(askCustom(rule, m_inputs.start), "asking for a custom repeat rule");
}

// Takes its arguments by value because they must outlive the caller, which goes on at the first
// suspension.
QCoro::Task<> CalendarRepeatMenu::askCustom(std::optional<EventRecurrence> rule, Instant start)
{
    // The row can be destroyed while the dialog is open, so after the wait the members are reached
    // only through this guarded pointer.
    QPointer<CalendarRepeatMenu> self(this);
    auto asking = showCalendarCustomRepeat(this, std::move(rule), start);
    const std::optional<EventRecurrence> chosen = co_await asking;
    // A cancelled dialog yields none and is ignored here, so cancelling cannot be taken for the
    // menu's "None", which does call onChanged with an empty rule. The callback is read after the
    // wait and so belongs to the current inputs.
    if (self && chosen && self->m_inputs.onChanged)
        self->m_inputs.onChanged(chosen);
}

// Fills every field, including those that the current frequency does not use, so that switching
// the frequency or the end type in the dialog finds a sensible choice waiting. Dates are taken in
// local time.
CalendarCustomRepeatState
CalendarCustomRepeatState::initial(Instant start, const std::optional<EventRecurrence> &rule)
{
    const QDate date = start.toLocal().date();
    CalendarCustomRepeatState s;
    const QString startDay = weekdayCode(start.toLocal());
    s.frequency = rule ? rule->frequency : QStringLiteral("weekly");
    s.interval = rule ? QString::number(rule->interval) : QStringLiteral("1");
    if (rule) {
        s.weekdays = QSet<QString>(rule->weekdays.begin(), rule->weekdays.end());
        s.monthDays = QSet<int>(rule->monthDays.begin(), rule->monthDays.end());
        s.months = QSet<int>(rule->months.begin(), rule->months.end());
    }
    // These three fallbacks make sure that no set starts empty. toggleKeepingOne() then keeps it
    // that way, so a weekly, monthly or yearly rule has at least one value to write.
    if (s.weekdays.isEmpty())
        s.weekdays = {startDay};
    if (s.monthDays.isEmpty())
        s.monthDays = {date.day()};
    if (s.months.isEmpty())
        s.months = {date.month()};
    // A rule has one position, but the state has a flag for each of the two frequencies that can
    // use it; only the one matching the rule's frequency is switched on.
    const bool positioned = rule && rule->position.has_value();
    s.monthlyByPosition = positioned && s.frequency == QLatin1String("monthly");
    s.yearlyByPosition = positioned && s.frequency == QLatin1String("yearly");
    // Without a position in the rule, the start's own place in its month is proposed. Day 17 gives
    // (17 - 1) / 7 + 1 = 3, the third such weekday, and day 28 gives 4. Days 29 to 31 give -1,
    // "last", because a fifth weekday does not occur in each month.
    s.ordinal = positioned ? rule->position->ordinal
                           : (date.day() <= 28 ? (date.day() - 1) / 7 + 1 : -1);
    s.weekday = positioned ? rule->position->weekday : startDay;
    s.endType = rule ? rule->ends.type : RecurrenceEnd::Type::never;
    s.count = rule && rule->ends.type == RecurrenceEnd::Type::after
                  ? QString::number(rule->ends.count)
                  : QStringLiteral("10");
    // addMonths() stops at the end of a shorter month: a start on January 31 proposes the last day
    // of February.
    s.until = rule && rule->ends.type == RecurrenceEnd::Type::on ? rule->ends.date
                                                                  : date.addMonths(1);
    // An end date from the rule may lie before this start. It is raised to the start, which is
    // also the earliest day that pickUntil() offers.
    if (s.until < date)
        s.until = date;
    return s;
}

// The count is checked only when the repeat ends after a count, so unusable text left in the
// hidden count field does not block OK.
bool CalendarCustomRepeatState::valid() const
{
    if (!repeatWholeNumber(interval))
        return false;
    return endType != RecurrenceEnd::Type::after || repeatWholeNumber(count).has_value();
}

// Writes only what the chosen frequency and end type use; choices made under another frequency
// stay in the state and do not reach the rule. A daily rule thus carries just its interval and
// end.
EventRecurrence CalendarCustomRepeatState::result() const
{
    EventRecurrence rule;
    rule.frequency = frequency;
    rule.editable = true;
    // The fallback of 1 matters only when this is called on a state that is not valid(); accept()
    // checks that first.
    rule.interval = repeatWholeNumber(interval).value_or(1);
    if (frequency == QLatin1String("weekly")) {
        // A QSet has no stable order, so the codes are collected by walking the fixed week order:
        // a set of FR and MO gives MO, FR.
        for (const QString &code : repeatWeekdayOrder()) {
            if (weekdays.contains(code))
                rule.weekdays.append(code);
        }
    }
    if (frequency == QLatin1String("monthly") && !monthlyByPosition) {
        QList<int> days(monthDays.begin(), monthDays.end());
        // Sorts upwards but puts -1, the last day, at the end: 15, -1 and 3 become 3, 15, -1.
        // Comparing -1 with itself must give false, as std::sort requires of its ordering.
        std::sort(days.begin(), days.end(), [](int a, int b) {
            if (a == -1 || b == -1)
                return b == -1 && a != -1;
            return a < b;
        });
        rule.monthDays = days;
    }
    // A monthly rule has either month days or a position, never both. A yearly rule has its months
    // in any case, and the position on top if the box is ticked.
    if ((frequency == QLatin1String("monthly") && monthlyByPosition) ||
        (frequency == QLatin1String("yearly") && yearlyByPosition))
        rule.position = RecurrencePosition{ordinal, weekday};
    if (frequency == QLatin1String("yearly")) {
        QList<int> list(months.begin(), months.end());
        std::sort(list.begin(), list.end());
        rule.months = list;
    }
    rule.ends.type = endType;
    if (endType == RecurrenceEnd::Type::after)
        rule.ends.count = repeatWholeNumber(count).value_or(1);
    if (endType == RecurrenceEnd::Type::on)
        rule.ends.date = until;
    return rule;
}

// Builds the controls for all frequencies and end types once; from then on refresh() merely shows
// and hides them. The state is filled before the body runs, so the text fields can start from it.
CalendarCustomRepeatSheet::CalendarCustomRepeatSheet(const std::optional<EventRecurrence> &rule,
                                                     Instant start, QWidget *parent)
    : QDialog(parent), m_startDate(start.toLocal().date()),
      m_state(CalendarCustomRepeatState::initial(start, rule))
{
    setObjectName(QStringLiteral("calendar-repeat-sheet"));
    setWindowTitle(QStringLiteral("Custom repeat"));
    setAccessibleName(windowTitle());
    design::setVariant(this, design::Variant::dialog);
    auto *outer = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    outer->addWidget(title);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setFixedWidth(kRepeatContentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Adds a row to the column and returns its layout, so that the caller can append the field
    // after the caption.
    const auto line = [&](QWidget *first) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        if (first)
            row->addWidget(first);
        column->addLayout(row);
        return row;
    };

    m_frequency = repeatDropDown(QStringLiteral("calendar-repeat-frequency"), QStringLiteral("Frequency"),
                           {{QStringLiteral("Daily"), QStringLiteral("daily")},
                            {QStringLiteral("Weekly"), QStringLiteral("weekly")},
                            {QStringLiteral("Monthly"), QStringLiteral("monthly")},
                            {QStringLiteral("Yearly"), QStringLiteral("yearly")}},
                           content);
    line(repeatCaption(QStringLiteral("Frequency:"), content))->addWidget(m_frequency, 1);
    // `activated` fires for a user's choice but not for setCurrentIndex(). With
    // `currentIndexChanged`, the calls in refresh() would set off this handler again.
    connect(m_frequency, &QComboBox::activated, this, [this] {
        m_state.frequency = m_frequency->currentData().toString();
        refresh();
    });

    m_interval = new QLineEdit(m_state.interval, content);
    m_interval->setObjectName(QStringLiteral("calendar-repeat-interval"));
    m_interval->setAccessibleName(QStringLiteral("Every"));
    m_interval->setInputMethodHints(Qt::ImhDigitsOnly);
    m_interval->setFixedWidth(kRepeatNumberWidth);
    m_unit = new QLabel(content);
    auto *every = line(repeatCaption(QStringLiteral("Every"), content));
    every->addWidget(m_interval);
    every->addWidget(m_unit, 1);
    // `textEdited` reports typing only. The raw text is stored even when it is no valid number,
    // and refresh() does not write it back, so the cursor stays put and a half-typed value just
    // disables OK.
    connect(m_interval, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.interval = text;
        refresh();
    });

    m_weekRow = new QWidget(content);
    auto *week = new QHBoxLayout(m_weekRow);
    week->setContentsMargins(0, 0, 0, 0);
    week->setSpacing(4);
    // Sunday first, as the cells read.
    for (int i : {6, 0, 1, 2, 3, 4, 5}) {
        // The lists start on Monday, so index 6 is Sunday.
        const QString code = repeatWeekdayOrder()[i];
        // One letter does not tell Tuesday from Thursday or Saturday from Sunday, so the full
        // weekday name is given as the accessible name.
        QToolButton *cell = repeatToggleCell(QStringLiteral("calendar-repeat-day-") + code,
                                       code.left(1), repeatWeekdayNames()[i], 32, m_weekRow);
        connect(cell, &QToolButton::clicked, this, [this, code] {
            toggleKeepingOne(m_state.weekdays, code);
            refresh();
        });
        m_weekdayCells.insert(code, cell);
        week->addWidget(cell);
    }
    week->addStretch(1);
    column->addWidget(m_weekRow);

    m_monthlyMode = new QWidget(content);
    m_monthlyMode->setObjectName(QStringLiteral("calendar-repeat-monthly-mode"));
    m_monthlyMode->setAccessibleName(QStringLiteral("Monthly by"));
    auto *mode = new QHBoxLayout(m_monthlyMode);
    mode->setContentsMargins(0, 0, 0, 0);
    mode->setSpacing(0);
    m_each = new QPushButton(QStringLiteral("Each"), m_monthlyMode);
    m_each->setObjectName(QStringLiteral("calendar-repeat-monthly-each"));
    m_onThe = new QPushButton(QStringLiteral("On the"), m_monthlyMode);
    m_onThe->setObjectName(QStringLiteral("calendar-repeat-monthly-position"));
    // The two segments are not in a button group. refresh() makes them exclusive by checking one
    // and unchecking the other from monthlyByPosition, which also restores the check mark when the
    // active segment is clicked again.
    for (QPushButton *segment : {m_each, m_onThe}) {
        segment->setCheckable(true);
        design::setVariant(segment, design::Variant::outlinedButton);
        mode->addWidget(segment, 1);
    }
    connect(m_each, &QPushButton::clicked, this, [this] {
        m_state.monthlyByPosition = false;
        refresh();
    });
    connect(m_onThe, &QPushButton::clicked, this, [this] {
        m_state.monthlyByPosition = true;
        refresh();
    });
    column->addWidget(m_monthlyMode);

    QList<std::pair<int, QString>> days;
    for (int d = 1; d <= 31; ++d)
        days.append({d, QString::number(d)});
    // The grid's handlers keep this pointer into m_state. It stays valid because m_state is a
    // member of the sheet, and the handlers are disconnected when the sheet is destroyed.
    m_monthDayGrid =
        buildCells(QStringLiteral("calendar-repeat-monthday-"), days, 7, 32, &m_state.monthDays);
    {
        QToolButton *last = repeatToggleCell(QStringLiteral("calendar-repeat-monthday-last"),
                                       QStringLiteral("Last day"), QStringLiteral("Last day"), 70,
                                       m_monthDayGrid);
        // With seven columns, day 31 has index 30 and sits in row 4, column 2, so this cell starts
        // right after it at column 3 and spans three columns. The cast relies on buildCells()
        // giving its widget a QGridLayout.
        static_cast<QGridLayout *>(m_monthDayGrid->layout())->addWidget(last, 4, 3, 1, 3);
        connect(last, &QToolButton::clicked, this, [this] {
            toggleKeepingOne(m_state.monthDays, -1);
            refresh();
        });
        // Registered under -1, the same value that the state holds for the last day, so refresh()
        // treats it like a numbered cell.
        m_monthDayCells.insert(-1, last);
    }
    column->addWidget(m_monthDayGrid);

    QList<std::pair<int, QString>> months;
    // The names come from the C locale and are therefore English, like the other fixed texts of
    // the sheet.
    for (int m = 1; m <= 12; ++m)
        months.append({m, QLocale::c().monthName(m, QLocale::ShortFormat)});
    m_monthGrid =
        buildCells(QStringLiteral("calendar-repeat-month-"), months, 4, 60, &m_state.months);
    column->addWidget(m_monthGrid);
    m_yearlyPosition = new QCheckBox(QStringLiteral("On the"), content);
    m_yearlyPosition->setObjectName(QStringLiteral("calendar-repeat-yearly-position"));
    // Only adds or drops the position; the chosen months apply either way.
    connect(m_yearlyPosition, &QCheckBox::clicked, this, [this](bool checked) {
        m_state.yearlyByPosition = checked;
        refresh();
    });
    column->addWidget(m_yearlyPosition);

    m_positionRow = new QWidget(content);
    auto *position = new QHBoxLayout(m_positionRow);
    position->setContentsMargins(0, 0, 0, 0);
    // The -1 for "last" matches the value that initial() proposes for days 29 to 31.
    m_ordinal = repeatDropDown(QStringLiteral("calendar-repeat-ordinal"), QStringLiteral("Which"),
                         {{QStringLiteral("first"), 1},
                          {QStringLiteral("second"), 2},
                          {QStringLiteral("third"), 3},
                          {QStringLiteral("fourth"), 4},
                          {QStringLiteral("fifth"), 5},
                          {QStringLiteral("last"), -1}},
                         m_positionRow);
    QList<std::pair<QString, QVariant>> weekdayEntries;
    for (int i = 0; i < 7; ++i)
        weekdayEntries.append({repeatWeekdayNames()[i], repeatWeekdayOrder()[i]});
    m_weekday = repeatDropDown(QStringLiteral("calendar-repeat-weekday"), QStringLiteral("Weekday"),
                         weekdayEntries, m_positionRow);
    position->addWidget(m_ordinal, 1);
    position->addWidget(m_weekday, 1);
    connect(m_ordinal, &QComboBox::activated, this, [this] {
        m_state.ordinal = m_ordinal->currentData().toInt();
        refresh();
    });
    connect(m_weekday, &QComboBox::activated, this, [this] {
        m_state.weekday = m_weekday->currentData().toString();
        refresh();
    });
    column->addWidget(m_positionRow);

    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    // The enum values are stored as int, and refresh() must cast in the same way for findData() to
    // match. The handler below casts back.
    m_end = repeatDropDown(QStringLiteral("calendar-repeat-end"), QStringLiteral("End repeat"),
                     {{QStringLiteral("Never"), int(RecurrenceEnd::Type::never)},
                      {QStringLiteral("After"), int(RecurrenceEnd::Type::after)},
                      {QStringLiteral("On date"), int(RecurrenceEnd::Type::on)}},
                     content);
    line(repeatCaption(QStringLiteral("End repeat:"), content))->addWidget(m_end, 1);
    connect(m_end, &QComboBox::activated, this, [this] {
        m_state.endType = RecurrenceEnd::Type(m_end->currentData().toInt());
        refresh();
    });
    m_countRow = new QWidget(content);
    auto *countLine = new QHBoxLayout(m_countRow);
    countLine->setContentsMargins(kRepeatCaptionWidth, 0, 0, 0);
    m_count = new QLineEdit(m_state.count, m_countRow);
    m_count->setObjectName(QStringLiteral("calendar-repeat-count"));
    m_count->setAccessibleName(QStringLiteral("Times"));
    m_count->setInputMethodHints(Qt::ImhDigitsOnly);
    m_count->setFixedWidth(kRepeatNumberWidth);
    countLine->addWidget(m_count);
    countLine->addWidget(new QLabel(QStringLiteral("times"), m_countRow), 1);
    connect(m_count, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.count = text;
        refresh();
    });
    column->addWidget(m_countRow);
    m_until = new QPushButton(content);
    m_until->setObjectName(QStringLiteral("calendar-repeat-until"));
    design::setVariant(m_until, design::Variant::outlinedButton);
    // pickUntil() is a coroutine and a slot cannot await it, so it is handed to detach() with a
    // text that says what it was doing.
    connect(m_until, &QPushButton::clicked, this,
            [this] { home_tasks::detach(pickUntil(), "picking the end of a repeat"); });
    column->addWidget(m_until);
    column->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("calendar-repeat-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("calendar-repeat-ok"));
    // Enter triggers this button. refresh() disables it while a needed number is not valid.
    m_ok->setDefault(true);
    design::setVariant(m_ok, design::Variant::filledButton);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(m_ok);
    outer->addLayout(buttons);
    // Has to be the last step: refresh() uses the controls created above without null checks.
    refresh();
}

// Covers a sheet that is deleted without being accepted or rejected, for instance along with its
// parent; whoever awaits result() would otherwise wait forever. After accept() this is a second
// completion, so the code relies on the first one standing.
CalendarCustomRepeatSheet::~CalendarCustomRepeatSheet()
{
    m_result.complete(std::nullopt);
}

// Makes a grid of toggle cells tied to one set of the state. Cell i goes to row i / columns and
// column i % columns: with four columns, June has index 5 and lands in row 1, column 1.
QWidget *CalendarCustomRepeatSheet::buildCells(const QString &keyPrefix,
                                               const QList<std::pair<int, QString>> &cells,
                                               int columns, int width, QSet<int> *set)
{
    auto *grid = new QWidget(this);
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The set's address decides which map refresh() will find the cells in. Anything other than
    // the months set is filed under month days, so a third kind of grid would need its own case
    // here.
    QHash<int, QToolButton *> &index = set == &m_state.months ? m_monthCells : m_monthDayCells;
    for (int i = 0; i < int(cells.size()); ++i) {
        const auto &[value, text] = cells[i];
        QToolButton *cell =
            repeatToggleCell(keyPrefix + QString::number(value), text, text, width, grid);
        layout->addWidget(cell, i / columns, i % columns);
        // The lambda needs its own int, because `value` refers into `cells`, which may be gone by
        // the time of a click.
        const int v = value;
        connect(cell, &QToolButton::clicked, this, [this, set, v] {
            toggleKeepingOne(*set, v);
            refresh();
        });
        index.insert(value, cell);
    }
    return grid;
}

// The single place where the state is shown. It may run after any change because its setters do
// not emit the signals the handlers listen to: activated, clicked and textEdited come from the
// user. The number fields are left alone.
void CalendarCustomRepeatSheet::refresh()
{
    const QString &f = m_state.frequency;
    const bool weekly = f == QLatin1String("weekly");
    const bool monthly = f == QLatin1String("monthly");
    const bool yearly = f == QLatin1String("yearly");
    // findData() gives -1 for a value that is not in the list, which leaves the box without a
    // selection while the state keeps the value.
    m_frequency->setCurrentIndex(m_frequency->findData(f));
    m_unit->setText(f == QLatin1String("daily") ? QStringLiteral("day(s)")
                    : weekly                    ? QStringLiteral("week(s)")
                    : monthly                   ? QStringLiteral("month(s)")
                                                : QStringLiteral("year(s)"));
    m_weekRow->setVisible(weekly);
    // Checks are set even while the row is hidden, so it is already right when the frequency
    // brings it back.
    for (auto it = m_weekdayCells.begin(); it != m_weekdayCells.end(); ++it)
        it.value()->setChecked(m_state.weekdays.contains(it.key()));
    m_monthlyMode->setVisible(monthly);
    m_each->setChecked(!m_state.monthlyByPosition);
    m_onThe->setChecked(m_state.monthlyByPosition);
    m_monthDayGrid->setVisible(monthly && !m_state.monthlyByPosition);
    for (auto it = m_monthDayCells.begin(); it != m_monthDayCells.end(); ++it)
        it.value()->setChecked(m_state.monthDays.contains(it.key()));
    m_monthGrid->setVisible(yearly);
    for (auto it = m_monthCells.begin(); it != m_monthCells.end(); ++it)
        it.value()->setChecked(m_state.months.contains(it.key()));
    m_yearlyPosition->setVisible(yearly);
    m_yearlyPosition->setChecked(m_state.yearlyByPosition);
    // One row serves both the monthly and the yearly mode, so ordinal and weekday carry over when
    // the user switches between them.
    m_positionRow->setVisible((monthly && m_state.monthlyByPosition) ||
                              (yearly && m_state.yearlyByPosition));
    m_ordinal->setCurrentIndex(m_ordinal->findData(m_state.ordinal));
    m_weekday->setCurrentIndex(m_weekday->findData(m_state.weekday));
    m_end->setCurrentIndex(m_end->findData(int(m_state.endType)));
    m_countRow->setVisible(m_state.endType == RecurrenceEnd::Type::after);
    m_until->setVisible(m_state.endType == RecurrenceEnd::Type::on);
    m_until->setText(QLocale().toString(m_state.until, QStringLiteral("ddd, MMM d")));
    // Built from the button's text, so it has to follow setText().
    m_until->setAccessibleName(QStringLiteral("End date ") + m_until->text());
    m_ok->setEnabled(m_state.valid());
}

QCoro::Task<> CalendarCustomRepeatSheet::pickUntil()
{
    QPointer<CalendarCustomRepeatSheet> self(this);
    // The proposed day must not lie before the earliest one that the picker is given.
    const QDate initial = m_state.until < m_startDate ? m_startDate : m_state.until;
    auto asking = showCalendarDatePicker(this, initial, m_startDate, QDate(2100, 1, 1),
                                         QString::fromUtf8("End repeat"));
    const std::optional<QDate> picked = co_await asking;
    // While the picker was open, the sheet may have been destroyed or closed. A closed sheet can
    // exist a little longer, hidden, with its result already sent, so a late date is dropped. A
    // cancelled picker keeps the old date.
    if (!self || !picked || !self->isVisible())
        co_return;
    self->m_state.until = *picked;
    self->refresh();
}

// Checks again because accept() is a public slot and can be called without the OK button, whose
// disabled state would not stop it.
void CalendarCustomRepeatSheet::accept()
{
    if (!m_state.valid())
        return;
    // Must come before QDialog::accept(), which closes the sheet and, with WA_DeleteOnClose, leads
    // to its deletion; the destructor would then be first and report none.
    m_result.complete(m_state.result());
    QDialog::accept();
}

// QDialog also comes here for Escape and for closing the window, so these count as a cancel and
// complete with none.
void CalendarCustomRepeatSheet::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

QCoro::Task<std::optional<EventRecurrence>>
showCalendarCustomRepeat(QWidget *parent, std::optional<EventRecurrence> rule, Instant start)
{
    // The parent owns the sheet, and WA_DeleteOnClose frees it earlier, once it closes. open()
    // returns at once instead of running a nested event loop, so the answer has to come through
    // the awaited result.
    auto *sheet = new CalendarCustomRepeatSheet(rule, start, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    // The task is kept in a local variable, and the sheet is not used after the wait, since it may
    // be deleted by then.
    auto waiting = sheet->result();
    co_return co_await waiting;
}

} // namespace orvo
