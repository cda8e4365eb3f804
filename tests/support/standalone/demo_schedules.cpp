/*
 * Answers the schedule routes of one bot at a time from two lists in memory, one-off tasks and
 * repeating series, which the constructor seeds. answer() picks a handler from the path parts and
 * the method; the handler finds or appends an entry, changes it in place and replies with its
 * JSON. Nothing runs on a timer: a due task changes its status when the tasks are listed, and a
 * listing of the series works out each next run afresh. Times are compared in milliseconds on one
 * clock, while the JSON carries seconds. A refused request leaves the entries as they were.
 */
#include "demo_schedules.h"

#include "demo_json.h"
#include "core/json.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

namespace orvo::test {
namespace {

// One minute and 30 days in milliseconds (30 * 24 * 3600 * 1000 = 2,592,000,000), the same bounds
// that the refusal text in createTask names; change them together.
constexpr qint64 kMinLeadMs = 60'000;
constexpr qint64 kMaxLeadMs = 2'592'000'000;
constexpr int kMaxSeriesPerBot = 10;

ScriptedReply scheduleReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

// Errors nest under one key, as {"error": {"code": "not_found", "message": "..."}}: the code is
// for the program, the message is a sentence to show.
ScriptedReply scheduleError(int status, const char *code, const char *message)
{
    return scheduleReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// Accepts the two-digit 24-hour form that nextRun parses as "HH:mm": "09:30" passes, "9:30" and
// "24:00" do not. The pattern is anchored, so text around a valid time is refused too.
bool validTime(const Json &value)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([01][0-9]|2[0-3]):[0-5][0-9]")));
    return value.is_string() && pattern.match(json::toQString(value)).hasMatch();
}

// createSeries uses this to choose between keeping a date and storing null; a bad date is not an
// error there.
bool validDate(const Json &value)
{
    return value.is_string() && QDate::fromString(json::toQString(value), Qt::ISODate).isValid();
}

bool validRepeat(const Json &repeat)
{
    static const QStringList patterns = {"daily",  "weekdays", "days_of_week",
                                         "weekly", "monthly",  "every_n_hours"};
    if (!repeat.is_object() || !patterns.contains(textOf(repeat, "pattern")))
        return false;
    const QString pattern = textOf(repeat, "pattern");
    // These two patterns pick their days from the list, so without an entry nextRun would find no
    // day. The other patterns ignore "weekdays".
    if ((pattern == u"weekly" || pattern == u"days_of_week") &&
        json::stringEntries(json::member(repeat, "weekdays")).isEmpty())
        return false;
    return true;
}

} // namespace

// Holds the state and the handlers. Entries are kept as the JSON that the client sees, and
// cancelled ones stay in their list with a changed status or state.
struct DemoSchedules::Private {
    Clock clock;
    QStringList botIds;
    // Set once from the data file. While it is false, creating, editing and resuming a series are
    // refused; one-off tasks do not look at it.
    bool enabled = true;
    QString timeZone;
    QList<Json> tasks;
    QList<Json> series;

    // Milliseconds since the epoch. Every handler takes the time from here, so a clock passed to
    // the constructor moves the whole schedule with it.
    qint64 now() const { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); }

    QTimeZone zone() const
    {
        // An empty or unknown zone name falls back to the machine's own zone, so that date
        // arithmetic still has a valid zone. The replies carry the name as it was given.
        const QTimeZone named(timeZone.toUtf8());
        return named.isValid() ? named : QTimeZone::systemTimeZone();
    }

