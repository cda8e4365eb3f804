/*
 * Decides which sentence a user sees when a control-plane call fails. For a refused JSON call, the
 * body is parsed strictly for an error code, the operation path selects a table, and the table
 * gives the sentence, with a generic HTTP sentence as the fallback. Full storage is tested before
 * that and may show the server's own words. Downloads, certificate loading and transport failures
 * have their own mappings to the same exception type. The functions share constant tables and keep
 * no changing state.
 */
#include "services/control_plane/gateway/control_plane_errors.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <algorithm>
#include <iterator>

namespace orvo {
namespace {

// Both strings are UTF-8 literals, which routeSentence relies on when it compares and decodes
// them.
struct CodeSentence {
    const char *code;
    const char *sentence;
};

// Codes are unique within a table but not across tables: "not_found" here speaks of an invitee or
// event, and "invalid_time_zone" is worded differently for repeating tasks. That is why the path
// has to pick the table before the code is looked up.
constexpr CodeSentence kCalendarTable[] = {
    {"calendar_pending", "This repeating event is still syncing. Try again in a moment."},
    {"mac_app_update_required", "Update Orvo on your Mac to change this event there."},
    {"calendar_split_incomplete", "The change was only partly saved. Check the calendar."},
    {"unsupported_recurring_edit",
     "This repeating event can't be changed that way here. Change it in the app that made it."},
    {"calendar_result_limit",
     "That repeat rule creates too many events. Shorten it or add an end."},
    {"invalid_recurrence", "That repeat rule isn't valid."},
    {"recurrence_needs_future", "A new repeat rule applies to this and following events."},
    {"span_required", "Choose whether to change this event or the following."},
    {"calendar_operation_uncertain",
     "The calendar didn't confirm the change. Refresh to check it."},
    {"not_organizer", "Only the meeting organizer can change this. Ask the organizer."},
    {"invalid_alerts", "That alert isn't available for this event."},
    {"invalid_travel_time", "Choose a travel time from the menu."},
    {"invalid_time_zone", "Choose a time zone from the list."},
    {"alert_unsupported", "Google Calendar doesn't support this alert."},
    {"too_many_invitees", "An event can have at most 50 invitees."},
    {"invalid_invitee", "Check the invitee's email address."},
    {"invitees_need_future", "Who is invited applies to this and following events."},
    {"invites_unavailable", "Invitations need a bot email address, and sending email turned on."},
    {"invite_rate_limited", "Too many new invitees at once. Try again later."},
    {"invalid_invite_bot", "Choose one of your bots with an email address."},
    {"not_found", "Orvo couldn't find that invitee or event."},
    {"calendar_read_only", "This calendar is read-only."},
    {"tool_not_allowed", "That isn't allowed from here."},
    {"recipient_ambiguous", "More than one contact matches. Use the full email address."},
    {"recipient_not_found", "Orvo couldn't find that contact."},
};

constexpr CodeSentence kScheduleSeriesTable[] = {
    {"schedule_too_frequent", "That's too often: a bot can run at most 48 repeating tasks a day."},
    {"repeat_limit_reached", "A bot can have at most 10 repeating tasks."},
    {"version_conflict", "This task changed. Check it and try again."},
    {"approval_pending", "Your bot is waiting for your answer about this task in the chat."},
    {"series_closed", "This repeating task has ended or was cancelled."},
    {"repeating_disabled", "Repeating tasks are turned off on this server."},
    {"invalid_repeat", "That repeat isn't valid."},
    {"invalid_dates", "Check the end date."},
    {"invalid_time", "Choose a time."},
    {"invalid_prompt", "Check the task description: it is empty or too long."},
    {"invalid_time_zone", "That time zone isn't valid. Choose another one."},
    {"invalid_request", "The server couldn't use that change. Check the task and try again."},
    {"scheduling_unavailable",
     "Scheduling isn't available on this server right now. Try again later."},
};

constexpr CodeSentence kSystemTable[] = {
    {"system_unavailable", "The bot's system is unavailable right now. Try again in a moment."},
};

// A pointer pair hides the array length, so tables of different sizes fit one return type. The
// pointers refer to constants of static lifetime and stay valid after tableFor returns.
struct CodeTable {
    const CodeSentence *begin;
    const CodeSentence *end;
};

template <std::size_t N> constexpr CodeTable tableOf(const CodeSentence (&entries)[N])
{
    return CodeTable{std::begin(entries), std::end(entries)};
}

// The table of an operation path: plain prefix, substring and suffix tests, first match wins.
std::optional<CodeTable> tableFor(const QString &path)
{
    // A plain prefix test, so "/v1/calendars" would match as well. Being first, it also wins for a
    // calendar path that contains "/schedule-series".
    if (path.startsWith(QLatin1String("/v1/calendar")))
        return tableOf(kCalendarTable);
    if (path.contains(QLatin1String("/schedule-series")))
        return tableOf(kScheduleSeriesTable);
    // These are suffix tests, so the path must arrive without a query string or trailing slash to
    // match.
    if (path.endsWith(QLatin1String("/system")) || path.endsWith(QLatin1String("/system/reset")))
        return tableOf(kSystemTable);
    return std::nullopt;
}

// "error" of a strict UTF-8 JSON object body, or none.
std::optional<Json> errorObject(const QByteArray &body)
{
    const auto decoded = reply::decodeStrictJson(body);
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    const Json &error = json::member(*decoded, "error");
    if (!error.is_object())
        return std::nullopt;
    // Returned as a copy, because `error` refers into `decoded`, which ends with this function.
    return error;
}

// Code point below 32, or 127: the control characters of server error messages.
bool hasMessageControl(const QString &text)
{
    // Testing single UTF-16 units is enough, since surrogates lie far above this range. Tabs and
    // line breaks count as control characters, so a message of several lines is rejected.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

// Cuts without splitting a surrogate pair. For "a", a pair and "b" with `count` 2, `units` goes 0,
// 1, 3 and the result is "a" plus the whole pair. A lone surrogate counts as one point, and a
// shorter text comes back whole.
QString firstCodePoints(const QString &text, qsizetype count)
{
    qsizetype units = 0;
    for (qsizetype points = 0; points < count && units < text.size(); ++points) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                          text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

} // namespace

// Rethrowing is how the type behind an exception_ptr is examined. `failure` must not be null, as
// rethrowing a null pointer is undefined.
QString failureMessage(const std::exception_ptr &failure, const QString &fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.message();
    } catch (...) {
        return fallback;
    }
}

// Has the same non-null precondition as failureMessage; any other exception type answers false.
bool isCalendarConflictFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.isCalendarConflict();
    } catch (...) {
        return false;
    }
}

