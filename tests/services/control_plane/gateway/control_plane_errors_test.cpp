/*
 * Pins the rules that turn a failed server call into a sentence, an optional HTTP status and an
 * optional error code. A refusal is tried against the storage-full rule first, then against the
 * sentence table its path selects, and otherwise gets the general HTTP sentence. Transport
 * failures and exceeded download limits have sentences of their own and no status. The functions
 * are called directly with hand-made bodies, so no server is involved.
 */
#include "services/control_plane/gateway/control_plane_errors.h"
#include "support/gateway_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Builds the server's error envelope. The default message is a null QByteArray, which leaves the
// member out, whereas an empty but non-null one would be written as "". Both arguments are pasted
// in without escaping: "a\\tb" reaches the JSON parser as the escape `\t`, and a bare quote would
// break the body.
QByteArray refusalBody(const QByteArray &code, const QByteArray &message = {})
{
    QByteArray body = R"({"error":{"code":")" + code + '"';
    if (!message.isNull())
        body += R"(,"message":")" + message + '"';
    return body + "}}";
}

using test::fallback;

struct RouteCase {
    const char *path;
    const char *code;
    const char *sentence; // the table's sentence, or nullptr for the HTTP fallback
};

// Every row of the three tables, on a path of the table, plus the paths that choose no table.
const RouteCase kRouteCases[] = {
    {"/v1/calendar/events/e1", "calendar_pending",
     "This repeating event is still syncing. Try again in a moment."},
    {"/v1/calendar/events", "mac_app_update_required",
     "Update Orvo on your Mac to change this event there."},
    {"/v1/calendar/events", "calendar_split_incomplete",
     "The change was only partly saved. Check the calendar."},
    {"/v1/calendar/events", "unsupported_recurring_edit",
     "This repeating event can't be changed that way here. Change it in the app that made it."},
    {"/v1/calendar/events", "calendar_result_limit",
     "That repeat rule creates too many events. Shorten it or add an end."},
    {"/v1/calendar/events", "invalid_recurrence", "That repeat rule isn't valid."},
    {"/v1/calendar/events", "recurrence_needs_future",
     "A new repeat rule applies to this and following events."},
    {"/v1/calendar/events", "span_required",
     "Choose whether to change this event or the following."},
    {"/v1/calendar/events", "calendar_operation_uncertain",
     "The calendar didn't confirm the change. Refresh to check it."},
    {"/v1/calendar/events", "not_organizer",
     "Only the meeting organizer can change this. Ask the organizer."},
    {"/v1/calendar/events", "invalid_alerts", "That alert isn't available for this event."},
    {"/v1/calendar/events", "invalid_travel_time", "Choose a travel time from the menu."},
    {"/v1/calendar/events", "invalid_time_zone", "Choose a time zone from the list."},
    {"/v1/calendar/events", "alert_unsupported", "Google Calendar doesn't support this alert."},
    {"/v1/calendar/events", "too_many_invitees", "An event can have at most 50 invitees."},
    {"/v1/calendar/events", "invalid_invitee", "Check the invitee's email address."},
    {"/v1/calendar/events", "invitees_need_future",
     "Who is invited applies to this and following events."},
    {"/v1/calendar/events", "invites_unavailable",
     "Invitations need a bot email address, and sending email turned on."},
    {"/v1/calendar/events", "invite_rate_limited",
     "Too many new invitees at once. Try again later."},
    {"/v1/calendar/events", "invalid_invite_bot", "Choose one of your bots with an email address."},
    {"/v1/calendar/events/e1", "not_found", "Orvo couldn't find that invitee or event."},
    {"/v1/calendar/events", "calendar_read_only", "This calendar is read-only."},
    {"/v1/calendar/events", "tool_not_allowed", "That isn't allowed from here."},
    {"/v1/calendar/events", "recipient_ambiguous",
     "More than one contact matches. Use the full email address."},
    {"/v1/calendar/events", "recipient_not_found", "Orvo couldn't find that contact."},
    // A plain prefix test: "/v1/calendars..." also counts.
    {"/v1/calendars/x", "calendar_read_only", "This calendar is read-only."},

    {"/v1/computers/b/schedule-series", "schedule_too_frequent",
     "That's too often: a bot can run at most 48 repeating tasks a day."},
    {"/v1/computers/b/schedule-series", "repeat_limit_reached",
     "A bot can have at most 10 repeating tasks."},
    {"/v1/computers/b/schedule-series/s", "version_conflict",
     "This task changed. Check it and try again."},
    {"/v1/computers/b/schedule-series", "approval_pending",
     "Your bot is waiting for your answer about this task in the chat."},
    {"/v1/computers/b/schedule-series", "series_closed",
     "This repeating task has ended or was cancelled."},
    {"/v1/computers/b/schedule-series", "repeating_disabled",
     "Repeating tasks are turned off on this server."},
    {"/v1/computers/b/schedule-series", "invalid_repeat", "That repeat isn't valid."},
    {"/v1/computers/b/schedule-series", "invalid_dates", "Check the end date."},
    {"/v1/computers/b/schedule-series", "invalid_time", "Choose a time."},
    {"/v1/computers/b/schedule-series", "invalid_prompt",
     "Check the task description: it is empty or too long."},
    {"/v1/computers/b/schedule-series", "invalid_time_zone",
     "That time zone isn't valid. Choose another one."},
    {"/v1/computers/b/schedule-series", "invalid_request",
     "The server couldn't use that change. Check the task and try again."},
    {"/v1/computers/b/schedule-series", "scheduling_unavailable",
     "Scheduling isn't available on this server right now. Try again later."},

    {"/v1/computers/b/system", "system_unavailable",
     "The bot's system is unavailable right now. Try again in a moment."},
    {"/v1/computers/b/system/reset", "system_unavailable",
     "The bot's system is unavailable right now. Try again in a moment."},

    // The calendar prefix wins over the other tests; each table knows only its own codes.
    {"/v1/calendar/schedule-series/system", "version_conflict", nullptr},
    {"/v1/computers/b/schedule-series/system", "system_unavailable", nullptr},
    {"/v1/computers/b/system", "version_conflict", nullptr},
    {"/v1/computers/b/systems", "system_unavailable", nullptr},
    {"/v1/computers/b/system/other", "system_unavailable", nullptr},
    {"/v1/computers/b", "not_found", nullptr},
    {"/v1/computers/b/schedules", "invalid_time_zone", nullptr},
    {"/api/v1/calendar/events", "not_found", nullptr},
};

