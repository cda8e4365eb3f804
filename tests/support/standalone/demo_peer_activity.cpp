/*
 * Serves read-only, paged lists of the messages and handoffs between demo bots. load() builds
 * every record once, at construction, numbering messages and handoffs separately from 1 in the
 * order they are added. answer() then picks a list by the last path part, and page() filters it
 * for one bot and continues after a given sequence number. Nothing changes after loading, so
 * repeated requests give the same pages. Paging depends on the records staying in rising sequence
 * order.
 */
#include "demo_peer_activity.h"

#include "core/json.h"

#include <QStringList>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace orvo::test {

namespace {

// The fallback stands in when the key holds no string; nameOf() uses this to show a bot's id when
// no name is known.
QString peerText(const Json &object, const char *key, const QString &fallback = {})
{
    return json::stringOrNone(json::member(object, key)).value_or(fallback);
}

QString peerQuery(const RecordedRequest &request, const char *key)
{
    return QUrlQuery(QString::fromLatin1(request.query))
        .queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// Ids of the filler records stay the same across restarts, like the rest of the history.
QString peerUuid(const QString &seed)
{
    // Version 5 ids are computed from this namespace and the seed, so changing the namespace would
    // change every generated id.
    static const QUuid space(QStringLiteral("6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f"));
    return QUuid::createUuidV5(space, seed).toString(QUuid::WithoutBraces);
}

} // namespace

struct DemoPeerActivity::Private {
    std::vector<Json> messages; // rising seq, as the server keeps them
    std::vector<Json> handoffs;
    Json names = Json::object();

    QString nameOf(const QString &botId) const
    {
        // The temporary UTF-8 array lives until the whole expression ends, so the pointer stays
        // valid during the call.
        return peerText(names, botId.toUtf8().constData(), botId);
    }

    Json message(const QString &id, const QString &from, const QString &to, const QString &content,
                 const Json &at) const
    {
        // The number comes from the current list size, so each message has to be stored before the
        // next is built; otherwise two would share a number.
        const std::int64_t seq = std::int64_t(messages.size()) + 1;
        // Sorting the two ids gives both directions one conversation: b2 to b1 and b1 to b2 both
        // become "peer-b1-b2". The direction is only a starting value, which page() sets anew for
        // the bot that asks.
        return Json{{"id", id.toStdString()},
                    {"seq", seq},
                    {"conversation_id",
                     ("peer-" + std::min(from, to) + "-" + std::max(from, to)).toStdString()},
                    {"sender_bot_id", from.toStdString()},
                    {"sender_name", nameOf(from).toStdString()},
                    {"recipient_bot_id", to.toStdString()},
                    {"recipient_name", nameOf(to).toStdString()},
                    {"source_run_id", peerUuid(QStringLiteral("run:%1").arg(seq)).toStdString()},
                    {"tool_call_id", QStringLiteral("call-%1").arg(seq).toStdString()},
                    {"content", content.toStdString()},
                    {"direction", "outbox"},
                    {"created_at", at}};
    }