    // The next run of a series after now, on the server's clock: the next day (or the next
    // matching weekday) at its time; every N hours from its time today.
    Json nextRun(const Json &entry) const
    {
        // Only an active series has a next run; a paused, closed or waiting one gets null.
        const QString state = textOf(entry, "state");
        if (state != u"active")
            return nullptr;
        const QTime at = QTime::fromString(textOf(entry, "time"), QStringLiteral("HH:mm"));
        const Json &repeat = json::member(entry, "repeat");
        const QString pattern = textOf(repeat, "pattern");
        const QStringList days = json::stringEntries(json::member(repeat, "weekdays"));
        static const QStringList codes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
        const QDateTime current = QDateTime::fromMSecsSinceEpoch(now(), zone());
        // Counts forward from today's start time in whole steps until it is past now. With time
        // 08:00, six hours and now 15:30 it tries 08:00 and 14:00 and stops at 20:00; at 06:00 it
        // answers 08:00.
        if (pattern == u"every_n_hours") {
            const qint64 step = json::toInt64(json::member(repeat, "every_hours")).value_or(1);
            QDateTime next(current.date(), at, zone());
            while (next <= current)
                next = next.addSecs(step * 3600);
            // The clock counts milliseconds and the JSON field holds seconds.
            return next.toMSecsSinceEpoch() / 1000.0;
        }
        // Tries today first, then each following day. The window of 62 days spans more than one
        // whole month, so a monthly day that has just passed is found again in the next month.
        for (int ahead = 0; ahead < 62; ++ahead) {
            const QDate day = current.date().addDays(ahead);
            const QDateTime candidate(day, at, zone());
            // A run at exactly this moment counts as past: a daily 09:00 series asked at 09:00:00
            // answers tomorrow.
            if (candidate <= current)
                continue;
            // Qt numbers the days from Monday = 1 to Sunday = 7, hence the shift by one into the
            // codes.
            const QString code = codes[day.dayOfWeek() - 1];
            // The monthly day is cut to the length of the month, so day 31 runs on 30 April and on
            // 28 or 29 February instead of skipping those months.
            const bool fits =
                pattern == u"daily" || (pattern == u"weekdays" && day.dayOfWeek() <= 5) ||
                ((pattern == u"weekly" || pattern == u"days_of_week") && days.contains(code)) ||
                (pattern == u"monthly" &&
                 day.day() ==
                     std::min<int>(
                         day.daysInMonth(),
                         int(json::toInt64(json::member(repeat, "day_of_month")).value_or(1))));
            if (fits)
                return candidate.toMSecsSinceEpoch() / 1000.0;
        }
        return nullptr;
    }

    // A one-off task whose time has come has started.
    void dispatchDue()
    {
        // Only pending tasks move on, so a cancelled one stays cancelled. A run_at that cannot be
        // read counts as 0 and is therefore due at once.
        for (Json &task : tasks)
            if (textOf(task, "status") == u"pending" &&
                time::secondsToMillis(json::member(task, "run_at")).value_or(0) <= now())
                task["status"] = "submitted";
    }

    // Both the bot and the id must match, so a task of another bot is reported as unknown. The id
    // from the path is lowered, as stored ids are lower case. The pointer leads into the list and
    // holds only until an entry is added.
    Json *findIn(QList<Json> &list, const QString &botId, const QString &id)
    {
        for (Json &entry : list)
            if (textOf(entry, "bot_id") == botId && textOf(entry, "id") == id.toLower())
                return &entry;
        return nullptr;
    }

    ScriptedReply listTasks(const QString &botId)
    {
        // Must come before the copying below, or a task whose time has passed would still be
        // listed as pending.
        dispatchDue();
        Json list = Json::array();
        // Takes the first 50 of this bot in the order of the list: seeded tasks, then created
        // ones.
        for (const Json &task : tasks)
            if (textOf(task, "bot_id") == botId && list.size() < 50)
                list.push_back(task);
        return scheduleReply(200, Json{{"schedules", list}});
    }

    ScriptedReply createTask(const QString &botId, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        const Json runAt = body ? json::member(*body, "run_at") : Json();
        const QString prompt = body ? textOf(*body, "prompt").trimmed() : QString();
        const std::optional<qint64> at = time::secondsToMillis(runAt);
        // A body that is not a JSON object ends here too, since its prompt is then empty.
        if (prompt.isEmpty() || !at)
            return scheduleError(422, "invalid_request", "Check the task description and time.");
        // Both ends are allowed: exactly 60,000 ms ahead passes and 59,999 is refused, as is a
        // time in the past, whose difference is negative.
        if (*at - now() < kMinLeadMs || *at - now() > kMaxLeadMs)
            return scheduleError(422, "invalid_time",
                                 "Choose a time from 1 minute to 30 days away.");
        Json task = {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                     {"bot_id", botId.toStdString()},
                     {"prompt", prompt.toStdString()},
                     {"run_at", runAt},
                     {"status", "pending"},
                     {"error_code", nullptr},
                     {"run_id", nullptr},
                     {"series_id", nullptr}};
        tasks.append(task);
        return scheduleReply(201, Json{{"schedule", task}});
    }

    ScriptedReply cancelTask(const QString &botId, const QString &id)
    {
        Json *task = findIn(tasks, botId, id);
        if (!task)
            return scheduleError(404, "not_found", "That scheduled task is unknown.");
        // A cancelled task is no longer pending either, so a second cancellation also gets 409.
        if (textOf(*task, "status") != u"pending")
            return scheduleError(409, "not_pending", "That task has already started.");
        (*task)["status"] = "cancelled";
        return scheduleReply(200, Json{{"schedule", *task}});
    }