TEST(ControlPlaneErrors, RouteTablesGiveTheirSentenceAndKeepStatusAndCode)
{
    // One status, 409, serves for all rows, so a difference in the sentence can come just from the
    // path and the code.
    for (const RouteCase &c : kRouteCases) {
        const ControlPlaneException error =
            control_plane::refusalException(QString::fromUtf8(c.path), 409, refusalBody(c.code));
        // A row without a sentence still expects its code below: a code unknown to the path's
        // table loses the special wording but stays readable for callers.
        const QString expected = c.sentence ? QString::fromUtf8(c.sentence) : fallback(409);
        EXPECT_EQ(error.message(), expected) << c.path << " " << c.code;
        EXPECT_EQ(error.statusCode(), 409) << c.path;
        EXPECT_EQ(error.code(), QString::fromUtf8(c.code)) << c.path;
    }
}

// U+2019 is the curly apostrophe. Looking at the expected texts is enough, because the test above
// compares them with the real messages. The download limit sentences further down are not in this
// table and do use the curly form.
TEST(ControlPlaneErrors, SentencesUsePlainApostrophes)
{
    for (const RouteCase &c : kRouteCases) {
        if (c.sentence) {
            EXPECT_FALSE(QString::fromUtf8(c.sentence).contains(QChar(0x2019))) << c.sentence;
        }
    }
}

