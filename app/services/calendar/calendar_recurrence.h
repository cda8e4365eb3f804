#pragma once

#include "core/instant.h"
#include "models/calendar_values.h"

#include <QList>
#include <QString>

#include <optional>

// The texts the event editor shows for a repeat rule. The client never expands a rule: the
// service sends every occurrence as an event of its own.
namespace orvo {

// The repeat menu's presets in menu order: editable rules with no lists, no position, no end.
struct RecurrencePreset {
    QString label;
    EventRecurrence rule;
};
const QList<RecurrencePreset> &recurrencePresets();

// "Every day", "Every week", "Every 2 weeks", "Every month" or "Every year" when the rule is
// that preset; none otherwise.
std::optional<QString> presetLabel(const EventRecurrence &rule);
// "Every 2 weeks on Mon, Wed, 10 times"; "Custom (set in another app)" for a read-only rule.
// An "until" date reads "Jun 30" for the locales "en_US" and "en", "30 Jun" for any other.
QString recurrenceSummary(const EventRecurrence &rule, const QString &localeName);
// The repeat menu's text: "None" without a rule, else the preset or the summary.
QString repeatLabel(const std::optional<EventRecurrence> &rule, const QString &localeName);
// "MO" to "SU" for the local date of `t`.
QString weekdayCode(Instant t);

} // namespace orvo
