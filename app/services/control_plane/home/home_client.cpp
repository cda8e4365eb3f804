/*
 * Turns an instant into the bounds of its local day and asks the control plane for that day's work
 * and calendar. The work load is one request whose reply HomeSnapshot checks. The calendar load
 * runs in stages: the connections, the calendars of the connected ones, the events in batches,
 * then a merge, sort and cut. Past the connection list, a UserFacingError becomes a notice and the
 * other requests go on.
 */
#include "services/control_plane/home/home_client.h"

#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/calendar/calendar_connections.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <vector>

namespace orvo {
namespace {

// Unix seconds of a day bound, in the shortest decimal form that reads back, always with a
// fraction ("1700000000.0") as the server expects a real number.
QString homeBoundSeconds(Instant bound)
{
    const double seconds = static_cast<double>(bound.millis()) / 1000.0;
    char digits[64];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the length must come from the pointer it returns.
    QString text = QString::fromLatin1(digits, written.ptr - digits);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// A list whose every entry is a JSON object; anything else fails with "Invalid calendar list.".
const Json &homeRows(const Json &value)
{
    // all_of is true for an empty array, so an empty list passes.
    const bool rows =
        value.is_array() && std::all_of(value.begin(), value.end(),
                                        [](const Json &entry) { return entry.is_object(); });
    if (!rows)
        throw FormatError(QStringLiteral("Invalid calendar list."));
    // The result refers to the argument, so the caller's reply must outlive the loop over the
    // rows.
    return value;
}

// A calendar with the connection it was listed under; both ids go into the event request and are
// compared with each returned event.
struct HomeCalendarPair {
    AccountCalendarConnection connection;
    AccountCalendarInfo calendar;
};

// What one (connection, calendar) request brought: the events of the day, or a notice.
struct HomePairEvents {
    QList<AccountCalendarEvent> events;
    bool more = false;
    std::optional<QString> notice;
};

// The arguments are taken by value because the coroutine goes on after the call that made it has
// returned, and its frame needs its own copies while it waits.
QCoro::Task<HomePairEvents> homePairEvents(ControlPlaneRequester request, HomeCalendarPair pair,
                                           Instant start, Instant end)
{
    HomePairEvents result;
    try {
        const form::QueryPairs query = {
            {QStringLiteral("connection_id"), pair.connection.id},
            {QStringLiteral("calendar_id"), pair.calendar.id},
            {QStringLiteral("start"), start.toUtc().toIso8601()},
            {QStringLiteral("end"), end.toUtc().toIso8601()},
            {QStringLiteral("limit"), QString::number(HomeClient::kEventsAsked)}};
        QCoro::Task<Json> listing = request(
            QStringLiteral("GET"), QStringLiteral("/v1/calendar/events"), std::nullopt, query);
        const Json reply = co_await std::move(listing);
        const Json &rows = homeRows(json::member(reply, "events"));
        // A reply longer than the limit that was sent is refused whole, not cut to size.
        if (rows.size() > static_cast<std::size_t>(HomeClient::kEventsAsked))
            throw FormatError(QStringLiteral("Calendar scope changed."));
        for (const Json &row : rows) {
            AccountCalendarEvent event = AccountCalendarEvent::fromJson(row);
            // One event of another connection or calendar rejects the reply; the catch below then
            // drops the events already taken.
            if (event.connectionId != pair.connection.id || event.calendarId != pair.calendar.id)
                throw FormatError(QStringLiteral("Calendar scope changed."));
            // Keeps what overlaps the day, both ends exclusive: an event from 23:00 the evening
            // before to 01:00 stays, while one that ends exactly at the first midnight or starts
            // at the second is left out.
            if (event.startsAt().isBefore(end) && event.endsAt().isAfter(start))
                result.events.append(std::move(event));
        }
        // A cursor means that more events exist. It is only noted; no second page is asked for.
        result.more = !json::member(reply, "next_cursor").is_null();
    } catch (const UserFacingError &) {
        // Clears events gathered before the failure, so that a notice comes without a half-read
        // list.
        result = {};
        result.notice = pair.calendar.name + QStringLiteral(" could not refresh.");
    }
    co_return result;
}

} // namespace

HomeClient::HomeClient(ControlPlaneRequester request) : m_request(std::move(request)) {}

std::pair<Instant, Instant> HomeClient::day(Instant time)
{
    const QDate date = time.toLocal().date();
    const QDateTime start(date, QTime(0, 0), Qt::LocalTime);
    const QDateTime end(date.addDays(1), QTime(0, 0), Qt::LocalTime);
    return {Instant::fromMillis(start.toMSecsSinceEpoch(), false),
            Instant::fromMillis(end.toMSecsSinceEpoch(), false)};
}

// Catches nothing: a failed request or a reply that HomeSnapshot refuses reaches whoever awaits
// the task.
QCoro::Task<HomeSnapshot> HomeClient::loadWork(Instant time)
{
    const auto [start, end] = day(time);
    const form::QueryPairs query = {{QStringLiteral("start"), homeBoundSeconds(start)},
                                    {QStringLiteral("end"), homeBoundSeconds(end)}};
    QCoro::Task<Json> loading =
        m_request(QStringLiteral("GET"), QStringLiteral("/v1/account/home"), std::nullopt, query);
    const Json reply = co_await std::move(loading);
    co_return HomeSnapshot::fromJson(reply);
}

// Sends at most 17 requests: 1 for the connections, 4 for calendars and 12 for events. The
// coroutine still uses m_request after it has waited, so this HomeClient must live until the task
// ends.
QCoro::Task<HomeCalendar> HomeClient::loadCalendar(Instant time)
{
    const auto [start, end] = day(time);
    HomeCalendar digest;

    QCoro::Task<Json> listing =
        m_request(QStringLiteral("GET"), QStringLiteral("/v1/calendar/connections"), std::nullopt,
                  std::nullopt);
    const Json connectionsReply = co_await std::move(listing);
    QList<AccountCalendarConnection> connections;
    for (const Json &row : homeRows(json::member(connectionsReply, "connections")))
        connections.append(AccountCalendarConnection::fromJson(row));
    digest.connectionCount = static_cast<int>(connections.size());
    // With six connections, connectionCount is 6, the first four are read and partial is true.
    digest.partial = connections.size() > kConnectionsRead;

    std::vector<HomeCalendarPair> pairs;
    for (const AccountCalendarConnection &connection : connections.mid(0, kConnectionsRead)) {
        // A connection in another state still uses one of the four places, but no request is sent
        // for it.
        if (connection.status != u"connected") {
            digest.notices.append(connection.label + QStringLiteral(" needs reconnection."));
            continue;
        }
        try {
            QCoro::Task<Json> calendarsCall =
                m_request(QStringLiteral("GET"),
                          QStringLiteral("/v1/calendar/connections/") + connection.id +
                              QStringLiteral("/calendars"),
                          std::nullopt, std::nullopt);
            const Json reply = co_await std::move(calendarsCall);
            // The whole list is read before the first pair is added, so a bad row leaves no pair
            // of this connection behind beside its notice.
            QList<AccountCalendarInfo> calendars;
            for (const Json &row : homeRows(json::member(reply, "calendars")))
                calendars.append(AccountCalendarInfo::fromJson(row));
            for (const AccountCalendarInfo &calendar : calendars) {
                // Tested before adding, so exactly 12 calendars leave partial alone and the 13th
                // sets it. The break ends this connection only; later ones are still asked for
                // their calendars.
                if (pairs.size() >= static_cast<std::size_t>(kPairsRead)) {
                    digest.partial = true;
                    break;
                }
                pairs.push_back({connection, calendar});
            }
        } catch (const UserFacingError &) {
            digest.notices.append(connection.label + QStringLiteral(" could not refresh."));
        }
    }

    QList<AccountCalendarEvent> kept;
    // Seven pairs run as batches of 3, 3 and 1, and a batch is awaited to its end before the next
    // one starts.
    for (std::size_t first = 0; first < pairs.size(); first += kEventRequestsAtOnce) {
        // The requests of one batch run at once: each task starts when it is made.
        std::vector<QCoro::Task<HomePairEvents>> batch;
        for (std::size_t i = first; i < std::min(pairs.size(), first + kEventRequestsAtOnce); ++i)
            batch.push_back(homePairEvents(m_request, pairs[i], start, end));
        // Awaited in the order they were made, so notices and events join in pair order whichever
        // reply arrives first.
        for (QCoro::Task<HomePairEvents> &pending : batch) {
            const HomePairEvents found = co_await std::move(pending);
            if (found.notice)
                digest.notices.append(*found.notice);
            digest.partial = digest.partial || found.more;
            kept.append(found.events);
        }
    }
    // The stable sort keeps pair order among events with the same start, so the cut below gives
    // the same result for the same replies.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const AccountCalendarEvent &a, const AccountCalendarEvent &b) {
                         return a.startsAt().isBefore(b.startsAt());
                     });
    // The cut comes after the sort, so the earliest events across all the calendars read remain:
    // 11 found leave 8 and set partial.
    digest.partial = digest.partial || kept.size() > kEventsKept;
    digest.events = kept.mid(0, kEventsKept);
    co_return digest;
}

} // namespace orvo
