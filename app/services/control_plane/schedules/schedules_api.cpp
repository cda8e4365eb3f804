/*
 * Turns calls about a bot's one-off and repeating tasks into control-plane requests and checks
 * what comes back. Each call builds its path from the bot ID, awaits the requester, and parses the
 * reply into a typed record. Replies that carry a single task or series are also compared with the
 * request, so an answer about something else becomes an exception instead of a result. The ID
 * checks, and the prompt and time checks for a new task, run before the requester is called.
 */
#include "services/control_plane/schedules/schedules_api.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_unless_missing.h"

namespace orvo {
namespace {

constexpr std::size_t kMaxTasks = 50;
// Counted in UTF-8 bytes, not characters: 4096 two-byte letters fill the limit, and one more
// letter exceeds it.
constexpr qsizetype kMaxPromptBytes = 8192;
constexpr std::int64_t kMinLeadMillis = 60'000;
// Above the range of a signed 32-bit integer, so lead times have to stay in 64 bits.
constexpr std::int64_t kMaxLeadMillis = 2'592'000'000; // 30 days

QString schedulesPath(const QString &botId)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/schedules");
}

QString seriesPath(const QString &botId)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/schedule-series");
}

QString seriesIdPath(const QString &botId, const QString &seriesId)
{
    // The bot part is built first, so if botPath throws, that error is reported ahead of the one
    // about the series ID.
    const QString base = seriesPath(botId);
    if (!isUuid(seriesId))
        throw ControlPlaneException(QStringLiteral("This repeating task ID is invalid."));
    // Lower-cased because sameSeries compares the reply with the lower-case form too.
    return base + QLatin1Char('/') + seriesId.toLower();
}

// Expects text that is already trimmed: a prompt of blanks only is then empty and fails here.
bool acceptablePrompt(const QString &prompt)
{
    return !prompt.isEmpty() && text::fitsUtf8Bytes(prompt, kMaxPromptBytes);
}

// The reply's series, when it is the caller's bot's (and, given an id, that series).
ScheduleSeries sameSeries(const Json &reply, const QString &botId,
                          const std::optional<QString> &seriesId)
{
    ScheduleSeries series = ScheduleSeries::fromJson(json::member(reply, "series"));
    // Without an ID only the bot is compared, which is all a create call can know beforehand. The
    // caller's ID may be in either case, but the reply's must match its lower-case form exactly.
    if (series.botId != botId || (seriesId && series.id != seriesId->toLower()))
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned a different repeating task."));
    return series;
}

} // namespace

ScheduledTasksApi::ScheduledTasksApi(ControlPlaneRequester request, Clock &clock)
    : m_request(std::move(request)), m_clock(clock)
{}

QCoro::Task<QList<ScheduledTask>> ScheduledTasksApi::listScheduledTasks(QString botId)
{
    const QString path = schedulesPath(botId);
    // The last two arguments are the JSON body and the query pairs; this call has neither.
    const Json reply = co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
    const Json &entries = json::member(reply, "schedules");
    // The size is checked before parsing, so 50 entries pass while 51 reject the whole reply
    // instead of giving a shortened list.
    if (!entries.is_array() || entries.size() > kMaxTasks)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid schedule list."));
    QList<ScheduledTask> tasks;
    for (const Json &entry : entries)
        tasks.append(ScheduledTask::fromJson(entry));
    co_return tasks;
}