TEST(ControlPlaneErrors, BodiesWithoutAValidCodeGiveTheFallbackAndNoCode)
{
    const QByteArray longCode(81, 'a');
    const QByteArray bodies[] = {
        refusalBody("Not_found"),
        refusalBody("not-found"),
        refusalBody(longCode),
        refusalBody(""),
        R"({"error":{"code":7}})",
        R"({"error":"not_found"})",
        R"({"code":"not_found"})",
        R"(["not_found"])",
        "not json",
        "",
        "{\"error\":{\"code\":\"not_found\",\"message\":\"\xff\"}}", // not strict UTF-8
    };
    // The calendar path is chosen on purpose: its table has a sentence for not_found, so a body
    // wrongly read as that code would show up as a different message.
    for (const QByteArray &body : bodies) {
        const ControlPlaneException error =
            control_plane::refusalException(QStringLiteral("/v1/calendar/events"), 404, body);
        EXPECT_EQ(error.message(), fallback(404)) << body.toStdString();
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.code(), std::nullopt) << body.toStdString();
    }
    // The accepted side of the limits: exactly 80 characters, and a code with a digit in it.
    EXPECT_EQ(serverErrorCode(refusalBody(QByteArray(80, 'a'))), QString(80, QLatin1Char('a')));
    EXPECT_EQ(serverErrorCode(refusalBody("storage_full_2")), QStringLiteral("storage_full_2"));
}

