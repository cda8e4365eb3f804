/*
 * Answers the demo account's requests on sessions, password, recovery codes, usage, diagnostics,
 * connectors and monitors from state in memory. The constructor copies that state from the data
 * file and turns its relative times into epoch seconds; answer() then picks a route by path, and
 * the route reads or changes the state and replies. A result of none means that the caller should
 * try its next handler. The password itself lives with the caller and is reached through
 * callbacks, while the recovery codes made by security() are kept here and used up by recover().
 */
#include "demo_security.h"

#include "core/crypto.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>

namespace orvo::demo {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;

ScriptedReply securityReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

// Missing fields and values that are not strings read as empty text, so the routes can compare
// client input without checking its type first.
QString securityText(const Json &object, const char *key)
{
    return json::stringOrNone(json::member(object, key)).value_or(QString());
}

// "@secs:now-3d" style offsets from the data file, in seconds since the epoch.
qint64 securitySeconds(const Json &value)
{
    // Plain numbers are taken as epoch seconds already.
    if (value.is_number())
        return json::toInt64(value).value_or(0);
    const QString text = json::stringOrNone(value).value_or(QString());
    qint64 now = QDateTime::currentSecsSinceEpoch();
    // Text without the prefix, and a missing value, give the present moment.
    if (!text.startsWith(QStringLiteral("@secs:now")))
        return now;
    // The prefix has nine characters, so "@secs:now-3d" leaves "-3d": amount -3, unit d, and a
    // result of now - 259,200. The sign belongs to the amount, and a unit other than d, h or m
    // counts as seconds.
    const QString offset = text.mid(9);
    if (offset.isEmpty())
        return now;
    const QChar unit = offset.back();
    const qint64 amount = offset.chopped(1).toLongLong();
    const qint64 scale = unit == u'd' ? 86400 : unit == u'h' ? 3600 : unit == u'm' ? 60 : 1;
    return now + amount * scale;
}

// 16 random bytes make 32 hex digits, written as four groups of eight with dashes, 35 characters
// in all. recover() compares the whole text, so the dashes belong to the code.
QString securityCode()
{
    const QString hex = QString::fromLatin1(crypto::secureRandomBytes(16).toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 8) + u'-' + hex.mid(16, 8) + u'-' + hex.mid(24, 8);
}

} // namespace

struct DemoAccountSecurity::Private {
    // Callbacks into the caller's account, read at each use, so sign-in and these routes share one
    // password.
    Password password;
    Json sessions = Json::array();
    // At first only a number from the data file, with no codes behind it. After a set is
    // generated, or the password is changed, it equals the size of codes, so the two must change
    // together.
    int codesRemaining = 0;
    QSet<QString> codes; // the generated ones, each good for one recovery
    // Replaced by the data file's block; when that is not an object, answer() does not take the
    // usage path.
    Json usage = Json::object();
    Json connectors = Json::array();
    Json presets = Json::object();   // connector id -> templates
    Json monitors = Json::object();  // bot id -> monitors
    // Only reported in the monitor listing; no route here changes it.
    bool checksEnabled = true;
    QSet<QString> scripted; // GET paths the data file's "replies" answer (the inbox's monitors)
    int submittedReports = 0;

    Json overview() const
    {
        return Json{{"sessions", sessions},
                    {"total_sessions", sessions.size()},
                    {"recovery_codes_remaining", codesRemaining}};
    }

    // Ending one session sets exactly one of the two flags: "current" for the session in use,
    // "pending" for another one. Ending the others sets neither, and a password change sets only
    // "current".
    static Json revocation(bool current, bool pending)
    {
        return Json{{"revoked", true},
                    {"current_session_revoked", current},
                    {"control_reset_pending", pending}};
    }

