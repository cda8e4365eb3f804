/*
 * Declares the repeat row of an event form and the dialog behind its custom choice. The row is
 * driven by an inputs struct and answers through a callback, without changing its rule itself. The
 * dialog keeps its choices in a plain state struct that can be filled, checked and turned into a
 * rule without any widget. Its answer is a single completion, awaited through result() or
 * showCalendarCustomRepeat().
 */
#pragma once

#include "core/completion.h"
#include "core/instant.h"
#include "models/calendar_values.h"

#include <QCoro/QCoroTask>

#include <QDate>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace orvo {

struct CalendarRepeatMenuInputs {
    // None means the event does not repeat.
    std::optional<EventRecurrence> rule;
    Instant start; // seeds the custom dialog
    bool canEdit = true;
    bool loading = false; // the series rule has not arrived
    // Receives the chosen rule, or none for the menu's "None". It may be left empty.
    std::function<void(std::optional<EventRecurrence>)> onChanged;
};

// The "Repeat" row: "None", the presets and "Custom…".
class CalendarRepeatMenu : public QWidget {
    Q_OBJECT
public:
    explicit CalendarRepeatMenu(QWidget *parent = nullptr);

    void setInputs(CalendarRepeatMenuInputs inputs);
    QMenu *menu() const { return m_menu; }

private:
    void refresh();
    void chooseCustom();
    QCoro::Task<> askCustom(std::optional<EventRecurrence> rule, Instant start);

    CalendarRepeatMenuInputs m_inputs;
    QToolButton *m_button = nullptr;
    QLabel *m_label = nullptr;
    QMenu *m_menu = nullptr;
};

// The state of the custom repeat dialog, and the rule its "OK" builds.
struct CalendarCustomRepeatState {
    // One of "daily", "weekly", "monthly" and "yearly".
    QString frequency = QStringLiteral("weekly");
    // Kept as typed, so it can be empty or wrong while the user edits.
    QString interval = QStringLiteral("1");
    QSet<QString> weekdays;
    // Days 1 to 31, and -1 for the last day of the month.
    QSet<int> monthDays;
    // Separate from yearlyByPosition, so each frequency keeps its own mode when the user switches.
    bool monthlyByPosition = false;
    QSet<int> months;
    bool yearlyByPosition = false;
    // 1 to 5, or -1 for the last such weekday.
    int ordinal = 1;
    QString weekday;
    RecurrenceEnd::Type endType = RecurrenceEnd::Type::never;
    QString count = QStringLiteral("10");
    // Null until initial() sets it.
    QDate until;

    static CalendarCustomRepeatState initial(Instant start, const std::optional<EventRecurrence> &rule);
    // The interval (and, ending after a count, the count) are whole numbers from 1 to 999.
    bool valid() const;
    EventRecurrence result() const;
};

// Adds or removes a value; the last value of a set stays.
template <typename T> void toggleKeepingOne(QSet<T> &set, const T &value)
{
    // Toggling MO in a set of only MO removes it, finds the set empty and puts it back. `value` is
    // read again after the removal, so it must not refer to the set's own element.
    if (set.contains(value)) {
        set.remove(value);
        if (set.isEmpty())
            set.insert(value);
    } else {
        set.insert(value);
    }
}

// Edits a copy of the given rule; the caller's rule is untouched, and the outcome is read from
// result().
class CalendarCustomRepeatSheet : public QDialog {
    Q_OBJECT
public:
    CalendarCustomRepeatSheet(const std::optional<EventRecurrence> &rule, Instant start,
                              QWidget *parent = nullptr);
    ~CalendarCustomRepeatSheet() override;

    const CalendarCustomRepeatState &state() const { return m_state; }
    QCoro::Task<std::optional<EventRecurrence>> result() const { return m_result.wait(); }

public slots:
    void accept() override;
    void reject() override;

private:
    // `set` must point into m_state, as the cells keep the pointer.
    QWidget *buildCells(const QString &keyPrefix, const QList<std::pair<int, QString>> &cells,
                        int columns, int width, QSet<int> *set);
    QCoro::Task<> pickUntil();
    void refresh();

    // The earliest end date that can be picked.
    QDate m_startDate;
    CalendarCustomRepeatState m_state;
    // Completed by accept(), reject() or, failing both, the destructor.
    Completion<std::optional<EventRecurrence>> m_result;
    QComboBox *m_frequency = nullptr;
    QLineEdit *m_interval = nullptr;
    QLabel *m_unit = nullptr;
    QWidget *m_weekRow = nullptr;
    QHash<QString, QToolButton *> m_weekdayCells;
    QWidget *m_monthlyMode = nullptr;
    QPushButton *m_each = nullptr;
    QPushButton *m_onThe = nullptr;
    QWidget *m_monthDayGrid = nullptr;
    // Also holds the "Last day" cell, under -1.
    QHash<int, QToolButton *> m_monthDayCells;
    QWidget *m_monthGrid = nullptr;
    QHash<int, QToolButton *> m_monthCells;
    QCheckBox *m_yearlyPosition = nullptr;
    QWidget *m_positionRow = nullptr;
    QComboBox *m_ordinal = nullptr;
    QComboBox *m_weekday = nullptr;
    QComboBox *m_end = nullptr;
    QWidget *m_countRow = nullptr;
    QLineEdit *m_count = nullptr;
    QPushButton *m_until = nullptr;
    QPushButton *m_ok = nullptr;
};

// Opens the custom repeat dialog; completes with the rule of "OK", or none.
QCoro::Task<std::optional<EventRecurrence>>
showCalendarCustomRepeat(QWidget *parent, std::optional<EventRecurrence> rule, Instant start);

} // namespace orvo
