/*
 * Declares one class that carries calendar calls as coroutines over the requester it is given. A
 * connection call sends a method, a path and sometimes a JSON body, awaits the reply and turns it
 * into a value, throwing when a rule fails. The two ways to add a connection differ in their
 * checks and then share one private step. Running calls use the object's members, so it must stay
 * alive until their tasks finish.
 */
#pragma once

#include "services/control_plane/calendar/account_calendar.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

class Clock;

// Calendar connections, calendars and events over a gateway's JSON call; the clock tells whether
// a Google link has expired. Events are in calendar_events_api.cpp, connections in
// calendar_connections_api.cpp.
class AccountCalendarApi final : public AccountCalendarGateway {
public:
    AccountCalendarApi(ControlPlaneRequester request, Clock &clock);

    QCoro::Task<AccountCalendarEventPage>
    listCalendarEvents(QString connectionId, QString calendarId, Instant start, Instant end,
                       std::optional<QString> cursor, int limit) override;
    QCoro::Task<AccountCalendarEvent> getCalendarEvent(QString connectionId, QString calendarId,
                                                       QString eventId) override;
    QCoro::Task<AccountCalendarEvent> createCalendarEvent(QString connectionId, QString calendarId,
                                                          QString operationId,
                                                          CalendarEventFields draft) override;
    QCoro::Task<AccountCalendarEvent>
    updateCalendarEvent(QString connectionId, QString calendarId, QString eventId,
                        QString expectedEtag, CalendarEventFields draft,
                        std::optional<QString> span = std::nullopt,
                        bool clearRecurrence = false) override;
    QCoro::Task<std::optional<QString>>
    deleteCalendarEventReporting(QString connectionId, QString calendarId, QString eventId,
                                 QString expectedEtag,
                                 std::optional<QString> span = std::nullopt) override;

    QCoro::Task<AccountCalendarConnections> listCalendarConnections() override;
    // Text is taken by value so that it lives in the coroutine's frame; a reference could dangle
    // once the call is suspended.
    QCoro::Task<QList<AccountCalendarInfo>> listCalendars(QString connectionId) override;
    QCoro::Task<AccountCalendarConnection> addIcsConnection(QString label,
                                                            QString address) override;
    QCoro::Task<AccountCalendarConnection> addCalDavConnection(QString label, QString address,
                                                               QString username,
                                                               QString password) override;
    // Gives only the link; no connection is part of the result.
    QCoro::Task<AccountCalendarAuthorization> authorizeGoogle() override;
    // `expectedVersion` counts from 1, as in AccountCalendarConnection; a lower value is refused
    // before anything is sent.
    QCoro::Task<> deleteCalendarConnection(QString connectionId,
                                           std::int64_t expectedVersion) override;

private:
    // POSTs a checked addition with "provider" first and checks the provider of the reply.
    QCoro::Task<AccountCalendarConnection> addConnection(QString provider, Json fields);

    ControlPlaneRequester m_request;
    // Held by reference and read after the reply has arrived, so the clock must outlive this
    // object and its running calls.
    Clock &m_clock;
};

} // namespace orvo