    std::optional<ScriptedReply> security(const RecordedRequest &request, const QString &path)
    {
        // A body that cannot be parsed becomes an empty object, so the routes below refuse it
        // through their own checks.
        const Json body = json::parseObject(request.body).value_or(Json::object());
        if (request.method == "GET" && path == u"/v1/account/security")
            return securityReply(200, overview());
        if (request.method != "POST")
            return std::nullopt;
        if (path == u"/v1/account/security/revoke-session") {
            const QString id = securityText(body, "id");
            bool current = false;
            Json kept = Json::array();
            // Copies every session but the named one; if nothing was left out, the id was unknown.
            for (const Json &session : sessions) {
                if (securityText(session, "id") == id)
                    current = json::isTrue(json::member(session, "current"));
                else
                    kept.push_back(session);
            }
            if (kept.size() == sessions.size())
                return securityReply(404, Json{{"error", "session_not_found"}});
            // Another session disappears from the list. For the current one the list stays as it
            // is and the reply alone says that it was revoked.
            if (!current)
                sessions = kept;
            return securityReply(200, revocation(current, !current));
        }
        if (path == u"/v1/account/security/revoke-others") {
            // Keeps only sessions marked as current, so repeating the request changes nothing
            // more.
            Json kept = Json::array();
            for (const Json &session : sessions)
                if (json::isTrue(json::member(session, "current")))
                    kept.push_back(session);
            sessions = kept;
            return securityReply(200, revocation(false, false));
        }
        // Stands below the session routes because those ask for no password; the two routes that
        // follow both do.
        const bool passwordOk = securityText(body, "current_password") == password.read();
        if (path == u"/v1/account/security/password") {
            if (!passwordOk)
                return securityReply(403, Json{{"error", "invalid_current_password"}});
            const QString fresh = securityText(body, "new_password");
            // Seven characters are refused, eight pass. The old password is checked first, so a
            // wrong one is reported even when the new one is too short.
            if (fresh.size() < 8)
                return securityReply(400, Json{{"error", "weak_password"}});
            // The callback may do more than store the text: the demo routes also drop all issued
            // tokens there, so the next request needs a new sign-in.
            password.write(fresh);
            // A new password ends every session and the old codes.
            codes.clear();
            codesRemaining = 0;
            return securityReply(200, revocation(true, false));
        }
        if (path == u"/v1/account/security/recovery-codes") {
            if (!passwordOk)
                return securityReply(403, Json{{"error", "invalid_current_password"}});
            // A new set replaces the old one, so earlier codes stop working at once.
            codes.clear();
            Json list = Json::array();
            // Runs until the set holds ten different codes; a repeated one is skipped, which keeps
            // the list and the set equal. This reply is the only one that shows the codes, as the
            // overview gives just their number.
            while (codes.size() < 10) {
                const QString code = securityCode();
                if (!codes.contains(code)) {
                    codes.insert(code);
                    list.push_back(json::fromString(code));
                }
            }
            codesRemaining = 10;
            return securityReply(200, Json{{"codes", list}});
        }
        return std::nullopt;
    }

    // Works without a session, since the user cannot sign in; the code stands in for the old
    // password.
    ScriptedReply recover(const RecordedRequest &request)
    {
        const Json body = json::parseObject(request.body).value_or(Json::object());
        const QString code = securityText(body, "code");
        // A wrong name and a wrong code get the same answer, so the reply does not tell which of
        // them failed.
        if (securityText(body, "username") != password.username() || !codes.contains(code))
            return securityReply(401, Json{{"error", "invalid_recovery_code"}});
        const QString fresh = securityText(body, "new_password");
        // Checked before the code is removed, so a password that is too short does not use up the
        // code.
        if (fresh.size() < 8)
            return securityReply(400, Json{{"error", "weak_password"}});
        // Each code works once: with ten left, a recovery leaves nine. The others stay valid,
        // unlike after a password change in security().
        codes.remove(code);
        codesRemaining = std::max(0, codesRemaining - 1);
        password.write(fresh);
        return securityReply(200, Json{{"recovered", true}});
    }

    std::optional<ScriptedReply> usageRoute(const RecordedRequest &request)
    {
        if (request.method == "GET")
            return securityReply(200, usage);
        if (request.method != "PUT")
            return std::nullopt;
        const Json body = json::parseObject(request.body).value_or(Json::object());
        // Each PUT overwrites both limits, so a client that changes one has to send the other
        // along to keep it.
        usage["monthly_tokens"] = json::member(body, "monthly_tokens");
        usage["monthly_cost_warning_usd"] = json::member(body, "monthly_cost_warning_usd");
        const Json &limit = usage["monthly_tokens"];
        // Reaching the limit exactly counts: 900 used of 900 gives true. Without a whole-number
        // limit the flag is false. With one, the data file's "tokens" must be a number, or get()
        // throws.
        usage["token_limit_reached"] =
            limit.is_number_integer() && usage["tokens"].get<std::int64_t>() >= limit.get<std::int64_t>();
        const Json &warning = usage["monthly_cost_warning_usd"];
        // Both the warning level and the reported cost must be numbers; an unknown cost gives
        // false.
        usage["cost_warning_reached"] = warning.is_number() && usage["reported_cost_usd"].is_number() &&
                                        usage["reported_cost_usd"].get<double>() >= warning.get<double>();
        return securityReply(200, usage);
    }

