/*
 * Answers the account activity, card and run routes from memory. The constructor stores the start
 * time and builds the generated history and its runs once; after that only the cache of event
 * lists grows, and what changes with time is worked out from the clock at each request. A list
 * request rebuilds the merged history, sorts it and cuts out a page, while a run request looks the
 * run up by id and builds its event list on first use. Run ids are hashed from fixed seeds, so a
 * restart keeps them.
 */
#include "demo_activity.h"

#include "demo_json.h"
#include "core/json.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <map>
#include <vector>

namespace orvo::test {
namespace {

// With 47 minutes between items the oldest, number 269, lies 12,643 minutes, close to nine days,
// before the newest generated one.
constexpr int kGenerated = 270;
// page() refuses a larger limit with a 400, unlike the event limit in runRoute(), which is
// clamped.
constexpr int kMaxPage = 50;
constexpr int kCardItems = 10;
constexpr qint64 kMinute = 60'000;
// The live item of Nova's card runs for its first two minutes.
constexpr qint64 kLiveRunMs = 2 * kMinute;

// Twenty titles against a status cycle of twelve, so a pairing of title and status from the tables
// repeats after 60 items.
const char *const kTitles[] = {
    "Checked the support inbox",       "Updated the pricing sheet",
    "Summarised the customer calls",   "Prepared the weekly metrics",
    "Cleaned up the CRM duplicates",   "Drafted the release notes",
    "Reviewed the open invoices",      "Booked the meeting room",
    "Collected the survey answers",    "Compared the vendor quotes",
    "Archived last month's tickets",   "Sent the onboarding emails",
    "Checked the uptime report",       "Tidied the shared drive",
    "Translated the FAQ into Swedish", "Reconciled the expense reports",
    "Researched conference venues",    "Wrote the partner newsletter",
    "Scheduled the social posts",      "Followed up with late payers",
};
// Six entries divide the status cycle of twelve evenly, so each position of the cycle keeps one
// summary: the failed items 7, 19 and 31 all take entry 1.
const char *const kSummaries[] = {
    "Everything was in order.",
    "Three items need your review.",
    "Saved the result to Files.",
    "",
    "Found two duplicates and merged them.",
    "Sent a short summary to the team.",
};
// Picked by a run's index modulo six, so position in the status cycle fixes the tool too: the
// running items 10, 22 and 34 all show entry 4.
const char *const kTools[] = {"web_search", "files.read",         "spreadsheet.update",
                              "mail.send",  "calendar.find_slot", "browser.openURL"};

// Hashing makes the id depend on the seed alone, so the item and the run that share a seed agree
// without a lookup table. The text is lower case, which runRoute() relies on.
QString stableId(const QString &seed)
{
    // A UUID holds 16 bytes, half of the SHA-256 result.
    QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).left(16);
    // The high four bits become the version, 4: a byte 0xab turns into 0x4b.
    hash[6] = static_cast<char>((hash[6] & 0x0f) | 0x40);
    // The top two bits become the RFC 4122 variant, binary 10: a byte 0xff turns into 0xbf.
    hash[8] = static_cast<char>((hash[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(hash).toString(QUuid::WithoutBraces);
}

ScriptedReply reply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

ScriptedReply refusal(int status, const char *code, const char *message)
{
    // The inner list of string-led pairs is read by the JSON library as an object, so the body is
    // {"error": {"code": ..., "message": ...}}.
    return reply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

QString query(const RecordedRequest &request, const char *key)
{
    // A key that is absent gives an empty string, so callers tell "not sent" from a value by
    // testing for empty or by a failed number conversion.
    return QUrlQuery(QString::fromLatin1(request.query))
        .queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// An opaque page cursor: the offset and the filter, so a cursor of one filter fails in another.
QString cursorFor(int offset, const QString &botId)
{
    // Offset 30 for bot nova gives "o=30;b=nova" before encoding, and "o=30;b=" without a filter.
    // A bot id must hold no ";", since offsetOf() splits there.
    const QByteArray plain = "o=" + QByteArray::number(offset) + ";b=" + botId.toUtf8();
    return QString::fromLatin1(
        plain.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<int> offsetOf(const QString &cursor, const QString &botId)
{
    // This decoding skips characters outside the alphabet instead of failing, so it is the checks
    // on the decoded text that turn a broken cursor away.
    const QByteArray plain =
        QByteArray::fromBase64(cursor.toLatin1(), QByteArray::Base64UrlEncoding);
    const QList<QByteArray> parts = plain.split(';');
    // Exactly two parts, and the bot must be the one of this request: a cursor made for the
    // unfiltered list ends in "b=" and fails once a bot is asked for.
    if (parts.size() != 2 || !parts[0].startsWith("o=") || parts[1] != "b=" + botId.toUtf8())
        return std::nullopt;
    bool ok = false;
    const int offset = parts[0].mid(2).toInt(&ok);
    // The first page has no cursor, so an offset of 0 or less was not made by cursorFor(). A
    // number too big for an int clears ok and is refused as well.
    return ok && offset > 0 ? std::optional(offset) : std::nullopt;
}

// Chooses the script in eventsOf(). Four of the kinds belong to one generated item each, live to
// the run that finishes while the demo is open, and plain to the rest.
enum class RunKind { plain, rich, reconciliation, nothing, huge, live };

struct ActivityRun {
    QString id;
    QString botId;
    // The run's own wording, which differs from its item's for uncertain outcomes. It stays empty
    // for the live run, whose status statusOf() takes from the clock.
    QString status;
    RunKind kind = RunKind::plain;
    // The number of the item in the generated history; it selects the tool, the call id and the
    // attached file of a plain run.
    int index = 0;
    qint64 createdMs = 0;
    QString title;
};

} // namespace

struct DemoActivity::Private {
    Clock clock;
    Times times;
    Files files;
    // Set once in the constructor, before load(), because the generated times and the end of the
    // live run are counted from it.
    qint64 startMs = 0;
    // Kept in the order of the data file, since generate() hands items to the bots in turn by
    // position.
    QStringList botIds;
    QHash<QString, QString> conversations;
    QHash<QString, Json> cardItems; // bot → the data file's card list
    // Kept with its times unwritten; history() passes the list through times() on each call.
    Json accountItems = Json::array();
    // Built newest first and never changed afterwards.
    std::vector<Json> generated;
    // Keyed by the lower-case run id.
    QHash<QString, ActivityRun> runs;
    // Filled on demand by eventsOf(). The shared pointers let a caller go on reading a list
    // whatever happens to the table.
    QHash<QString, std::shared_ptr<const std::vector<Json>>> events;

    QString liveRunId() const { return stableId(QStringLiteral("demo-activity-live")); }
    // The boundary counts as finished: at exactly 120,000 ms after the start the run is done.
    bool liveDone(qint64 now) const { return now >= startMs + kLiveRunMs; }

    // The bots come first, because the reply paths are matched against their ids, and generate()
    // comes last, because it spreads its items over them.
    void load(const Json &data)
    {
        for (const Json &bot : json::member(data, "bots")) {
            const QString id = json::stringOrNone(json::member(bot, "id")).value_or(QString());
            botIds.append(id);
            conversations.insert(id, json::stringOrNone(json::member(bot, "conversation_id"))
                                         .value_or(QStringLiteral("conv-") + id));
        }
        for (const Json &entry : json::member(data, "replies")) {
            const QString path =
                json::stringOrNone(json::member(entry, "path")).value_or(QString());
            const Json &items = json::member(json::member(entry, "body"), "activity");
            // When the data file gives a path twice, the later reply replaces the earlier one.
            if (path == u"/v1/account/activity")
                accountItems = items;
            for (const QString &bot : std::as_const(botIds))
                if (path == QStringLiteral("/v1/computers/") + bot + QStringLiteral("/activity"))
                    cardItems.insert(bot, items);
        }
        generate();
    }

    // The older history: every bot in turn, 47 minutes apart, in every status.
    void generate()
    {
        // The newest generated item lies five hours before the start, which leaves the time since
        // then to the live item and the data file.
        const qint64 firstMs = startMs - 5 * 60 * kMinute;
        for (int i = 0; i < kGenerated; ++i) {
            // Without bots in the data file the history still has an owner, and the modulo is
            // never taken by zero.
            const QString bot =
                botIds.isEmpty() ? QStringLiteral("nova") : botIds[i % botIds.size()];
            // Item 12 lies 564 minutes, 9 h 24 min, before item 0, so 14 h 24 min before the
            // start.
            const qint64 at = firstMs - i * 47 * kMinute;
            QString status;
            // Of twelve items in a row the first seven are completed, and the other five statuses
            // follow once each.
            switch (i % 12) {
            case 7:
                status = QStringLiteral("failed");
                break;
            case 8:
                status = QStringLiteral("cancelled");
                break;
            case 9:
                status = QStringLiteral("pending");
                break;
            case 10:
                status = QStringLiteral("running");
                break;
            case 11:
                status = QStringLiteral("uncertain");
                break;
            default:
                status = QStringLiteral("completed");
            }
            RunKind kind = RunKind::plain;
            QString title = QString::fromUtf8(kTitles[i % std::size(kTitles)]);
            QString summary = QString::fromUtf8(kSummaries[i % std::size(kSummaries)]);
            // The four scripted runs sit at 0, 3, 6 and 12. The cycle makes these positions
            // completed and the rule for items without a run passes them by, so only number 3
            // needs a status of its own. Moving one to another position needs both checked again.
            if (i == 0) {
                kind = RunKind::rich;
                title = QStringLiteral("Compiled the competitor pricing report");
                summary = QStringLiteral("Pricing of eight competitors, with the spreadsheet.");
            } else if (i == 3) {
                kind = RunKind::reconciliation;
                status = QStringLiteral("uncertain");
                title = QStringLiteral("Sent the invoice reminders");
                summary = QStringLiteral("The connection ended while the emails were going out.");
            } else if (i == 6) {
                kind = RunKind::nothing;
                title = QStringLiteral("Checked for new sign-ups");
                summary = QString();
            } else if (i == 12) {
                kind = RunKind::huge;
                title = QStringLiteral("Reconciled the year's invoices");
                summary = QStringLiteral("Went through every invoice of the year, one by one.");
            }
            // The number is padded to three digits, as in act-007, which is enough for the 270
            // items.
            Json item{
                {"id", QStringLiteral("act-%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()},
                {"bot_id", bot.toStdString()},
                {"kind", status == u"pending" ? "schedule" : "run"},
                {"title", title.toStdString()},
                {"summary", summary.toStdString()},
                {"status", status.toStdString()},
                {"occurred_at", seconds(at)},
                {"scheduled_for", nullptr},
                {"run_id", nullptr},
                {"schedule_id", nullptr}};
            // A pending item stands for something planned: it gets a future time and a schedule
            // id, and its run_id stays null.
            if (status == u"pending") {
                // The plans are five hours apart: item 9 is due 5 hours after the start, item 21
                // after 10, since 21 / 12 + 1 is 2.
                item["scheduled_for"] = seconds(startMs + (i / 12 + 1) * 5 * 60 * kMinute);
                item["schedule_id"] =
                    stableId(QStringLiteral("demo-schedule-%1").arg(i)).toStdString();
            } else if (i % 10 != 5) { // a few actions carry no run
                ActivityRun run;
                run.id = stableId(QStringLiteral("demo-activity-run-%1").arg(i));
                run.botId = bot;
                run.kind = kind;
                run.index = i;
                run.createdMs = at;
                run.title = title;
                // An item says just "uncertain", while the run tells two cases apart: item 3 still
                // needs reconciliation, and the others were closed that way.
                run.status = kind == RunKind::reconciliation
                                 ? QStringLiteral("needs_reconciliation")
                             : status == u"uncertain" ? QStringLiteral("closed_uncertain")
                                                      : status;
                item["run_id"] = run.id.toStdString();
                // The key equals the item's run_id, so the id a client reads from the list finds
                // the run in runRoute().
                runs.insert(run.id, run);
            }
            generated.push_back(std::move(item));
        }
        // This run always belongs to nova and has no entry in generated; liveItem() makes its item
        // for each request. Its title is written in both places and must stay the same.
        ActivityRun live;
        live.id = liveRunId();
        live.botId = QStringLiteral("nova");
        live.kind = RunKind::live;
        live.createdMs = startMs;
        live.title = QStringLiteral("Refreshed the pricing dashboard");
        runs.insert(live.id, live);
    }

    // Nova's live item: running for the demo's first two minutes, then completed.
    Json liveItem(qint64 now) const
    {
        // Read once, so that summary, status and time of one answer agree. On finishing,
        // occurred_at moves from the start to two minutes later.
        const bool done = liveDone(now);
        return Json{{"id", "act-nova-live"},
                    {"bot_id", "nova"},
                    {"kind", "run"},
                    {"title", "Refreshed the pricing dashboard"},
                    {"summary", done ? "All eight charts now show this week's prices."
                                     : "Pulling this week's prices."},
                    {"status", done ? "completed" : "running"},
                    {"occurred_at", seconds(done ? startMs + kLiveRunMs : startMs)},
                    {"scheduled_for", nullptr},
                    {"run_id", liveRunId().toStdString()},
                    {"schedule_id", nullptr}};
    }

    // The whole history, newest first.
    std::vector<Json> history(qint64 now) const
    {
        // Built anew for each request, because the live item depends on the moment. times() has to
        // run before the sort, which reads occurred_at as a number.
        std::vector<Json> all;
        all.push_back(liveItem(now));
        for (const Json &item : times(accountItems))
            all.push_back(item);
        for (const QString &bot : botIds)
            for (const Json &item : times(cardItems.value(bot, Json::array())))
                all.push_back(item);
        all.insert(all.end(), generated.begin(), generated.end());
        // Stable, so items with equal times keep the order in which they were added here, and a
        // later page cuts the same sequence. An item without a numeric time counts as 0 and goes
        // last.
        std::stable_sort(all.begin(), all.end(), [](const Json &a, const Json &b) {
            return json::toDouble(a["occurred_at"]).value_or(0) >
                   json::toDouble(b["occurred_at"]).value_or(0);
        });
        return all;
    }

    ScriptedReply page(const RecordedRequest &request) const
    {
        bool ok = false;
        // The limit is required: when it is absent the conversion of the empty text fails, and the
        // request gets the 400.
        const int limit = query(request, "limit").toInt(&ok);
        if (!ok || limit < 1 || limit > kMaxPage)
            return refusal(400, "invalid_limit", "The page size is invalid.");
        const QString botId = query(request, "bot_id");
        if (!botId.isEmpty() && !botIds.contains(botId))
            return refusal(404, "bot_not_found", "The teammate is unknown.");
        int offset = 0;
        if (const QString cursor = query(request, "cursor"); !cursor.isEmpty()) {
            // Checked against the bot of this request, so a client has to drop its cursor when it
            // changes the filter.
            const std::optional<int> found = offsetOf(cursor, botId);
            if (!found)
                return refusal(400, "invalid_cursor", "The page cursor is invalid.");
            offset = *found;
        }
        std::vector<Json> listed;
        // The list is this loop's own copy, so its items can be moved out. With a filter each item
        // needs a string bot_id, as get() throws on another type.
        for (Json &item : history(clock()))
            if (botId.isEmpty() || item["bot_id"].get<std::string>() == botId.toStdString())
                listed.push_back(std::move(item));
        Json items = Json::array();
        // An offset past the end gives an empty page, and then next_cursor is null.
        for (int i = offset; i < int(listed.size()) && i < offset + limit; ++i)
            items.push_back(listed[i]);
        Json body{{"activity", items}};
        // With 60 items and a limit of 30, the first page gives a cursor for 30; the second
        // reaches 60, which is not below 60, and ends with null.
        body["next_cursor"] = offset + limit < int(listed.size())
                                  ? Json(cursorFor(offset + limit, botId).toStdString())
                                  : Json(nullptr);
        return reply(200, body);
    }

    ScriptedReply card(const QString &botId) const
    {
        Json items = Json::array();
        // The history is newest first, so the first ten matches are the latest ten. answer() has
        // already checked that the bot is known.
        for (const Json &item : history(clock()))
            if (item["bot_id"].get<std::string>() == botId.toStdString() &&
                items.size() < kCardItems)
                items.push_back(item);
        return reply(200, Json{{"activity", items}});
    }

    QString statusOf(const ActivityRun &run) const
    {
        if (run.kind == RunKind::live)
            return liveDone(clock()) ? QStringLiteral("completed") : QStringLiteral("running");
        return run.status;
    }

    Json runJson(const ActivityRun &run) const
    {
        return Json{{"id", run.id.toStdString()},
                    {"bot_id", run.botId.toStdString()},
                    {"conversation_id", conversations.value(run.botId).toStdString()},
                    {"status", statusOf(run).toStdString()},
                    {"created_at", seconds(run.createdMs)}};
    }

    // The key of the live run gains a "+" once it is done, so the short list cached earlier is not
    // returned again. The longer list repeats the first two events with the same numbers, so a
    // client that has read up to 2 goes on at 3 with tool_finished.
    std::shared_ptr<const std::vector<Json>> eventsOf(const ActivityRun &run)
    {
        // The live run's events grow when it finishes; the others are made once.
        const QString key =
            run.kind == RunKind::live && liveDone(clock()) ? run.id + QStringLiteral("+") : run.id;
        if (const auto found = events.constFind(key); found != events.cend())
            return *found;
        auto list = std::make_shared<std::vector<Json>>();
        std::int64_t seq = 0;
        qint64 at = run.createdMs;
        // Numbers start at 1 and rise by 1, and each event is dated one second after the one
        // before, beginning one second after the run was created.
        const auto push = [&](const char *type, Json data) {
            list->push_back(Json{{"seq", ++seq},
                                 {"event_type", type},
                                 {"data_json", std::move(data)},
                                 {"created_at", seconds(at += 1'000)}});
        };
        // Without an end type the tool stays open, which is how a step still under way or cut off
        // looks in the events.
        const auto step = [&](const char *name, const std::string &callId, const char *end) {
            push("tool_started", Json{{"name", name}, {"tool_call_id", callId}});
            if (end)
                push(end, Json{{"tool_call_id", callId}});
        };
        const QList<Json> own = files(run.botId);
        // The file is copied before a bot_id is added, so the bot's own list stays as files() gave
        // it.
        const auto attach = [&](const Json &file, const char *owner = nullptr) {
            Json data = file;
            if (owner)
                data["bot_id"] = owner;
            push("assistant_attachment", std::move(data));
        };
        push("run_started", Json::object());
        switch (run.kind) {
        case RunKind::rich: {
            step("web_search", "call_search_1", "tool_finished");
            step("browser.openURL", "call_open_2", "tool_failed");
            // The id is 141 characters long: "call_" and 136 times x.
            const std::string longId = "call_" + std::string(136, 'x');
            step("spreadsheet.write_rows", longId, "tool_finished"); // keyed by its sequence
            QString report = QStringLiteral("Competitor pricing, week 11\n\n");
            // The text grows line by line until it passes 24,000 characters, and the line that
            // passes the mark is kept whole.
            for (int i = 1; report.size() <= 24'000; ++i)
                report += QStringLiteral("%1. Fabrikam, Contoso, Northwind and Tailspin keep their "
                                         "per-seat prices; Litware added a yearly plan at $12 a "
                                         "seat, and Proseware now bundles support with every plan "
                                         "above ten seats.\n")
                              .arg(i);
            push("assistant_message", Json{{"content", report.toStdString()}});
            if (!own.isEmpty()) {
                attach(own.first());
                attach(own.first()); // sent twice, shown once
            }
            const QList<Json> others = files(QStringLiteral("atlas"));
            if (!others.isEmpty())
                attach(others.first(), "atlas"); // another bot's file is not this run's
            if (own.size() > 1)
                attach(own[1]);
            push("assistant_message",
                 Json{{"content", "I attached the spreadsheet and the source notes."}});
            push("run_completed", Json::object());
            break;
        }
        case RunKind::reconciliation:
            // The step gets no end and the run no closing event, so the events themselves leave
            // the outcome open.
            step("mail.send", "call_mail_1", nullptr);
            push("assistant_message", Json{{"content", "Sending the reminders to 14 customers."}});
            break;
        case RunKind::nothing:
            push("run_completed", Json::object());
            break;
        case RunKind::huge:
            // A step adds two events and each 25th step a message as well, so the loop stops at
            // sequence number 5,201, after 2,549 steps.
            for (int i = 0; seq < 5'200; ++i) {
                const std::string id = "call-" + std::to_string(i);
                step(i % 2 ? "ledger.match" : "files.read", id, "tool_finished");
                // Each message covers 100 invoices: i = 0 says 1 to 100, i = 25 says 101 to 200.
                if (i % 25 == 0)
                    push("assistant_message",
                         Json{{"content", QStringLiteral("Matched invoices %1 to %2 against the "
                                                         "ledger.")
                                              .arg(i * 4 + 1)
                                              .arg(i * 4 + 100)
                                              .toStdString()}});
            }
            break;
        case RunKind::live:
            step("web_search", "call_live_1", liveDone(clock()) ? "tool_finished" : nullptr);
            if (liveDone(clock())) {
                push("assistant_message",
                     Json{{"content", "The pricing dashboard now shows this week's prices."}});
                push("run_completed", Json::object());
            }
            break;
        case RunKind::plain: {
            // Pending items have no run, so the status here is completed, failed, cancelled,
            // running or closed_uncertain.
            const char *tool = kTools[run.index % std::size(kTools)];
            const QString status = run.status;
            step(tool, "call_" + std::to_string(run.index),
                 status == u"failed"    ? "tool_failed"
                 : status == u"running" ? nullptr
                                        : "tool_finished");
            if (status == u"completed" || status == u"closed_uncertain")
                push("assistant_message",
                     Json{{"content", (QStringLiteral("Done: ") + run.title.toLower() +
                                       QStringLiteral(".\n\nNothing else needs your attention."))
                                          .toStdString()}});
            // Run 1 with two files attaches own[1], as 1 % 4 is 1 and 1 % 2 is 1. The test for
            // files comes before the modulo and keeps it from dividing by zero.
            if (status == u"completed" && run.index % 4 == 1 && !own.isEmpty())
                attach(own[run.index % own.size()]);
            // A run that is still running or was closed as uncertain gets no closing event.
            if (status == u"failed")
                push("run_failed", Json::object());
            else if (status == u"cancelled")
                push("run_cancelled", Json::object());
            else if (status == u"completed")
                push("run_completed", Json::object());
            break;
        }
        }
        events.insert(key, list);
        return list;
    }

    std::optional<ScriptedReply> runRoute(const RecordedRequest &request, const QStringList &parts)
    {
        // The ids are stored in lower case, so the path may use either. The iterator stays valid
        // below because eventsOf() adds to events and not to runs.
        const auto found = runs.constFind(parts[2].toLower());
        if (found == runs.cend() || request.method != "GET")
            return std::nullopt;
        if (parts.size() == 3)
            return reply(200, Json{{"run", runJson(*found)}});
        if (parts.size() != 4 || parts[3] != u"events")
            return std::nullopt;
        bool ok = false;
        // after_seq must be sent; 0 asks for the events from the beginning. A client goes on by
        // sending the last number it received.
        const std::int64_t after = query(request, "after_seq").toLongLong(&ok);
        if (!ok || after < 0)
            return refusal(400, "invalid_cursor", "The event cursor is invalid.");
        // The limit is lenient: absent, unreadable or below 1 means the largest page, and a bigger
        // one is cut to it.
        const int asked = query(request, "limit").toInt();
        const int limit = std::clamp(asked > 0 ? asked : kMaxEventPage, 1, kMaxEventPage);
        const std::shared_ptr<const std::vector<Json>> all = eventsOf(*found);
        Json list = Json::array();
        for (const Json &event : *all)
            if (event["seq"].get<std::int64_t>() > after && int(list.size()) < limit)
                list.push_back(event);
        return reply(200, Json{{"events", list}});
    }
};

DemoActivity::DemoActivity(const Json &data, Clock clock, Times times, Files files)
    : d(std::make_unique<Private>())
{
    d->clock = std::move(clock);
    d->times = std::move(times);
    d->files = std::move(files);
    // Asks the stored clock, because the parameter has been moved from. load() needs this value
    // for the times it generates.
    d->startMs = d->clock();
    d->load(data);
}

// Defined here because destroying the pointer needs the complete Private.
DemoActivity::~DemoActivity() = default;

std::optional<ScriptedReply> DemoActivity::answer(const RecordedRequest &request)
{
    const QString path = QString::fromUtf8(request.path);
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path == u"/v1/account/activity" && request.method == "GET")
        return d->page(request);
    // An unknown bot gets no answer from this class instead of an error, so the caller can go on
    // with the request.
    if (parts.size() == 4 && parts[0] == u"v1" && parts[1] == u"computers" &&
        parts[3] == u"activity" && request.method == "GET" && d->botIds.contains(parts[2]))
        return d->card(parts[2]);
    if (parts.size() >= 3 && parts[0] == u"v1" && parts[1] == u"runs")
        return d->runRoute(request, parts);
    return std::nullopt;
}

} // namespace orvo::test
