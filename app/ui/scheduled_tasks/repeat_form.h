#pragma once

#include "services/calendar/calendar_labels.h"
#include "services/control_plane/schedules/schedules.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

// The form state of a repeating task's rule and end, shared by the create and edit dialogs, and
// the one-line wording of a repeat rule.
namespace orvo {

struct WeekdayName {
    const char *code; // "MO"
    const char *full; // "Monday"
};
// Monday first: the order days are sent and shown in.
extern const std::array<WeekdayName, 7> kWeekdays;
QString weekdayFullName(const QString &code);
// The first three letters of the full name; the code itself when it is no weekday.
QString weekdayShortName(const QString &code);

class RepeatFormValue {
public:
    // "never", "daily", "weekdays", "weekly", "days_of_week", "monthly" or "every_n_hours".
    QString choice = QStringLiteral("never");
    QStringList weekdays = {QStringLiteral("MO")}; // a set in insertion order
    int everyWeeks = 1;
    int dayOfMonth = 1;
    int everyHours = 6;
    QString ends = QStringLiteral("never"); // "never", "date" or "runs"
    std::optional<QDate> endsOn;
    std::optional<std::int64_t> maxRuns;

    bool repeats() const { return choice != u"never"; }
    std::optional<std::int64_t> maxRunsValue() const;
    // YYYY-MM-DD when the form ends on a chosen date.
    std::optional<QString> endsOnText() const;
    // None for "never". The days go out Monday first; a weekly rule carries only the first.
    std::optional<ScheduleRepeat> toRepeat() const;
    // The first reason the form cannot be submitted.
    std::optional<QString> problem() const;

    struct Changes {
        std::optional<QString> choice = std::nullopt;
        std::optional<QStringList> weekdays = std::nullopt;
        std::optional<int> everyWeeks = std::nullopt;
        std::optional<int> dayOfMonth = std::nullopt;
        std::optional<int> everyHours = std::nullopt;
        std::optional<QString> ends = std::nullopt;
        std::optional<QDate> endsOn = std::nullopt;
    };
    // Keeps `maxRuns` always and cannot clear `endsOn`.
    RepeatFormValue copyWith(const Changes &changes) const;

    // The edits the controls make.
    RepeatFormValue withChoice(const QString &newChoice) const;
    RepeatFormValue withDayToggled(const QString &code, bool selected) const;
    // The runs field's text: trimmed, a whole decimal number, else absent.
    RepeatFormValue withMaxRunsText(const QString &text) const;

    static RepeatFormValue fromSeries(const ScheduleSeries &series);

    bool operator==(const RepeatFormValue &other) const = default;
};

// The days of `days` that are weekdays, Monday first.
QStringList inWeekOrder(const QStringList &days);

// "Every day at 07:05" and the like; `time` is HH:MM in 24-hour form. A time that is not HH:MM
// throws std::invalid_argument.
QString scheduleRepeatLabel(const CalendarDisplay &display, const ScheduleRepeat &repeat,
                            const QString &time);

} // namespace orvo