QCoro::Task<ScheduledTask> ScheduledTasksApi::createScheduledTaskAt(QString botId, QString prompt,
                                                                    Instant runAt)
{
    const QString trimmed = text::trimmed(prompt);
    // The clock is read once, in whole milliseconds, so both ends of the window are measured from
    // the same moment.
    const std::int64_t nowMillis = m_clock.now().millis();
    // Whole milliseconds ahead, cut towards zero.
    const std::int64_t leadMillis = (runAt.micros() - nowMillis * 1000) / 1000;
    // Both ends are inclusive. With the clock at 1,000 ms, a run time of 61,000,999 µs gives
    // 60,000,999 / 1000 = 60,000 and passes, while 60,999,999 µs gives 59,999 and fails. The throw
    // comes before m_request is called.
    if (!acceptablePrompt(trimmed) || leadMillis < kMinLeadMillis || leadMillis > kMaxLeadMillis)
        throw UnsentRequestError(
            QStringLiteral("Choose a task description and a time from 1 minute to 30 days away."));
    const QString path = schedulesPath(botId);
    // Kept as whole milliseconds, because this same value is sent and later compared with the
    // reply.
    const std::int64_t runAtMillis = runAt.toUtc().millis();
    Json body = Json::object();
    body["prompt"] = json::fromString(trimmed);
    // Sent as seconds with a fraction: 1,700,000,000,123 ms becomes 1700000000.123. A double still
    // separates milliseconds at that size.
    body["run_at"] = static_cast<double>(runAtMillis) / 1000.0;
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    ScheduledTask task = ScheduledTask::fromJson(json::member(reply, "schedule"));
    // The prompt is compared in its trimmed form, the one that was sent. By now the request has
    // gone out, so a mismatch does not prove that nothing was created; hence the advice to
    // refresh.
    if (task.botId != botId || task.prompt != trimmed || task.runAt.millis() != runAtMillis)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned a different scheduled task. Refresh the task "
                           "list to check its status."));
    co_return task;
}

QCoro::Task<ScheduledTask> ScheduledTasksApi::cancelScheduledTask(QString botId, QString taskId)
{
    const QString base = schedulesPath(botId);
    if (!isUuid(taskId))
        throw ControlPlaneException(QStringLiteral("This scheduled task ID is invalid."));
    // One lower-case form serves both the path and the comparison with the reply.
    const QString id = taskId.toLower();
    const Json reply = co_await m_request(QStringLiteral("DELETE"), base + QLatin1Char('/') + id,
                                          std::nullopt, std::nullopt);
    ScheduledTask task = ScheduledTask::fromJson(json::member(reply, "schedule"));
    if (task.botId != botId || task.id != id)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned a different scheduled task."));
    co_return task;
}

ScheduleSeriesApi::ScheduleSeriesApi(ControlPlaneRequester request) : m_request(std::move(request))
{}

// None is kept apart from a page without entries, so callers must test the optional before reading
// the page.
QCoro::Task<std::optional<ScheduleSeriesPage>> ScheduleSeriesApi::listScheduleSeries(QString botId)
{
    const QString path = seriesPath(botId);
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice when the
    // awaited task fails.
    QCoro::Task<std::optional<Json>> call =
        reply::unlessMissing(m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
    const std::optional<Json> reply = co_await std::move(call);
    // None: repeating tasks are not available on this server.
    if (!reply)
        co_return std::nullopt;
    co_return ScheduleSeriesPage::fromJson(*reply);
}

QCoro::Task<ScheduleSeries> ScheduleSeriesApi::createScheduleSeries(QString botId,
                                                                    ScheduleSeriesDraft draft)
{
    const QString path = seriesPath(botId);
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, draft.toJson(), std::nullopt);
    // The new series has no ID known to the caller, so only its bot can be checked.
    co_return sameSeries(reply, botId, std::nullopt);
}

// `changes` is taken by value, so adding the version does not alter the caller's JSON. An
// "expected_version" already in it is replaced by the argument.
QCoro::Task<ScheduleSeries> ScheduleSeriesApi::updateScheduleSeries(QString botId, QString seriesId,
                                                                    std::int64_t expectedVersion,
                                                                    Json changes)
{
    const QString path = seriesIdPath(botId, seriesId);
    // Ordered JSON keeps an existing key in place and appends a new one at the end.
    changes["expected_version"] = expectedVersion;
    const Json reply =
        co_await m_request(QStringLiteral("PATCH"), path, std::move(changes), std::nullopt);
    co_return sameSeries(reply, botId, seriesId);
}

QCoro::Task<ScheduleSeries> ScheduleSeriesApi::cancelScheduleSeries(QString botId, QString seriesId)
{
    const QString path = seriesIdPath(botId, seriesId);
    const Json reply =
        co_await m_request(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt);
    // The reply to a cancel must still carry the series; it is parsed and matched on both IDs like
    // an update.
    co_return sameSeries(reply, botId, seriesId);
}

} // namespace orvo
