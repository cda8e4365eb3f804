/*
 * Draws the controls for a repeat rule and shows just the rows that fit the chosen pattern and
 * end. An edit travels one way: a control's signal derives a new RepeatFormValue from the current
 * inputs and report() emits it, without storing it. The owner's answer comes back through
 * setInputs, where sync() writes the value into the controls with their signals held back, so that
 * showing a value isn't mistaken for an edit. All controls are built once and afterwards merely
 * filled, shown or hidden.
 */
#include "ui/scheduled_tasks/repeat_fields.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/scheduled_tasks/scheduled_task_texts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

struct Choice {
    const char *value;
    const char *text;
};

// The values are the pattern strings that the form value stores and compares; the order here is
// the order in the list.
constexpr std::array<Choice, 7> kRepeatChoices = {{{"never", "Never"},
                                                   {"daily", "Every day"},
                                                   {"weekdays", "Every weekday"},
                                                   {"weekly", "Weekly on\u2026"},
                                                   {"days_of_week", "On chosen days"},
                                                   {"monthly", "Monthly on day\u2026"},
                                                   {"every_n_hours", "Every N hours"}}};
constexpr std::array<Choice, 3> kEndChoices = {
    {{"never", "Never"}, {"date", "On date"}, {"runs", "After N runs"}}};
constexpr std::array<int, 7> kHourSteps = {1, 2, 3, 4, 6, 8, 12};

// Gives the row a vertical layout with the caption above the combo. Callers may add more widgets
// below through row->layout(), as the month and end rows do.
QComboBox *labelledCombo(QWidget *row, const QString &key, const QString &label)
{
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *caption = new QLabel(label, row);
    design::applyTextStyle(caption, design::TextRole::fieldLabel);
    layout->addWidget(caption);
    auto *combo = new QComboBox(row);
    combo->setObjectName(key);
    combo->setAccessibleName(label);
    caption->setBuddy(combo);
    layout->addWidget(combo);
    return combo;
}

// Selects by stored data, not by row number, because rows shift when "Never" is left out. findData
// gives -1 for a value without an entry, and the combo then keeps its current row.
void selectData(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

RepeatFields::RepeatFields(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("repeat-fields"));
    buildControls();
}

