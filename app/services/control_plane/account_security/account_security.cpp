/*
 * Checks the account security replies strictly and sends the requests that produce them. Each
 * client method builds its body, awaits the stored requester and hands the reply to a reader,
 * which returns a complete value or throws FormatError. Ending sessions and changing the password
 * share one private helper because they get the same kind of answer. The client keeps no session,
 * password or code after a call.
 */
#include "services/control_plane/account_security/account_security.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"

#include <QSet>

#include <cmath>

namespace orvo {
namespace {

// The last second of the year 9999.
constexpr double kLatestSessionSecond = 253'402'300'799.0;

[[noreturn]] void refuse(const char *sentence)
{
    throw FormatError(QString::fromUtf8(sentence));
}

// The match is exact and case-sensitive. An unknown kind gives none, which makes the session, and
// with it the whole overview, fail.
std::optional<AccountSessionKind> sessionKind(const Json &value)
{
    if (value == "api")
        return AccountSessionKind::api;
    if (value == "admin")
        return AccountSessionKind::admin;
    if (value == "dashboard")
        return AccountSessionKind::dashboard;
    return std::nullopt;
}

Instant sessionTime(const Json &value)
{
    const auto seconds = json::toDouble(value);
    // The finite test is needed besides the range: NaN compares false with both bounds and would
    // slip past them.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > kLatestSessionSecond)
        refuse("Invalid session time.");
    return Instant::fromMillis(*time::secondsToMillis(*seconds), true);
}

// Four groups of eight lower-case hexadecimal digits joined by hyphens, 35 characters in all.
bool isRecoveryCode(const QString &code)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[0-9a-f]{8}(-[0-9a-f]{8}){3}"));
    return fullMatch(pattern, code);
}

// A bad or repeated entry stops the loop, so the final count alone decides: a repeat in fourth
// place leaves 3 codes and is refused, as is a reply that is no array, which leaves 0.
QStringList recoveryCodes(const Json &value)
{
    QStringList codes;
    if (value.is_array() && value.size() == 10) {
        for (const Json &entry : value) {
            const auto code = json::stringOrNone(entry);
            if (!code || !isRecoveryCode(*code) || codes.contains(*code))
                break;
            codes.append(*code);
        }
    }
    if (codes.size() != 10)
        refuse("Recovery codes could not be read. Generate a new set.");
    return codes;
}

} // namespace

// Tests the 8-4-4-4-12 grouping only; the version and variant digits are not examined.
bool isAccountSessionId(const QString &text)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"));
    return fullMatch(pattern, text);
}

AccountSessionInfo AccountSessionInfo::fromJson(const Json &value)
{
    if (!value.is_object())
        refuse("Invalid session details.");
    const auto id = json::stringOrNone(json::member(value, "id"));
    const auto kind = sessionKind(json::member(value, "kind"));
    const auto clientName = json::stringOrNone(json::member(value, "client_name"));
    const Json &current = json::member(value, "current");
    // The client name's limit is in UTF-16 units. The times are read after this test, so their own
    // sentence appears only when the other fields are good.
    if (!id || !isAccountSessionId(*id) || !kind || !clientName || clientName->isEmpty() ||
        clientName->size() > 120 || !current.is_boolean())
        refuse("Invalid session details.");
    AccountSessionInfo session;
    session.id = *id;
    session.kind = *kind;
    session.clientName = *clientName;
    session.current = current.get<bool>();
    session.createdAt = sessionTime(json::member(value, "created_at"));
    session.expiresAt = sessionTime(json::member(value, "expires_at"));
    return session;
}

