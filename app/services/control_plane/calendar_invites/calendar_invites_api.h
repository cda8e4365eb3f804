/*
 * Declares the implementation of the invitation interface that turns each call into a request
 * through the requester it is given. Resending and approving share one private helper; suggestions
 * and settings use the requester directly.
 */
#pragma once

#include "services/control_plane/calendar_invites/calendar_invites.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// Calendar invitations over a gateway's JSON call.
class CalendarInviteApi final : public CalendarInviteGateway {
public:
    explicit CalendarInviteApi(ControlPlaneRequester request);

    QCoro::Task<QList<CalendarInvitee>> resendCalendarInvite(QString connectionId,
                                                             QString calendarId, QString eventId,
                                                             QString email) override;
    QCoro::Task<QList<CalendarInvitee>> approveCalendarInvitees(QString connectionId,
                                                                QString calendarId, QString eventId,
                                                                QStringList emails) override;
    QCoro::Task<QList<InviteeSuggestion>> calendarInviteeSuggestions(QString query) override;
    QCoro::Task<CalendarInviteSettings> calendarInviteSettings() override;
    QCoro::Task<CalendarInviteSettings> setCalendarInviteBot(QString botId) override;

private:
    // Posts a finished body to the event's invitee action and reads the invitees from the reply.
    // The body must already hold the connection, the calendar and the addresses.
    QCoro::Task<QList<CalendarInvitee>> postInvitees(QString eventId, QString action, Json body);

    ControlPlaneRequester m_request;
};

} // namespace orvo
