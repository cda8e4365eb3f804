#pragma once

#include "models/calendar_values.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

namespace orvo {

// Invitations to the account's events: sending one again, approving invitees that wait for the
// owner, suggestions while typing, and which bot sends them.
class CalendarInviteGateway {
public:
    virtual ~CalendarInviteGateway() = default;

    // Both give the event's invitees as they now stand.
    virtual QCoro::Task<QList<CalendarInvitee>> resendCalendarInvite(QString connectionId,
                                                                     QString calendarId,
                                                                     QString eventId,
                                                                     QString email) = 0;
    // 1 to 50 addresses, sent as given.
    virtual QCoro::Task<QList<CalendarInvitee>> approveCalendarInvitees(QString connectionId,
                                                                        QString calendarId,
                                                                        QString eventId,
                                                                        QStringList emails) = 0;
    // At most 10; empty without a request for a blank query or one over 100 characters.
    virtual QCoro::Task<QList<InviteeSuggestion>> calendarInviteeSuggestions(QString query) = 0;
    virtual QCoro::Task<CalendarInviteSettings> calendarInviteSettings() = 0;
    virtual QCoro::Task<CalendarInviteSettings> setCalendarInviteBot(QString botId) = 0;
};

} // namespace orvo