void RepeatFields::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *choiceRow = new QWidget(this);
    m_choice = labelledCombo(choiceRow, QStringLiteral("repeat-choice"), QStringLiteral("Repeat"));
    // The list is still empty here; sync() fills it with signals blocked. An index of -1 means no
    // current row, which is no choice to report.
    connect(m_choice, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        // withChoice can change the weekdays along with the pattern, so this edit does not go
        // through a plain copyWith.
        report(m_inputs.value.withChoice(m_choice->itemData(index).toString()));
    });
    layout->addWidget(choiceRow);

    m_days = new QWidget(this);
    m_days->setObjectName(QStringLiteral("repeat-days"));
    m_days->setAccessibleName(QStringLiteral("Days of the week"));
    auto *daysLayout = new QHBoxLayout(m_days);
    daysLayout->setContentsMargins(0, 0, 0, 0);
    daysLayout->setSpacing(6);
    // Chip i stands for kWeekdays[i]; sync() relies on the same index to check the chips.
    for (int i = 0; i < int(kWeekdays.size()); ++i) {
        const QString code = QString::fromLatin1(kWeekdays[i].code);
        auto *chip = new QToolButton(m_days);
        chip->setObjectName(QStringLiteral("repeat-day-") + code);
        chip->setText(weekdayShortName(code));
        chip->setAccessibleName(weekdayFullName(code));
        chip->setCheckable(true);
        chip->setFocusPolicy(Qt::StrongFocus);
        chip->setStyleSheet(QStringLiteral("QToolButton:checked { color: %1; background: %2; "
                                           "border: 1px solid %1; border-radius: 6px; }")
                                .arg(design::cssColor(design::Role::accent),
                                     design::cssColor(design::Role::accent, 0.12)));
        // `clicked` comes from the user alone, whereas `toggled` would also fire for the
        // setChecked calls in sync(). The click has already flipped the chip, and the next
        // setInputs sets it to what the owner keeps. In weekly mode a click on the chosen day
        // unchecks it but reports the same day, so that sync checks it again.
        connect(chip, &QToolButton::clicked, this, [this, code](bool checked) {
            report(m_inputs.value.withDayToggled(code, checked));
        });
        daysLayout->addWidget(chip);
        m_dayChips[i] = chip;
    }
    daysLayout->addStretch(1);
    layout->addWidget(m_days);

    m_weeksRow = new QWidget(this);
    m_everyWeeks =
        labelledCombo(m_weeksRow, QStringLiteral("repeat-every-weeks"), QStringLiteral("Every"));
    for (int n = 1; n <= 4; ++n)
        m_everyWeeks->addItem(n == 1 ? QStringLiteral("1 week") : QStringLiteral("%1 weeks").arg(n),
                              n);
    // Connected after the entries are added: the first addItem on an empty combo makes row 0
    // current and would otherwise report an edit nobody made. The day, hour and end lists below
    // follow the same order.
    connect(m_everyWeeks, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            report(m_inputs.value.copyWith({.everyWeeks = m_everyWeeks->itemData(index).toInt()}));
    });
    layout->addWidget(m_weeksRow);

    m_monthRow = new QWidget(this);
    m_dayOfMonth = labelledCombo(m_monthRow, QStringLiteral("repeat-day-of-month"),
                                 QStringLiteral("Day of the month"));
    for (int d = 1; d <= 31; ++d)
        m_dayOfMonth->addItem(QString::number(d), d);
    m_shortMonthNote = new QLabel(QStringLiteral("Last day in shorter months"), m_monthRow);
    m_shortMonthNote->setObjectName(QStringLiteral("repeat-short-month-note"));
    design::applyTextStyle(m_shortMonthNote, design::TextRole::calmRowSubtitle);
    m_monthRow->layout()->addWidget(m_shortMonthNote);
    connect(m_dayOfMonth, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            report(m_inputs.value.copyWith({.dayOfMonth = m_dayOfMonth->itemData(index).toInt()}));
    });
    layout->addWidget(m_monthRow);

    m_hoursRow = new QWidget(this);
    m_everyHours =
        labelledCombo(m_hoursRow, QStringLiteral("repeat-every-hours"), QStringLiteral("Every"));
    for (int n : kHourSteps)
        m_everyHours->addItem(n == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(n),
                              n);
    connect(m_everyHours, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            report(m_inputs.value.copyWith({.everyHours = m_everyHours->itemData(index).toInt()}));
    });
    layout->addWidget(m_hoursRow);

    m_endsRow = new QWidget(this);
    m_ends = labelledCombo(m_endsRow, QStringLiteral("repeat-ends"), QStringLiteral("Ends"));
    for (const Choice &end : kEndChoices)
        m_ends->addItem(QString::fromUtf8(end.text), QString::fromLatin1(end.value));
    connect(m_ends, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            report(m_inputs.value.copyWith({.ends = m_ends->itemData(index).toString()}));
    });
    m_endDate = new QPushButton(m_endsRow);
    m_endDate->setObjectName(QStringLiteral("repeat-end-date"));
    m_endDate->setIcon(design::icon(u"calendar_today", design::color(design::Role::muted), 18));
    design::setVariant(m_endDate, design::Variant::outlinedButton);
    // The button picks no date itself: it asks the owner, who hands the chosen one back through
    // setInputs. This path bypasses report(), hence its own test of `enabled`.
    connect(m_endDate, &QPushButton::clicked, this, [this] {
        if (m_inputs.enabled)
            emit pickEndDate();
    });
    m_endsRow->layout()->addWidget(m_endDate);
    layout->addWidget(m_endsRow);

    m_runsRow = new QWidget(this);
    auto *runsLayout = new QVBoxLayout(m_runsRow);
    runsLayout->setContentsMargins(0, 0, 0, 0);
    runsLayout->setSpacing(4);
    auto *runsLabel = new QLabel(QStringLiteral("Number of runs"), m_runsRow);
    design::applyTextStyle(runsLabel, design::TextRole::fieldLabel);
    runsLayout->addWidget(runsLabel);
    m_maxRuns = new QLineEdit(m_runsRow);
    m_maxRuns->setObjectName(QStringLiteral("repeat-max-runs"));
    m_maxRuns->setAccessibleName(QStringLiteral("Number of runs"));
    m_maxRuns->setInputMethodHints(Qt::ImhDigitsOnly);
    runsLabel->setBuddy(m_maxRuns);
    // `textEdited` is not emitted for setText, so filling the field from setInputs reports
    // nothing.
    connect(m_maxRuns, &QLineEdit::textEdited, this,
            [this](const QString &text) { report(m_inputs.value.withMaxRunsText(text)); });
    runsLayout->addWidget(m_maxRuns);
    layout->addWidget(m_runsRow);
}

