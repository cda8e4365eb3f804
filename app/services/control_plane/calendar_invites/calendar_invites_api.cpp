/*
 * Sends calendar invitations again, approves waiting invitees, suggests addresses and reads or
 * sets the bot that sends invitations. Resending and approving take the same path: inviteeBody
 * checks the ids and starts the body, the method adds its addresses, and postInvitees posts it and
 * reads the invitees from the reply. The other calls go straight to m_request. No state is kept
 * between calls, so each result reflects only the reply just received.
 */
#include "services/control_plane/calendar_invites/calendar_invites_api.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

// Reading uses GET and changing the bot uses PUT on this same path.
const QString kSettings = QStringLiteral("/v1/calendar/settings");

// The body's leading keys; the event id is checked before the connection id.
Json inviteeBody(const QString &eventId, const QString &connectionId, const QString &calendarId)
{
    // Called only for its check; postInvitees calls it again to get the text for the path.
    control_plane::calendarPath(eventId);
    Json body = Json::object();
    body["connection_id"] = json::fromString(control_plane::contactPath(connectionId));
    body["calendar_id"] = json::fromString(calendarId);
    return body;
}

} // namespace

CalendarInviteApi::CalendarInviteApi(ControlPlaneRequester request) : m_request(std::move(request))
{}

// The action is put into the path without any check, so callers must pass a fixed word, as the two
// below do.
QCoro::Task<QList<CalendarInvitee>> CalendarInviteApi::postInvitees(QString eventId, QString action,
                                                                    Json body)
{
    const QString path = QStringLiteral("/v1/calendar/events/") +
                         control_plane::calendarPath(eventId) + QStringLiteral("/invitees/") +
                         action;
    QCoro::Task<Json> posting =
        m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    const Json reply = co_await std::move(posting);
    co_return parseInvitees(json::member(reply, "invitees"));
}

QCoro::Task<QList<CalendarInvitee>> CalendarInviteApi::resendCalendarInvite(QString connectionId,
                                                                            QString calendarId,
                                                                            QString eventId,
                                                                            QString email)
{
    // The body has to be built first, because eventId is moved away in the call that follows.
    Json body = inviteeBody(eventId, connectionId, calendarId);
    body["email"] = json::fromString(email);
    QCoro::Task<QList<CalendarInvitee>> resending =
        postInvitees(std::move(eventId), QStringLiteral("resend"), std::move(body));
    co_return co_await std::move(resending);
}

QCoro::Task<QList<CalendarInvitee>> CalendarInviteApi::approveCalendarInvitees(QString connectionId,
                                                                               QString calendarId,
                                                                               QString eventId,
                                                                               QStringList emails)
{
    // The limits are inclusive: 1 and 50 addresses pass, 0 and 51 are refused before any request.
    // Repeated addresses count each time.
    if (emails.isEmpty() || emails.size() > 50)
        throw ControlPlaneException(QStringLiteral("Choose who to send invitations to."));
    Json body = inviteeBody(eventId, connectionId, calendarId);
    body["emails"] = Json::array();
    for (const QString &email : emails)
        body["emails"].push_back(email.toStdString());
    QCoro::Task<QList<CalendarInvitee>> approving =
        postInvitees(std::move(eventId), QStringLiteral("approve"), std::move(body));
    co_return co_await std::move(approving);
}

QCoro::Task<QList<InviteeSuggestion>> CalendarInviteApi::calendarInviteeSuggestions(QString query)
{
    const QString text = text::trimmed(query);
    // The length is taken after trimming, in UTF-16 units, so 100 characters with spaces around
    // them still pass. Blank or overlong input is normal while typing and therefore gives an empty
    // list instead of an error.
    if (text.isEmpty() || text.size() > 100)
        co_return QList<InviteeSuggestion>();
    QCoro::Task<Json> asking = m_request(
        QStringLiteral("GET"), QStringLiteral("/v1/calendar/invitee-suggestions"), std::nullopt,
        form::QueryPairs{{QStringLiteral("q"), text},
                         {QStringLiteral("limit"), QStringLiteral("8")}});
    const Json reply = co_await std::move(asking);
    co_return parseInviteeSuggestions(json::member(reply, "suggestions"));
}

QCoro::Task<CalendarInviteSettings> CalendarInviteApi::calendarInviteSettings()
{
    QCoro::Task<Json> reading =
        m_request(QStringLiteral("GET"), kSettings, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(reading);
    // The settings are read from the reply itself, not from a member inside it as with invitees
    // and suggestions.
    co_return CalendarInviteSettings::fromJson(reply);
}

QCoro::Task<CalendarInviteSettings> CalendarInviteApi::setCalendarInviteBot(QString botId)
{
    QCoro::Task<Json> setting =
        m_request(QStringLiteral("PUT"), kSettings, Json{{"invite_bot_id", botId.toStdString()}},
                  std::nullopt);
    // The result comes from the server's reply and not from botId, so the caller sees the settings
    // as the server reports them.
    const Json reply = co_await std::move(setting);
    co_return CalendarInviteSettings::fromJson(reply);
}

} // namespace orvo