std::optional<QString> serverErrorCode(const QByteArray &body)
{
    static const QRegularExpression codePattern = anchored(QStringLiteral("[a-z0-9_]+"));
    const auto error = errorObject(body);
    if (!error)
        return std::nullopt;
    const auto code = json::stringOrNone(json::member(*error, "code"));
    // A code that is too long or has other characters, such as capitals, is dropped whole and not
    // shortened, so it cannot match a table entry by accident.
    if (!code || code->size() > 80 || !fullMatch(codePattern, *code))
        return std::nullopt;
    return code;
}

std::optional<QString> serverErrorMessage(const QByteArray &body)
{
    const auto error = errorObject(body);
    if (!error)
        return std::nullopt;
    const auto message = json::stringOrNone(json::member(*error, "message"));
    if (!message)
        return std::nullopt;
    // Trimming comes before the checks, so a trailing line break does not disqualify an otherwise
    // good message.
    const QString trimmed = text::trimmed(*message);
    if (trimmed.isEmpty() || text::codePointCount(trimmed) > 300 || hasMessageControl(trimmed))
        return std::nullopt;
    return trimmed;
}

std::optional<ControlPlaneException> storageFullException(int status, const QByteArray &body)
{
    // Both the status and the code must match; a body without a usable code compares unequal and
    // ends here too.
    if (status != 507 || serverErrorCode(body) != QStringLiteral("storage_full"))
        return std::nullopt;
    QString message;
    if (const auto error = errorObject(body)) {
        if (const auto text = json::stringOrNone(json::member(*error, "message")))
            message = text::trimmed(*text);
    }
    // The whole message is tested before it is cut, so a control character beyond the 300th code
    // point still discards it.
    if (hasMessageControl(message))
        message.clear();
    // Unlike serverErrorMessage, which refuses a long message, this keeps its beginning: 450 code
    // points become the first 300. A message that was missing, blank or discarded is empty by now
    // and gets the HTTP 507 sentence.
    message = firstCodePoints(message, 300);
    if (message.isEmpty())
        message = control_plane::httpFallbackSentence(507);
    return ControlPlaneException(message, 507, QStringLiteral("storage_full"));
}

