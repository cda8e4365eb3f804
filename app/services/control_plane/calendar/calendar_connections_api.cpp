/*
 * Lists, adds and removes calendar connections, lists the calendars of one, and fetches a Google
 * consent link. Arguments with rules are checked before the request goes out; then the reply is
 * awaited, its outer shape is tested, and each record goes through its own parser. Both kinds of
 * addition build their fields with the same validator and post them through addConnection. Any
 * failed check throws, so no partial list or unconfirmed result reaches the caller.
 */
#include "services/control_plane/calendar/calendar_api.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <QSet>

#include <cmath>

namespace orvo {
namespace {

const QString kCalendarConnections = QStringLiteral("/v1/calendar/connections");

// Takes the whole sentence of the error, unlike the record parsers, which supply only a noun.
[[noreturn]] void refuseConnection(const char *sentence)
{
    throw ControlPlaneException(QString::fromUtf8(sentence));
}

// Entries of kinds this client does not know are skipped, so the server may offer new ones; an
// entry that is not an object passes here and fails in its parser.
bool known(const Json &entry, const QStringList &ids)
{
    // Letting it through makes the parser throw, so a malformed entry fails the listing and is not
    // silently skipped.
    if (!entry.is_object())
        return true;
    // Connections name their kind in "provider" and offered providers in "id", so one test serves
    // both lists. A connection without a provider falls back to its own id, matches no kind and is
    // skipped.
    const Json &provider = json::member(entry, "provider");
    const auto kind = json::stringOrNone(provider.is_null() ? json::member(entry, "id") : provider);
    return kind && ids.contains(*kind);
}

// Kept as a pair so that a body carries both values or neither.
struct ConnectionCredentials {
    QString username;
    QString password;
};

// The checked body fields of an addition: "label", "url", and the credentials when given.
Json validatedCalendarConnectionFields(const QString &label, const QString &address,
                                       bool allowQuery,
                                       const std::optional<ConnectionCredentials> &credentials)
{
    // Both texts are trimmed before they are measured, so surrounding spaces do not count. The
    // name's limit is in UTF-8 bytes: 60 letters "é" fill all 120.
    const QString name = text::trimmed(label);
    const QString trimmedAddress = text::trimmed(address);
    const auto url = calendar::httpsUrl(trimmedAddress);
    // Refusing "localhost" spares the user a server-side failure for an obvious typo; it is no
    // protection (other names and addresses reach the same machine), the server decides.
    const bool valid = !name.isEmpty() && text::fitsUtf8Bytes(name, 120) &&
                       text::utf8ByteCount(trimmedAddress) <= 4096 && url && !url->hasFragment() &&
                       (allowQuery || !url->hasQuery()) &&
                       url->host().toLower() != QLatin1String("localhost");
    if (!valid)
        refuseConnection("Use a calendar name and a public HTTPS calendar address.");
    Json fields = Json::object();
    fields["label"] = json::fromString(name);
    // Sends the parsed address in its percent-encoded form, not the text as typed.
    fields["url"] = json::fromString(url->toString(QUrl::FullyEncoded));
    if (credentials) {
        // The credentials are measured and sent untrimmed, since a space may be part of a
        // password; only emptiness and length in bytes are tested.
        if (credentials->username.isEmpty() || !text::fitsUtf8Bytes(credentials->username, 512) ||
            credentials->password.isEmpty() || !text::fitsUtf8Bytes(credentials->password, 4096))
            refuseConnection("Enter a valid calendar username and app-specific password.");
        fields["username"] = json::fromString(credentials->username);
        fields["password"] = json::fromString(credentials->password);
    }
    return fields;
}

AccountCalendarConnection calendarConnectionResponse(const Json &reply, const QString &provider)
{
    AccountCalendarConnection connection =
        AccountCalendarConnection::fromJson(json::member(reply, "connection"));
    // The reply has to describe the kind that was asked for. By now the server has answered, so a
    // refusal here does not mean that nothing was added.
    if (connection.provider != provider)
        refuseConnection("The Orvo server returned a different calendar provider.");
    return connection;
}

// Seconds since the epoch as a UTC instant of whole milliseconds; none for anything else.
std::optional<Instant> calendarTimestamp(const Json &value)
{
    const auto millis = time::secondsToMillis(value);
    return millis ? std::optional(Instant::fromMillis(*millis, true)) : std::nullopt;
}

bool isGoogleSignInLink(const std::optional<QUrl> &url)
{
    // The host has to match as a whole, so a longer name that merely contains it fails. Scheme and
    // user information are already settled by calendar::httpsUrl, through which the caller passes
    // the link.
    return url && url->host().toLower() == QLatin1String("accounts.google.com") &&
           !url->hasFragment();
}

} // namespace

QCoro::Task<AccountCalendarConnections> AccountCalendarApi::listCalendarConnections()
{
    QCoro::Task<Json> listing =
        m_request(QStringLiteral("GET"), kCalendarConnections, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(listing);
    const Json &connections = json::member(reply, "connections");
    const Json &providers = json::member(reply, "providers");
    // The limits count entries as sent, before unknown kinds are skipped: eleven entries fail even
    // if only two of them are known.
    if (!connections.is_array() || connections.size() > 10 || !providers.is_array() ||
        providers.size() > 10)
        refuseConnection("The Orvo server returned an invalid calendar connection list.");

    // These kinds must also be accepted by the matching fromJson. A kind added only here would
    // reach the parser, be rejected there and fail the whole listing.
    static const QStringList connectionKinds = {QStringLiteral("google"), QStringLiteral("caldav"),
                                                QStringLiteral("ics"), QStringLiteral("mac")};
    static const QStringList providerKinds = {QStringLiteral("google"), QStringLiteral("caldav"),
                                              QStringLiteral("ics")};
    AccountCalendarConnections result;
    for (const Json &entry : connections) {
        if (known(entry, connectionKinds))
            result.connections.append(AccountCalendarConnection::fromJson(entry));
    }
    QSet<QString> providerIds;
    for (const Json &entry : providers) {
        if (!known(entry, providerKinds))
            continue;
        result.providers.append(AccountCalendarProvider::fromJson(entry));
        providerIds.insert(result.providers.last().id);
    }
    // A set drops repeats, so the sizes differ when an id occurs twice: "google", "google", "ics"
    // give three providers but two ids.
    if (providerIds.size() != result.providers.size())
        refuseConnection("The Orvo server returned duplicate calendar providers.");
    co_return result;
}

QCoro::Task<QList<AccountCalendarInfo>> AccountCalendarApi::listCalendars(QString connectionId)
{
    const QString path = kCalendarConnections + QLatin1Char('/') +
                         control_plane::contactPath(connectionId) + QStringLiteral("/calendars");
    QCoro::Task<Json> listing = m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(listing);
    const Json &entries = json::member(reply, "calendars");
    // An empty array is fine and gives an empty list; a missing key is not an array and is
    // refused.
    if (!entries.is_array() || entries.size() > 200)
        refuseConnection("The Orvo server returned an invalid calendar list.");
    QList<AccountCalendarInfo> calendars;
    QSet<QString> ids;
    for (const Json &entry : entries) {
        calendars.append(AccountCalendarInfo::fromJson(entry));
        ids.insert(calendars.last().id);
    }
    // Ids are compared exactly as sent, so two that differ only in case count as different
    // calendars.
    if (ids.size() != calendars.size())
        refuseConnection("The Orvo server returned duplicate calendars.");
    co_return calendars;
}

QCoro::Task<AccountCalendarConnection> AccountCalendarApi::addIcsConnection(QString label,
                                                                            QString address)
{
    // A subscription address may carry a query (often its access key).
    Json fields = validatedCalendarConnectionFields(label, address, true, std::nullopt);
    QCoro::Task<AccountCalendarConnection> adding =
        addConnection(QStringLiteral("ics"), std::move(fields));
    co_return co_await std::move(adding);
}

QCoro::Task<AccountCalendarConnection> AccountCalendarApi::addCalDavConnection(QString label,
                                                                               QString address,
                                                                               QString username,
                                                                               QString password)
{
    const ConnectionCredentials credentials{std::move(username), std::move(password)};
    // A query is refused here, unlike for a subscription. Validation throws before addConnection
    // is reached, so bad input sends no request.
    Json fields = validatedCalendarConnectionFields(label, address, false, credentials);
    QCoro::Task<AccountCalendarConnection> adding =
        addConnection(QStringLiteral("caldav"), std::move(fields));
    co_return co_await std::move(adding);
}

QCoro::Task<AccountCalendarConnection> AccountCalendarApi::addConnection(QString provider,
                                                                         Json fields)
{
    Json body = {{"provider", provider.toStdString()}};
    // `fields` must not hold a "provider" key, because this copy would overwrite the one set
    // above; the validator never adds one.
    for (const auto &[key, value] : fields.items())
        body[key] = value;
    QCoro::Task<Json> adding =
        m_request(QStringLiteral("POST"), kCalendarConnections, std::move(body), std::nullopt);
    const Json reply = co_await std::move(adding);
    // `provider` lives in the coroutine's frame, so it is still there to compare after the wait.
    co_return calendarConnectionResponse(reply, provider);
}

QCoro::Task<AccountCalendarAuthorization> AccountCalendarApi::authorizeGoogle()
{
    QCoro::Task<Json> authorizing =
        m_request(QStringLiteral("POST"), QStringLiteral("/v1/calendar/google/authorize"),
                  Json::object(), std::nullopt);
    const Json reply = co_await std::move(authorizing);
    const auto link = json::stringOrNone(json::member(reply, "authorization_url"));
    // A missing link and one that httpsUrl refuses both become none, and fail in the same check
    // below.
    const std::optional<QUrl> url = link ? calendar::httpsUrl(*link) : std::nullopt;
    const auto seconds = json::toDouble(json::member(reply, "expires_at"));
    const auto expiresAt = calendarTimestamp(json::member(reply, "expires_at"));
    // The link is tested for presence here, which is what allows it to be dereferenced at the end.
    // The expiry must be a finite number and must also convert to an instant.
    if (!isGoogleSignInLink(url) || !seconds || !std::isfinite(*seconds) || !expiresAt)
        refuseConnection("The Orvo server returned an unsafe Google authorization link.");
    // The clock is read after the reply has arrived, so time spent waiting counts. A link that
    // expires at this very instant is already refused.
    if (!expiresAt->isAfter(m_clock.now()))
        refuseConnection("The Google authorization link has expired.");
    co_return AccountCalendarAuthorization{*url};
}

QCoro::Task<> AccountCalendarApi::deleteCalendarConnection(QString connectionId,
                                                           std::int64_t expectedVersion)
{
    // Parsed connections have a version of at least 1, so a lower one cannot come from a listing;
    // it is refused before any request.
    if (expectedVersion < 1)
        refuseConnection("This calendar version is invalid.");
    const QString path =
        kCalendarConnections + QLatin1Char('/') + control_plane::contactPath(connectionId);
    QCoro::Task<Json> deleting = m_request(
        QStringLiteral("DELETE"), path, Json{{"expected_version", expectedVersion}}, std::nullopt);
    const Json reply = co_await std::move(deleting);
    // Only a literal true confirms the removal; a missing key, false or the text "true" all end in
    // the refusal.
    if (json::member(reply, "deleted") != Json(true))
        refuseConnection("The Orvo server did not confirm removing this calendar.");
}

} // namespace orvo