    // Accepts any report and returns the id that the client sent, so that the client can match the
    // answer to its report.
    std::optional<ScriptedReply> diagnosticsRoute(const RecordedRequest &request)
    {
        if (request.method == "POST") {
            const Json body = json::parseObject(request.body).value_or(Json::object());
            ++submittedReports;
            return securityReply(200, Json{{"accepted", true}, {"id", json::member(body, "id")}});
        }
        if (request.method == "DELETE") {
            submittedReports = 0;
            return securityReply(200, Json{{"cleared", true}});
        }
        return std::nullopt;
    }

    // The pointer leads into the stored array, so a change made through it shows in the next
    // listing.
    Json *connector(const QString &id)
    {
        for (Json &entry : connectors)
            if (securityText(entry, "id") == id)
                return &entry;
        return nullptr;
    }

    std::optional<ScriptedReply> connectorRoute(const RecordedRequest &request,
                                                const QStringList &parts)
    {
        // The path splits into v1, connectors, {id}, {action}: two parts ask for the whole list
        // and four for an action on one connector.
        if (parts.size() == 2 && request.method == "GET")
            return securityReply(200, Json{{"connectors", connectors}});
        if (parts.size() != 4)
            return std::nullopt;
        // Looked up before the action is examined, so an unknown connector gets 404 whatever is
        // asked of it.
        Json *entry = connector(parts[2]);
        if (!entry)
            return securityReply(404, Json{{"error", "connector_not_found"}});
        const std::string key = parts[2].toStdString();
        // A connector without presets has an empty list of templates, not an error.
        if (parts[3] == u"tools" && request.method == "GET")
            return securityReply(200, Json{{"monitor_templates",
                                            presets.contains(key) ? presets[key] : Json::array()}});
        // The credential in the body is neither read nor kept; only the status changes.
        if (parts[3] == u"credential" && request.method == "PUT") {
            (*entry)["credential_status"] = "connected";
            return securityReply(200, Json{{"ok", true}});
        }
        if (parts[3] == u"credential" && request.method == "DELETE") {
            (*entry)["credential_status"] = "missing";
            return securityReply(200, Json{{"ok", true}});
        }
        // Discovery finishes at once, and the tool count is the number of preset templates: three
        // templates give 3, none give 0.
        if (parts[3] == u"refresh" && request.method == "POST") {
            (*entry)["discovery_status"] = "ready";
            (*entry)["tool_count"] = presets.contains(key) ? presets[key].size() : 0;
            return securityReply(200, Json{{"ok", true}});
        }
        return std::nullopt;
    }

    // Needs at least four path parts, with the bot in parts[2]; answer() checks this before
    // calling.
    std::optional<ScriptedReply> monitorRoute(const RecordedRequest &request,
                                              const QStringList &parts)
    {
        const std::string bot = parts[2].toStdString();
        // A bot seen for the first time gets an empty list, so listing it gives no monitors
        // instead of an error.
        if (!monitors.contains(bot))
            monitors[bot] = Json::array();
        // A reference, so the additions, edits and removals below change the stored list itself.
        Json &list = monitors[bot];
        if (parts.size() == 4 && request.method == "GET")
            return securityReply(200, Json{{"enabled", checksEnabled}, {"monitors", list}});
        const Json body = json::parseObject(request.body).value_or(Json::object());
        if (parts.size() == 4 && request.method == "POST") {
            // The client's fields are stored as sent, while the id, the version and the run state
            // are set here. A new monitor has not run yet, hence the null last_at.
            Json created{{"id", crypto::uuidV4().toStdString()},
                         {"bot_id", bot},
                         {"name", json::member(body, "name")},
                         {"version", 1},
                         {"paused", false},
                         {"connector_id", json::member(body, "connector_id")},
                         {"tool", json::member(body, "tool")},
                         {"interval_seconds", json::member(body, "interval_seconds")},
                         {"last_at", nullptr},
                         {"last_error", nullptr},
                         {"last_matched", false}};
            list.push_back(created);
            return securityReply(201, Json{{"monitor", created}});
        }
        if (parts.size() != 5)
            return std::nullopt;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (securityText(list[i], "id") != parts[4])
                continue;
            // Guards deletion as well as pausing, so a DELETE also needs a body with
            // expected_version. The JSON values are compared as they are: 2 matches 2, but the
            // text "2" does not.
            if (json::member(body, "expected_version") != list[i]["version"])
                return securityReply(409, Json{{"error", "version_conflict"}});
            if (request.method == "DELETE") {
                // Returns right after erasing, so the loop does not go on over the shortened list.
                list.erase(i);
                return securityReply(200, Json{{"deleted", true}});
            }
            if (request.method == "PATCH") {
                // Pausing is the only edit: true pauses, and any other value or none resumes. The
                // version then rises, from 1 to 2 for example, so a second change from the same
                // copy gets 409.
                list[i]["paused"] = json::isTrue(json::member(body, "paused"));
                list[i]["version"] = list[i]["version"].get<std::int64_t>() + 1;
                return securityReply(200, Json{{"monitor", list[i]}});
            }
        }
        return securityReply(404, Json{{"error", "monitor_not_found"}});
    }
};