void RepeatFields::setInputs(const RepeatFieldsInputs &inputs)
{
    // Must be worked out before m_inputs is overwritten, since it describes the previous state.
    // m_hasInputs makes the first call count as "not shown", so a value that already ends after
    // some runs fills the field.
    const bool runsWasShown =
        m_hasInputs && m_inputs.value.repeats() && m_inputs.value.ends == u"runs";
    m_inputs = inputs;
    m_hasInputs = true;
    sync();
    const bool runsShown = m_inputs.value.repeats() && m_inputs.value.ends == u"runs";
    // The field takes its text when it appears and keeps what the user types afterwards.
    if (runsShown && !runsWasShown) {
        // Writing the text on every update would disturb typing: "12x" parses to no number, comes
        // back as an empty maxRuns and would wipe the field.
        m_maxRuns->setText(m_inputs.value.maxRuns ? QString::number(*m_inputs.value.maxRuns)
                                                  : QString());
    }
}

// Brings every control in line with m_inputs, apart from the text of the runs field, which
// setInputs handles. Each combo is silenced while its row is set; m_syncing is a second guard that
// makes report() drop whatever still arrives.
void RepeatFields::sync()
{
    m_syncing = true;
    const RepeatFormValue &value = m_inputs.value;
    const bool enabled = m_inputs.enabled;

    m_choice->blockSignals(true);
    // Refilled only when "Never" comes or goes, so an open list stays open across updates.
    const int wanted = int(kRepeatChoices.size()) - (m_inputs.allowNever ? 0 : 1);
    // The count tells which list is in place: 7 rows with "Never", 6 without. A new combo has 0
    // rows and matches neither, so the first call fills it.
    if (m_choice->count() != wanted) {
        m_choice->clear();
        for (const Choice &choice : kRepeatChoices) {
            if (!m_inputs.allowNever && QLatin1String(choice.value) == u"never")
                continue;
            m_choice->addItem(QString::fromUtf8(choice.text), QString::fromLatin1(choice.value));
        }
    }
    // A refill leaves row 0 current, so the choice has to be selected again afterwards, still with
    // signals blocked.
    selectData(m_choice, value.choice);
    m_choice->blockSignals(false);
    m_choice->setEnabled(enabled);

    const bool weekly = value.choice == u"weekly";
    const bool days = weekly || value.choice == u"days_of_week";
    m_days->setVisible(days);
    for (int i = 0; i < int(kWeekdays.size()); ++i) {
        QToolButton *chip = m_dayChips[i];
        chip->setChecked(value.weekdays.contains(QLatin1String(kWeekdays[i].code)));
        chip->setEnabled(enabled);
        chip->setAccessibleDescription(chip->isChecked() ? QStringLiteral("Selected") : QString());
    }
    m_weeksRow->setVisible(weekly);
    m_everyWeeks->blockSignals(true);
    selectData(m_everyWeeks, value.everyWeeks);
    m_everyWeeks->blockSignals(false);
    m_everyWeeks->setEnabled(enabled);

    m_monthRow->setVisible(value.choice == u"monthly");
    m_dayOfMonth->blockSignals(true);
    selectData(m_dayOfMonth, value.dayOfMonth);
    m_dayOfMonth->blockSignals(false);
    m_dayOfMonth->setEnabled(enabled);
    // Day 29 is the first that some month lacks. The note sits inside the month row and stays out
    // of sight with it, so the pattern needs no test here.
    m_shortMonthNote->setVisible(value.dayOfMonth >= 29);

    m_hoursRow->setVisible(value.choice == u"every_n_hours");
    m_everyHours->blockSignals(true);
    selectData(m_everyHours, value.everyHours);
    m_everyHours->blockSignals(false);
    m_everyHours->setEnabled(enabled);

    m_endsRow->setVisible(value.repeats());
    m_ends->blockSignals(true);
    selectData(m_ends, value.ends);
    m_ends->blockSignals(false);
    m_ends->setEnabled(enabled);
    // The button is a child of the ends row and disappears with it when nothing repeats. The runs
    // row below is a sibling, so it has to test repeats() itself.
    m_endDate->setVisible(value.ends == u"date");
    m_endDate->setText(value.endsOn ? scheduled_tasks::mediumDate(*value.endsOn)
                                    : QStringLiteral("Choose the end date"));
    // Keeps the spoken name equal to the visible text, so a screen reader announces the chosen
    // date.
    m_endDate->setAccessibleName(m_endDate->text());
    m_endDate->setEnabled(enabled);
    m_runsRow->setVisible(value.repeats() && value.ends == u"runs");
    m_maxRuns->setEnabled(enabled);
    m_syncing = false;
}

// The single way out for edits of the rule. m_inputs stays as it was until the owner calls
// setInputs, so two edits without an answer in between would both start from the same old value.
void RepeatFields::report(const RepeatFormValue &value)
{
    if (m_syncing || !m_inputs.enabled)
        return;
    emit changed(value);
}

} // namespace orvo
