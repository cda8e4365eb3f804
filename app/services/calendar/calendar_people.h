#pragma once

#include "models/calendar_values.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the event editor does with typed invitees, the messages that explain why invitations are
// blocked, and the labels of alert offsets. The records and their readers are in
// models/calendar_values.h.
namespace orvo {

// The pieces of typed text between ",", ";" and line feeds, trimmed, empty ones dropped.
QStringList splitInviteeList(const QString &text);
// "Jane Doe <jane@example.com>", "\"Jane\" <jane@example.com>" or a bare address: a new invitee
// waiting to be invited, or none when the address does not read. A name with invisible
// characters or over 200 characters is dropped.
std::optional<CalendarInvitee> parseInvitee(const QString &piece);
// Every piece parsed, in order; none when there is no piece or any piece does not read.
std::optional<QList<CalendarInvitee>> parseInviteeList(const QString &text);
// The sentence for a reason code of an event or the invitation settings; none for none.
std::optional<QString> inviteBlockMessage(const std::optional<QString> &code);
// "90 minutes before", "2 weeks before", "30 minutes after", "At time of event"; for all-day
// events -540 is "On the day at 9 AM" and 900 "1 day before at 9 AM".
QString alertLabel(int minutes, bool allDay);
// "1 calendar", "0 calendars".
QString pluralCount(qint64 count, const QString &word);

} // namespace orvo
