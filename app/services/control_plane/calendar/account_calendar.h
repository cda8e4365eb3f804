#pragma once

#include "core/instant.h"
#include "models/calendar_values.h"
#include "services/control_plane/calendar/calendar_connections.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// What a save sends of an event. Start and end are endpoint texts as they go on the wire; the
// optional values are sent only when given.
struct CalendarEventFields {
    QString title;
    QString description;
    QString location;
    QString start;
    QString end;
    bool allDay = false;
    std::optional<QString> timeZone;
    std::optional<EventRecurrence> recurrence;
    std::optional<QList<int>> alerts; // minutes; an empty list is sent too
    std::optional<QList<CalendarInvitee>> invitees;
    std::optional<int> travelMinutes; // 0, 5, 15, 30, 60, 90 or 120
};

// The account's calendar connections, their calendars and their events. Every argument is checked
// before a request and every reply before it is handed back; ids of connections are UUIDs, ids of
// calendars and events opaque texts.
class AccountCalendarGateway {
public:
    virtual ~AccountCalendarGateway() = default;

    // At most 31 days; the server is always asked for pages of 100 whatever `limit` says.
    virtual QCoro::Task<AccountCalendarEventPage>
    listCalendarEvents(QString connectionId, QString calendarId, Instant start, Instant end,
                       std::optional<QString> cursor, int limit) = 0;
    virtual QCoro::Task<AccountCalendarEvent>
    getCalendarEvent(QString connectionId, QString calendarId, QString eventId) = 0;
    // `operationId`: a UUID kept for one set of fields and reused when the same creation is
    // asked for again, so a repeat cannot create a second event. The result carries inviteError.
    virtual QCoro::Task<AccountCalendarEvent> createCalendarEvent(QString connectionId,
                                                                  QString calendarId,
                                                                  QString operationId,
                                                                  CalendarEventFields draft) = 0;
    // `span`: "this" or "future" for a repeating event; `clearRecurrence` sends "recurrence" null
    // when no rule is given. The result carries split and inviteError.
    virtual QCoro::Task<AccountCalendarEvent>
    updateCalendarEvent(QString connectionId, QString calendarId, QString eventId,
                        QString expectedEtag, CalendarEventFields draft,
                        std::optional<QString> span = std::nullopt,
                        bool clearRecurrence = false) = 0;
    // Gives the invitation error message, if the server reported one.
    virtual QCoro::Task<std::optional<QString>>
    deleteCalendarEventReporting(QString connectionId, QString calendarId, QString eventId,
                                 QString expectedEtag,
                                 std::optional<QString> span = std::nullopt) = 0;

    virtual QCoro::Task<AccountCalendarConnections> listCalendarConnections() = 0;
    virtual QCoro::Task<QList<AccountCalendarInfo>> listCalendars(QString connectionId) = 0;
    virtual QCoro::Task<AccountCalendarConnection> addIcsConnection(QString label,
                                                                    QString address) = 0;
    virtual QCoro::Task<AccountCalendarConnection>
    addCalDavConnection(QString label, QString address, QString username, QString password) = 0;
    virtual QCoro::Task<AccountCalendarAuthorization> authorizeGoogle() = 0;
    virtual QCoro::Task<> deleteCalendarConnection(QString connectionId,
                                                   std::int64_t expectedVersion) = 0;
};

} // namespace orvo