    Json seriesPage(const QString &botId)
    {
        Json list = Json::array();
        for (Json &entry : series)
            if (textOf(entry, "bot_id") == botId) {
                // Worked out anew and stored at each listing, because the stored run may have
                // passed since the last one.
                entry["next_run_at"] = nextRun(entry);
                list.push_back(entry);
            }
        return Json{{"series", list}, {"enabled", enabled}, {"time_zone", timeZone.toStdString()}};
    }

    ScriptedReply createSeries(const QString &botId, const RecordedRequest &request)
    {
        if (!enabled)
            return scheduleError(409, "repeating_disabled", "Repeating tasks are turned off.");
        const std::optional<Json> body = json::parseObject(request.body);
        if (!body || textOf(*body, "prompt").trimmed().isEmpty())
            return scheduleError(422, "invalid_prompt", "Check the task description.");
        if (!validRepeat(json::member(*body, "repeat")))
            return scheduleError(422, "invalid_repeat", "That repeat isn't valid.");
        if (!validTime(json::member(*body, "time")))
            return scheduleError(422, "invalid_time", "Choose a time.");
        // Counts this bot's series that are still open; paused and waiting ones take a place,
        // closed ones free it. With nine open a tenth is accepted, with ten the next is refused.
        int open = 0;
        for (const Json &entry : series) {
            const QString state = textOf(entry, "state");
            open += textOf(entry, "bot_id") == botId && state != u"ended" &&
                    state != u"cancelled" && state != u"declined";
        }
        if (open >= kMaxSeriesPerBot)
            return scheduleError(409, "repeat_limit_reached", "Too many repeating tasks.");
        // The date in the account's zone, which near midnight can differ from the machine's date.
        const QDate today = QDateTime::fromMSecsSinceEpoch(now(), zone()).date();
        // Optional limits of the wrong kind are stored as null instead of being refused. The
        // version starts at 1, the number a first change has to name.
        Json entry = {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                      {"bot_id", botId.toStdString()},
                      {"prompt", textOf(*body, "prompt").trimmed().toStdString()},
                      {"repeat", json::member(*body, "repeat")},
                      {"time", json::member(*body, "time")},
                      {"time_zone", timeZone.toStdString()},
                      {"time_zone_pinned", false},
                      {"starts_on", today.toString(Qt::ISODate).toStdString()},
                      {"ends_on", validDate(json::member(*body, "ends_on"))
                                      ? json::member(*body, "ends_on")
                                      : Json(nullptr)},
                      {"max_runs", json::member(*body, "max_runs").is_number_integer()
                                       ? json::member(*body, "max_runs")
                                       : Json(nullptr)},
                      {"run_count", 0},
                      {"state", "active"},
                      {"end_reason", nullptr},
                      {"summary", ""},
                      {"created_by", "owner"},
                      {"authority", "owner_app"},
                      {"version", 1},
                      {"pending_change", nullptr},
                      {"next_run_at", nullptr},
                      {"last_run_at", nullptr}};
        // Filled in after the entry exists, since nextRun reads its state, time and repeat.
        entry["next_run_at"] = nextRun(entry);
        series.append(entry);
        return scheduleReply(201, Json{{"series", entry}});
    }

    // The three final states; a series in one of them takes no more changes.
    static bool closed(const Json &entry)
    {
        const QString state = textOf(entry, "state");
        return state == u"ended" || state == u"cancelled" || state == u"declined";
    }