namespace control_plane {

QString httpFallbackSentence(int status)
{
    return QStringLiteral("The Orvo server returned HTTP ") + QString::number(status) +
           QStringLiteral(". Check the server settings and try again.");
}

std::optional<QString> routeSentence(const QString &path, const QString &code)
{
    const auto table = tableFor(path);
    if (!table)
        return std::nullopt;
    // Converted once to UTF-8 so that each entry can be compared byte for byte.
    const QByteArray wanted = code.toUtf8();
    const auto found = std::find_if(
        table->begin, table->end, [&](const CodeSentence &entry) { return wanted == entry.code; });
    if (found == table->end)
        return std::nullopt;
    return QString::fromUtf8(found->sentence);
}

// Apart from full storage, the server's own message is not shown; its code selects the sentence.
// For example, "version_conflict" on a "/schedule-series" path gives "This task changed. Check it
// and try again.", while on a "/v1/calendar" path, whose table lacks it, the HTTP sentence is
// used. The exception carries status and code in both cases.
ControlPlaneException refusalException(const QString &path, int status, const QByteArray &body)
{
    // Goes first because no route table lists "storage_full", so the lookup below would lose the
    // server's message.
    if (auto full = storageFullException(status, body))
        return *full;
    const std::optional<QString> code = serverErrorCode(body);
    std::optional<QString> sentence;
    if (code)
        sentence = routeSentence(path, *code);
    return ControlPlaneException(sentence.value_or(httpFallbackSentence(status)), status, code);
}

ControlPlaneException refusedDownloadException(int status)
{
    return ControlPlaneException(httpFallbackSentence(status), status);
}

// The code is kept for callers to branch on but does not change the sentence, even where a route
// table knows it.
ControlPlaneException refusedDownloadException(int status, const QByteArray &body)
{
    return ControlPlaneException(httpFallbackSentence(status), status, serverErrorCode(body));
}

ControlPlaneException downloadLimitException(std::int64_t maxBytes)
{
    constexpr std::int64_t kib = 1024;
    constexpr std::int64_t mib = 1024 * kib;
    // The limit alone selects this wording, so any download capped at exactly 524288 bytes is
    // reported as a voice sample.
    if (maxBytes == 512 * kib)
        return ControlPlaneException(
            QString::fromUtf8("The voice sample exceeds Orvo’s 512 KB limit."));
    QString limit;
    // Picks the largest unit that divides the limit evenly, so the number shown is exact: 26214400
    // gives "25 MB", 1572864 gives "1536 KB" and 1000 gives "1000 bytes". Without the test for a
    // positive value, zero would read "0 MB"; it falls through to bytes.
    if (maxBytes > 0 && maxBytes % mib == 0)
        limit = QString::number(maxBytes / mib) + QStringLiteral(" MB");
    else if (maxBytes > 0 && maxBytes % kib == 0)
        limit = QString::number(maxBytes / kib) + QStringLiteral(" KB");
    else
        limit = QString::number(maxBytes) + QStringLiteral(" bytes");
    return ControlPlaneException(QString::fromUtf8("The attachment exceeds Orvo’s ") + limit +
                                 QStringLiteral(" limit."));
}

// Converts TrustedCaError so that callers can handle a bad certificate like other control-plane
// failures; other exceptions pass through.
QSslConfiguration trustedTls(const QString &trustedCaPem)
{
    try {
        return http::trustConfiguration(trustedCaPem);
    } catch (const http::TrustedCaError &error) {
        if (error.kind() == http::TrustedCaError::Kind::notPem)
            throw ControlPlaneException(
                QStringLiteral("The trusted CA must be a PEM-encoded certificate."));
        throw ControlPlaneException(
            QStringLiteral("Orvo could not read the trusted CA certificate."));
    }
}

ControlPlaneException transportException(http::FailureKind kind)
{
    // The kinds without their own sentence are listed instead of using a default, which lets a
    // compiler warn when a new kind is not handled. They all leave the switch for the general
    // sentence below, timeouts included.
    switch (kind) {
    case http::FailureKind::socket:
        return ControlPlaneException(
            QStringLiteral("Could not reach the Orvo server. Check the URL and connection."));
    case http::FailureKind::tls:
        return ControlPlaneException(
            QStringLiteral("Could not verify the Orvo server certificate. Check the trusted CA."));
    case http::FailureKind::protocol:
    case http::FailureKind::timedOut:
    case http::FailureKind::bodyTooLarge:
    case http::FailureKind::closed:
    case http::FailureKind::aborted:
    case http::FailureKind::other:
        break;
    }
    return ControlPlaneException(QStringLiteral("Could not complete the Orvo server request."));
}

} // namespace control_plane
} // namespace orvo
