#pragma once

#include "core/instant.h"
#include "services/calendar/calendar_labels.h"
#include "services/control_plane/schedules/schedules.h"
#include "ui/design/palette.h"

#include <QDate>
#include <QString>

#include <optional>

// The texts of the scheduled tasks page and its dialogs that follow from a record alone.
namespace orvo::scheduled_tasks {

inline constexpr qsizetype kPromptMaxBytes = 8192;
inline constexpr int kPromptMaxCharacters = 8192;
inline constexpr std::int64_t kMinLeadSeconds = 60;
inline constexpr std::int64_t kMaxLeadSeconds = 2'592'000; // 30 days

// "Tue, Dec 16 · 07:05" of a local time.
QString dateLabel(const CalendarDisplay &display, Instant localTime);
// "Tue, Dec 16".
QString mediumDate(QDate date);

// The change a bot proposes for a series, as phrases joined by "; " ("a change" when none).
QString describePendingSeriesChange(const CalendarDisplay &display, const ScheduleSeries &series);

// Of the trimmed prompt: "Enter a task description." or the too-long sentence.
std::optional<QString> promptProblem(const QString &trimmedPrompt);

// The dates the end-date picker offers for a series starting on `startDay`.
struct EndDateRange {
    QDate first;
    QDate initial;
    QDate last;
};
EndDateRange seriesEndDateRange(QDate today, QDate startDay, std::optional<QDate> currentEnd);

// "CET (UTC+01:00)" of a local time's zone; "Local time" stands for a zone without a name.
QString timeZoneLabel(Instant localTime);

// The label of a one-off task's status badge, and whether it uses the accent.
QString statusLabel(const ScheduledTask &task);
// The series state chip.
struct ChipLook {
    QString label;
    design::Role color;
};
ChipLook seriesStateChip(const ScheduleSeries &series);
QString seriesOrigin(const ScheduleSeries &series);
// "Every day at 07:05 (pinned: Europe/Berlin) · Next: Tue, Dec 16 · 07:05".
QString seriesScheduleLine(const CalendarDisplay &display, const ScheduleSeries &series);
// A prompt in curly quotes, as the confirmations name it.
QString quoted(const QString &text);

} // namespace orvo::scheduled_tasks