DemoAccountSecurity::DemoAccountSecurity(const Json &data, Password password)
    : d(std::make_unique<Private>())
{
    d->password = std::move(password);
    const Json &security = json::member(data, "account_security");
    for (const Json &session : json::member(security, "sessions")) {
        // Works on a copy because the data is const; only the two times are replaced.
        Json kept = session;
        kept["created_at"] = securitySeconds(json::member(session, "created_at"));
        kept["expires_at"] = securitySeconds(json::member(session, "expires_at"));
        d->sessions.push_back(kept);
    }
    d->codesRemaining =
        int(json::toInt64(json::member(security, "recovery_codes_remaining")).value_or(0));
    d->usage = json::member(data, "account_usage");
    if (d->usage.is_object()) {
        // The current UTC month, reset at the start of the next.
        const QDate today = QDateTime::currentDateTimeUtc().date();
        // On 15 December 2024 the period is "2024-12" and the reset falls on 1 January 2025 at
        // 00:00 UTC, as addMonths carries into the next year.
        const QDate first(today.year(), today.month(), 1);
        d->usage["period"] = first.toString(QStringLiteral("yyyy-MM")).toStdString();
        d->usage["resets_at"] = QDateTime(first.addMonths(1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        d->usage["recorded_since"] = securitySeconds(json::member(d->usage, "recorded_since"));
    }
    for (const Json &reply : json::member(data, "replies"))
        if (securityText(reply, "method") == u"GET")
            d->scripted.insert(securityText(reply, "path"));
    const Json &business = json::member(data, "business_setup");
    // The account's connectors are the data file's scripted list (the chat details show it too),
    // kept here so that a token or a discovery shows in the next listing.
    for (const Json &reply : json::member(data, "replies"))
        if (securityText(reply, "method") == u"GET" && securityText(reply, "path") == u"/v1/connectors")
            d->connectors = json::member(json::member(reply, "body"), "connectors");
    d->presets = json::member(business, "presets");
    // Checks are on unless the data file holds an explicit false.
    d->checksEnabled = !json::member(business, "checks_enabled").is_boolean() ||
                       json::isTrue(json::member(business, "checks_enabled"));
    const Json &monitors = json::member(business, "monitors");
    if (monitors.is_object())
        for (auto it = monitors.begin(); it != monitors.end(); ++it) {
            Json list = Json::array();
            for (Json monitor : it.value()) {
                // A null time means that the monitor has not run. It must stay null, since
                // securitySeconds would turn it into the present moment.
                if (!json::member(monitor, "last_at").is_null())
                    monitor["last_at"] = securitySeconds(json::member(monitor, "last_at"));
                list.push_back(monitor);
            }
            d->monitors[it.key()] = list;
        }
    // The routes loop over the connectors and look up presets by key, so a missing or wrong block
    // becomes an empty one of the right type here.
    if (!d->connectors.is_array())
        d->connectors = Json::array();
    if (!d->presets.is_object())
        d->presets = Json::object();
}

DemoAccountSecurity::~DemoAccountSecurity() = default;

// Tries the fixed paths first and then the ones that carry an id. A route can still return none
// for a method it does not handle.
std::optional<ScriptedReply> DemoAccountSecurity::answer(const RecordedRequest &request)
{
    const QString path = QString::fromUtf8(request.path);
    if (path == u"/v1/auth/recover" && request.method == "POST")
        return d->recover(request);
    if (path.startsWith(QStringLiteral("/v1/account/security")))
        return d->security(request, path);
    if (path == u"/v1/account/usage" && d->usage.is_object())
        return d->usageRoute(request);
    if (path == u"/v1/account/diagnostics")
        return d->diagnosticsRoute(request);
    // Empty parts are skipped, so the leading slash does not shift the indexes: parts[0] is "v1".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() >= 2 && parts[0] == u"v1" && parts[1] == u"connectors")
        return d->connectorRoute(request, parts);
    // A GET that the data file already answers is left to that scripted reply; changes on the same
    // path still come here.
    if (parts.size() >= 4 && parts[0] == u"v1" && parts[1] == u"computers" &&
        parts[3] == u"monitors" && !(request.method == "GET" && d->scripted.contains(path)))
        return d->monitorRoute(request, parts);
    return std::nullopt;
}

} // namespace orvo::demo