SecurityOverview SecurityOverview::fromJson(const Json &reply)
{
    const Json &sessions = json::member(reply, "sessions");
    const auto total = json::toInt64(json::member(reply, "total_sessions"));
    const auto remaining = json::toInt64(json::member(reply, "recovery_codes_remaining"));
    // The total may exceed the list, which is capped at 100: a total of 130 with 100 sessions
    // passes, 99 with 100 does not.
    if (!sessions.is_array() || sessions.size() > 100 || !total ||
        *total < std::int64_t(sessions.size()) || !remaining || *remaining < 0 || *remaining > 10)
        refuse("Invalid account security overview.");
    SecurityOverview overview;
    overview.totalSessions = *total;
    // The range test above, 0 to 10, makes this narrowing lossless.
    overview.recoveryCodesRemaining = int(*remaining);
    for (const Json &entry : sessions)
        overview.sessions.append(AccountSessionInfo::fromJson(entry));
    // The set collapses repeated ids, so a smaller set than list means a duplicate. An empty list
    // fails too, as it has no current session.
    QSet<QString> ids;
    int current = 0;
    for (const AccountSessionInfo &session : overview.sessions) {
        if (session.current)
            ++current;
        ids.insert(session.id);
    }
    if (current != 1 || ids.size() != overview.sessions.size())
        refuse("Invalid current session.");
    return overview;
}

SessionRevocation SessionRevocation::fromJson(const Json &reply)
{
    const Json &revoked = json::member(reply, "revoked");
    const Json &currentRevoked = json::member(reply, "current_session_revoked");
    const Json &resetPending = json::member(reply, "control_reset_pending");
    // Only a literal true confirms the change; false, an absent member or another type is refused.
    if (!revoked.is_boolean() || !revoked.get<bool>() || !currentRevoked.is_boolean() ||
        !resetPending.is_boolean())
        refuse("The session change was not confirmed.");
    return SessionRevocation{currentRevoked.get<bool>(), resetPending.get<bool>()};
}

AccountSecurityClient::AccountSecurityClient(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<SecurityOverview> AccountSecurityClient::load()
{
    QCoro::Task<Json> call = m_request(
        QStringLiteral("GET"), QStringLiteral("/v1/account/security"), std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    co_return SecurityOverview::fromJson(reply);
}

// The id is checked first, so a malformed one never reaches the requester.
QCoro::Task<SessionRevocation> AccountSecurityClient::revokeSession(QString sessionId)
{
    if (!isAccountSessionId(sessionId))
        refuse("Invalid session.");
    Json body = Json::object();
    body["id"] = json::fromString(sessionId);
    QCoro::Task<SessionRevocation> revoking =
        revoke(QStringLiteral("/v1/account/security/revoke-session"), std::move(body));
    co_return co_await std::move(revoking);
}

// Not a coroutine itself: it passes on the task that revoke creates.
QCoro::Task<SessionRevocation> AccountSecurityClient::revokeOthers()
{
    return revoke(QStringLiteral("/v1/account/security/revoke-others"), Json::object());
}

QCoro::Task<SessionRevocation> AccountSecurityClient::changePassword(QString currentPassword,
                                                                     QString newPassword)
{
    Json body = Json::object();
    body["current_password"] = json::fromString(currentPassword);
    body["new_password"] = json::fromString(newPassword);
    return revoke(QStringLiteral("/v1/account/security/password"), std::move(body));
}

// Does not go through revoke, because this reply carries codes and not a revocation.
QCoro::Task<QStringList> AccountSecurityClient::createRecoveryCodes(QString currentPassword)
{
    Json body = Json::object();
    body["current_password"] = json::fromString(currentPassword);
    QCoro::Task<Json> call =
        m_request(QStringLiteral("POST"), QStringLiteral("/v1/account/security/recovery-codes"),
                  std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    co_return recoveryCodes(json::member(reply, "codes"));
}

// Path and body are taken by value so that they live in the coroutine's frame; callers such as
// revokeOthers return the task while their own locals are gone.
QCoro::Task<SessionRevocation> AccountSecurityClient::revoke(QString path, Json body)
{
    QCoro::Task<Json> call = m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    co_return SessionRevocation::fromJson(reply);
}

} // namespace orvo