// A message is trimmed, then refused if it is empty, longer than 300 code points or holds a
// control character. It is read independently of the code, so a body without one still gives its
// message.
TEST(ControlPlaneErrors, ServerErrorMessageRules)
{
    struct Case {
        QByteArray body;
        std::optional<QString> expected;
    };
    // 299 letters plus one character outside the basic plane, which QString stores as two units. A
    // limit checked with size() would see 301 and wrongly refuse it.
    const QString points300 = QString(299, QLatin1Char('x')) + QString::fromUtf16(u"\U0001F600");
    const Case cases[] = {
        {refusalBody("c", "  Fine.  "), QStringLiteral("Fine.")},
        {refusalBody("c", points300.toUtf8()), points300}, // 300 code points, 301 units
        {refusalBody("c", QByteArray(301, 'x')), std::nullopt},
        {refusalBody("c", "   "), std::nullopt},
        {refusalBody("c", "a\\tb"), std::nullopt},
        {refusalBody("c", "a\\u007fb"), std::nullopt},
        {refusalBody("c", "a\\u0085b"),
         QString::fromUtf16(u"a\u0085b")}, // only below 32 and 127 count
        {R"({"error":{"message":5}})", std::nullopt},
        {R"({"error":{"message":"No code needed."}})", QStringLiteral("No code needed.")},
        {"\xc3\x28", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(serverErrorMessage(c.body), c.expected) << c.body.toStdString();
}

// The rule needs both status 507 and the code storage_full; with either missing it gives nothing
// and the caller goes on to other rules. Once it applies, it always yields an exception in these
// cases, and a message that is absent, of the wrong type or holding control characters is replaced
// by the general sentence.
TEST(ControlPlaneErrors, StorageFullRule)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> message; // none: the rule does not apply
    };
    // Here an overlong message is cut, not refused: 400 letters come out as the first 300.
    // serverErrorMessage would return nothing for the same text.
    const QByteArray cut400 = QByteArray(400, 'y');
    const Case cases[] = {
        {507, refusalBody("storage_full", "  Your storage is full.  "),
         QStringLiteral("Your storage is full.")},
        {507, refusalBody("storage_full", "line\\nbreak"), fallback(507)},
        {507, refusalBody("storage_full", "tab\\there"), fallback(507)},
        {507, refusalBody("storage_full", cut400), QString(300, QLatin1Char('y'))},
        {507, refusalBody("storage_full"), fallback(507)},
        {507, R"({"error":{"code":"storage_full","message":12}})", fallback(507)},
        {507, refusalBody("quota", "Full."), std::nullopt},
        {500, refusalBody("storage_full", "Full."), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto full = storageFullException(c.status, c.body);
        // Stops the test on a mismatch, because the checks below dereference both optionals. When
        // both are empty the case has passed and the loop moves on.
        ASSERT_EQ(full.has_value(), c.message.has_value()) << c.body.toStdString();
        if (!full)
            continue;
        EXPECT_EQ(full->message(), *c.message);
        EXPECT_EQ(full->statusCode(), 507);
        EXPECT_EQ(full->code(), QStringLiteral("storage_full"));
    }
}

// The order is what counts here. On one calendar path with one status, storage_full takes the
// server's own message, while another code falls through to the calendar table. The last path
// selects no table, so its unknown code ends in the general sentence.
TEST(ControlPlaneErrors, StorageFullComesBeforeTheTablesAndOther507sUseThem)
{
    const auto full =
        control_plane::refusalException(QStringLiteral("/v1/calendar/events"), 507,
                                        refusalBody("storage_full", "Storage is full."));
    EXPECT_EQ(full.message(), QStringLiteral("Storage is full."));
    const auto other = control_plane::refusalException(QStringLiteral("/v1/calendar/events"), 507,
                                                       refusalBody("calendar_read_only"));
    EXPECT_EQ(other.message(), QStringLiteral("This calendar is read-only."));
    EXPECT_EQ(other.statusCode(), 507);
    const auto plain =
        control_plane::refusalException(QStringLiteral("/v1/computers"), 507, refusalBody("x"));
    EXPECT_EQ(plain.message(), fallback(507));
}

// Only socket and TLS failures get advice of their own; the other four kinds share one sentence.
// Without a complete answer there is no status or code to report, and callers can tell such a
// failure from a refusal by the empty status.
TEST(ControlPlaneErrors, TransportFailuresHaveFixedSentencesWithoutStatusOrCode)
{
    struct Case {
        http::FailureKind kind;
        const char *sentence;
    };
    const Case cases[] = {
        {http::FailureKind::socket,
         "Could not reach the Orvo server. Check the URL and connection."},
        {http::FailureKind::tls,
         "Could not verify the Orvo server certificate. Check the trusted CA."},
        {http::FailureKind::protocol, "Could not complete the Orvo server request."},
        {http::FailureKind::timedOut, "Could not complete the Orvo server request."},
        {http::FailureKind::closed, "Could not complete the Orvo server request."},
        {http::FailureKind::other, "Could not complete the Orvo server request."},
    };
    for (const Case &c : cases) {
        const ControlPlaneException error = control_plane::transportException(c.kind);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.sentence));
        EXPECT_EQ(error.statusCode(), std::nullopt);
        EXPECT_EQ(error.code(), std::nullopt);
    }
}

// The limit itself selects the wording. 10 * 1024 * 1024 is shown as 10 MB, so the units count in
// steps of 1024, and 512 * 1024 is shown in KB and speaks of a voice sample where the other two
// speak of an attachment.
TEST(ControlPlaneErrors, DownloadLimitSentencesNameTheTrueLimit)
{
    struct Case {
        std::int64_t maxBytes;
        const char *sentence;
    };
    const Case cases[] = {
        {10 * 1024 * 1024, "The attachment exceeds Orvo’s 10 MB limit."},
        {30 * 1024 * 1024, "The attachment exceeds Orvo’s 30 MB limit."},
        {512 * 1024, "The voice sample exceeds Orvo’s 512 KB limit."},
    };
    for (const Case &c : cases) {
        const ControlPlaneException error = control_plane::downloadLimitException(c.maxBytes);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.sentence));
        EXPECT_EQ(error.statusCode(), std::nullopt);
    }
    // Built from a status alone, so it can carry no code and no route sentence.
    const ControlPlaneException refused = control_plane::refusedDownloadException(404);
    EXPECT_EQ(refused.message(), fallback(404));
    EXPECT_EQ(refused.statusCode(), 404);
    EXPECT_EQ(refused.code(), std::nullopt);
}

} // namespace
} // namespace orvo