    // Filler goes in before the written messages and so gets the lower sequence numbers. The times
    // are not compared, so the data has to put the filler earlier for both orders to agree.
    void load(const Json &block)
    {
        // Has to come first, because message() looks up the names while it builds each record.
        names = json::member(block, "names");
        const Json &filler = json::member(block, "filler");
        const Json &between = json::member(filler, "between");
        const Json &contents = json::member(filler, "contents");
        const double from = json::member(filler, "from").is_number()
                                ? json::member(filler, "from").get<double>()
                                : 0;
        const double every = json::toInt64(json::member(filler, "every_s")).value_or(3600);
        const std::int64_t count = json::toInt64(json::member(filler, "count")).value_or(0);
        // Pairs and texts are each reused in turn. With 2 pairs, 3 texts and the default spacing
        // of 3600, item 4 takes pair 0 and text 1, at from + 14400. The checks for empty arrays
        // also keep the remainders from dividing by zero.
        for (std::int64_t i = 0; between.is_array() && !between.empty() && contents.is_array() &&
                                 !contents.empty() && i < count;
             ++i) {
            const Json &pair = between[std::size_t(i) % between.size()];
            messages.push_back(message(peerUuid(QStringLiteral("filler:%1").arg(i)),
                                       json::toQString(pair[0]), json::toQString(pair[1]),
                                       json::toQString(contents[std::size_t(i) % contents.size()]),
                                       Json(from + double(i) * every)));
        }
        for (const Json &entry : json::member(block, "messages"))
            messages.push_back(message(peerText(entry, "id"), peerText(entry, "from"),
                                       peerText(entry, "to"), peerText(entry, "content"),
                                       json::member(entry, "at")));
        for (const Json &entry : json::member(block, "handoffs")) {
            const QString id = peerText(entry, "id");
            const QString from = peerText(entry, "from");
            const QString to = peerText(entry, "to");
            const QString status = peerText(entry, "status");
            // Only these three states count as ended; any other leaves completed_at null.
            const bool finished =
                status == u"completed" || status == u"failed" || status == u"cancelled";
            const Json &at = json::member(entry, "at");
            // Root and parent run share one seed and so one id, which fits a depth of 0. Both the
            // creation and update time come from the single "at" value.
            handoffs.push_back(
                Json{{"id", id.toStdString()},
                     {"handoff_id", id.toStdString()},
                     {"seq", std::int64_t(handoffs.size()) + 1},
                     {"status", status.toStdString()},
                     {"root_run_id", peerUuid(QStringLiteral("root:") + id).toStdString()},
                     {"parent_run_id", peerUuid(QStringLiteral("root:") + id).toStdString()},
                     {"child_run_id", nullptr},
                     {"sender_bot_id", from.toStdString()},
                     {"sender_name", nameOf(from).toStdString()},
                     {"recipient_bot_id", to.toStdString()},
                     {"recipient_name", nameOf(to).toStdString()},
                     {"depth", 0},
                     {"pending_reason", json::member(entry, "pending_reason")},
                     {"task", peerText(entry, "task").toStdString()},
                     {"error_code", json::member(entry, "error_code")},
                     {"result", json::member(entry, "result")},
                     {"created_at", at},
                     {"updated_at", at},
                     {"completed_at", finished ? at : Json(nullptr)}});
        }
    }

    // Being at either end is enough, so one record shows up in the lists of both bots.
    static bool involves(const Json &record, const QString &bot)
    {
        return peerText(record, "sender_bot_id") == bot ||
               peerText(record, "recipient_bot_id") == bot;
    }

    static Json page(const std::vector<Json> &records, const char *key, const QString &bot,
                     const RecordedRequest &request, bool withDirection)
    {
        // Without after_seq this is 0, and since numbering starts at 1 the list begins with the
        // first record.
        const std::int64_t after = peerQuery(request, "after_seq").toLongLong();
        // A missing or unreadable limit turns into 0 and is raised to 1; anything above 200 is
        // lowered to 200.
        const int limit = std::clamp(peerQuery(request, "limit").toInt(), 1, 200);
        Json list = Json::array();
        bool more = false;
        for (const Json &record : records) {
            if (!involves(record, bot) || json::toInt64(record["seq"]).value_or(0) <= after)
                continue;
            // Tested only once a further matching record turns up, so a page that ends exactly on
            // the last match isn't marked as truncated.
            if (int(list.size()) == limit) {
                more = true;
                break;
            }
            // Works on a copy, because the same message is "outbox" for its sender and "inbox" for
            // its recipient.
            Json shown = record;
            if (withDirection)
                shown["direction"] =
                    peerText(record, "recipient_bot_id") == bot ? "inbox" : "outbox";
            list.push_back(std::move(shown));
        }
        // For matches 2, 5 and 9 and a limit of 2, the first page holds 2 and 5 with next_cursor
        // 5; after_seq=5 then gives 9 and a null cursor. back() has an element whenever more is
        // true, since the limit is at least 1.
        return Json{{key, list},
                    {"truncated", more},
                    {"next_cursor", more ? list.back()["seq"] : Json(nullptr)}};
    }
};

DemoPeerActivity::DemoPeerActivity(const Json &block) : d(std::make_unique<Private>())
{
    d->load(block);
}

DemoPeerActivity::~DemoPeerActivity() = default;

std::optional<ScriptedReply> DemoPeerActivity::answer(const RecordedRequest &request)
{
    // Empty parts are dropped, so the leading slash adds no part and a full route has exactly
    // four.
    const QStringList parts =
        QString::fromUtf8(request.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (request.method != "GET" || parts.size() != 4 || parts[0] != u"v1" ||
        parts[1] != u"computers")
        return std::nullopt;
    const QString &bot = parts[2];
    Json body;
    // A bot that appears in no record gets an empty list with status 200.
    if (parts[3] == u"peer-messages")
        body = Private::page(d->messages, "messages", bot, request, true);
    else if (parts[3] == u"peer-handoffs")
        body = Private::page(d->handoffs, "handoffs", bot, request, false);
    else
        return std::nullopt;
    return ScriptedReply::json(200, json::dumpCompact(body));
}

} // namespace orvo::test
