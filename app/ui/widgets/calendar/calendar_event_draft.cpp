/*
 * Renders an edited event as one line of text and hashes it with its invitees, folding each field
 * of the draft into the result.
 */
#include "ui/widgets/calendar/calendar_event_draft.h"

#include <QHashFunctions>

namespace orvo {

QString CalendarEventDraft::toString() const
{
    QString text = QStringLiteral("CalendarEventDraft(") + title + QStringLiteral(", ") +
                   start.toIso8601() + QStringLiteral(" \u2013 ") + end.toIso8601();
    if (allDay)
        text += QStringLiteral(", all day");
    return text + QStringLiteral(", ") + sourceKey + QLatin1Char(')');
}

size_t qHash(const CalendarInvitee &invitee, size_t seed)
{
    // Hashing whether a reason is present as well as its text keeps a missing reason apart from an
    // empty one.
    return qHashMulti(seed, invitee.email, invitee.name, invitee.status, invitee.managed,
                      invitee.comment, invitee.reason.value_or(QString()), invitee.reason.has_value());
}

namespace {

size_t hashInstant(const Instant &t)
{
    return qHashMulti(0, qint64(t.micros()), t.isUtc());
}

template <typename T> size_t hashOptional(const std::optional<T> &value)
{
    // The leading 1 marks a value as present, so an empty time zone, for example, is mixed
    // differently from none, which gives 0.
    return value ? qHashMulti(1, *value) : 0;
}

size_t hashList(const QList<int> &list)
{
    return qHashRange(list.begin(), list.end());
}

} // namespace

size_t qHash(const CalendarEventDraft &draft, size_t seed)
{
    // No list means the calendar's default alerts and an empty list means no alerts, so the two
    // are hashed by different routes.
    const size_t alerts = draft.alerts ? qHashMulti(1, hashList(*draft.alerts)) : 0;
    const size_t invitees = qHashRange(draft.invitees.begin(), draft.invitees.end());
    return qHashMulti(seed, hashInstant(draft.start), hashInstant(draft.end), draft.allDay,
                      draft.sourceKey, draft.title, draft.location, draft.notes,
                      hashOptional(draft.recurrence), draft.recurrenceChanged,
                      hashOptional(draft.span), alerts, draft.alertsChanged, invitees,
                      draft.inviteesChanged, hashOptional(draft.timeZone), draft.timeZoneChanged,
                      draft.travelMinutes, draft.travelChanged);
}

} // namespace orvo