    // All checks come before the first write, so a refused change leaves both the entry and its
    // version untouched.
    ScriptedReply updateSeries(const QString &botId, const QString &id,
                               const RecordedRequest &request)
    {
        Json *entry = findIn(series, botId, id);
        if (!entry)
            return scheduleError(404, "not_found", "That repeating task is unknown.");
        const std::optional<Json> body = json::parseObject(request.body);
        if (!body)
            return scheduleError(400, "invalid_request", "The change is not JSON.");
        // Compares optional numbers, so a request without expected_version does not match a
        // numbered series and gets 409. This comes before the check for a closed series, so a
        // client with an old copy hears of the conflict first.
        if (json::toInt64(json::member(*body, "expected_version")) !=
            json::toInt64(json::member(*entry, "version")))
            return scheduleError(409, "version_conflict", "This task changed.");
        if (closed(*entry))
            return scheduleError(409, "series_closed", "This repeating task has ended.");
        if (textOf(*entry, "state") == u"awaiting_approval")
            return scheduleError(409, "approval_pending", "Waiting for the owner's answer.");
        if (body->contains("repeat") && !validRepeat((*body)["repeat"]))
            return scheduleError(422, "invalid_repeat", "That repeat isn't valid.");
        if (body->contains("time") && !validTime((*body)["time"]))
            return scheduleError(422, "invalid_time", "Choose a time.");
        const bool editing =
            body->contains("prompt") || body->contains("repeat") || body->contains("time");
        const Json &paused = json::member(*body, "paused");
        // Any explicit "paused": false counts as resuming, even when the series is already active.
        const bool resuming = paused.is_boolean() && !paused.get<bool>();
        // With repeating turned off a series can still be paused or cancelled, nothing more.
        if (!enabled && (editing || resuming))
            return scheduleError(409, "repeating_disabled", "Repeating tasks are turned off.");
        for (const char *key : {"prompt", "repeat", "time", "ends_on", "max_runs"})
            if (body->contains(key))
                (*entry)[key] = (*body)[key];
        // Without a boolean the state stays as it is. The state has to be set before nextRun is
        // called below: pausing then clears the next run and resuming works it out again.
        if (paused.is_boolean())
            (*entry)["state"] = paused.get<bool>() ? "paused" : "active";
        (*entry)["pending_change"] = nullptr;
        (*entry)["version"] = json::toInt64((*entry)["version"]).value_or(0) + 1;
        (*entry)["next_run_at"] = nextRun(*entry);
        return scheduleReply(200, Json{{"series", *entry}});
    }

    // Keeps the series in the list as cancelled and raises its version, so an edit made from an
    // earlier copy is refused. No expected_version is asked for here.
    ScriptedReply cancelSeries(const QString &botId, const QString &id)
    {
        Json *entry = findIn(series, botId, id);
        if (!entry)
            return scheduleError(404, "not_found", "That repeating task is unknown.");
        if (closed(*entry))
            return scheduleError(409, "series_closed", "This repeating task has ended.");
        (*entry)["state"] = "cancelled";
        (*entry)["end_reason"] = "cancelled_by_owner";
        (*entry)["pending_change"] = nullptr;
        (*entry)["next_run_at"] = nullptr;
        (*entry)["version"] = json::toInt64((*entry)["version"]).value_or(0) + 1;
        return scheduleReply(200, Json{{"series", *entry}});
    }
};

DemoSchedules::DemoSchedules(const Json &block, QStringList botIds, Clock clock)
    : d(std::make_unique<Private>())
{
    d->clock = std::move(clock);
    d->botIds = std::move(botIds);
    // Repeating is on unless the block holds an explicit false.
    d->enabled =
        !json::member(block, "enabled").is_boolean() || json::member(block, "enabled").get<bool>();
    d->timeZone = textOf(block, "time_zone");
    for (const Json &task : json::member(block, "tasks"))
        d->tasks.append(task);
    for (const Json &entry : json::member(block, "series"))
        d->series.append(entry);
}

DemoSchedules::~DemoSchedules() = default;

// Expects the path already split, as in v1, computers, {bot}, schedules, {id}: the bot is parts[2]
// and the id, when given, parts[4]. The first two parts are not checked here, so the caller must
// have matched them. An unknown bot or method gives none, which leaves the answer to the caller.
std::optional<ScriptedReply> DemoSchedules::answer(const RecordedRequest &request,
                                                   const QStringList &parts)
{
    if (parts.size() < 4 || parts.size() > 5 || !d->botIds.contains(parts[2]))
        return std::nullopt;
    const QString &botId = parts[2];
    const QByteArray &method = request.method;
    // value() gives an empty string when the path has no id, where parts[4] would be out of range.
    const QString id = parts.value(4);
    if (parts[3] == u"schedules") {
        if (parts.size() == 4 && method == "GET")
            return d->listTasks(botId);
        if (parts.size() == 4 && method == "POST")
            return d->createTask(botId, request);
        if (parts.size() == 5 && method == "DELETE")
            return d->cancelTask(botId, id);
        return std::nullopt;
    }
    if (parts[3] == u"schedule-series") {
        if (parts.size() == 4 && method == "GET")
            return scheduleReply(200, d->seriesPage(botId));
        if (parts.size() == 4 && method == "POST")
            return d->createSeries(botId, request);
        if (parts.size() == 5 && method == "PATCH")
            return d->updateSeries(botId, id, request);
        if (parts.size() == 5 && method == "DELETE")
            return d->cancelSeries(botId, id);
    }
    return std::nullopt;
}

} // namespace orvo::test
