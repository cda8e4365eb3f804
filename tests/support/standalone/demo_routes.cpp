#include "demo_routes.h"

#include "demo_frame.h"

#include "core/crypto.h"
#include "core/json.h"
#include "support/fake_control_plane.h"

#include <QDateTime>
#include <QSet>

#include <cstdio>
#include <memory>
#include <vector>

namespace orvo::test {
namespace {

using RouteHandler = FakeControlPlane::Handler;

// The demo account. Its password comes from ORVO_DEMO_PASSWORD (scripts/run makes a random one);
// without it a random password is made and printed, so the stand-in never has a built-in one.
struct DemoAccount {
    QString userId = QStringLiteral("5d6c2f0a-3b1e-4c7d-9a2b-1f0e8d7c6b5a");
    QString username;
    QString password;
    QSet<QByteArray> tokens; // issued and not logged out
};

constexpr qint64 kSessionSeconds = 24 * 60 * 60;

QString randomHex(int bytes)
{
    return QString::fromLatin1(crypto::secureRandomBytes(bytes).toHex());
}

std::shared_ptr<DemoAccount> makeAccount()
{
    auto account = std::make_shared<DemoAccount>();
    account->username = qEnvironmentVariable("ORVO_DEMO_USERNAME", QStringLiteral("demo"));
    account->password = qEnvironmentVariable("ORVO_DEMO_PASSWORD");
    if (account->password.isEmpty()) {
        account->password = randomHex(9);
        std::fprintf(stdout, "ORVO_DEMO_USERNAME=%s\nORVO_DEMO_PASSWORD=%s\n",
                     qPrintable(account->username), qPrintable(account->password));
        std::fflush(stdout);
    }
    return account;
}

ScriptedReply jsonReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

Json userJson(const DemoAccount &account)
{
    return Json{{"id", account.userId.toStdString()},
                {"username", account.username.toStdString()},
                {"role", "owner"}};
}

qint64 expiry()
{
    return QDateTime::currentSecsSinceEpoch() + kSessionSeconds;
}

// The token of "Authorization: Bearer <token>" when the demo account issued it.
std::optional<QByteArray> issuedToken(const DemoAccount &account, const RecordedRequest &request)
{
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const QByteArray token = header.mid(7).trimmed();
    if (!account.tokens.contains(token))
        return std::nullopt;
    return token;
}

ScriptedReply unauthorized()
{
    return jsonReply(401, Json{{"error", "unauthorized"}});
}

// Sign-in, renewal, the current account and sign-out of the demo account.
RouteHandler authRoutes(std::shared_ptr<DemoAccount> account)
{
    return [account](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.method == "POST" && request.path == "/v1/auth/login") {
            const std::optional<Json> body = json::parseObject(request.body);
            const auto field = [&](const char *key) {
                return body ? json::stringOrNone(json::member(*body, key)).value_or(QString())
                            : QString();
            };
            if (field("username") != account->username || field("password") != account->password)
                return unauthorized();
            const QByteArray token = randomHex(24).toLatin1();
            account->tokens.insert(token);
            return jsonReply(200, Json{{"access_token", token.toStdString()},
                                       {"expires_at", expiry()},
                                       {"user", userJson(*account)}});
        }
        if (request.method == "GET" && request.path == "/v1/auth/me")
            return issuedToken(*account, request)
                       ? jsonReply(200, Json{{"user", userJson(*account)}})
                       : unauthorized();
        if (request.method == "POST" && request.path == "/v1/auth/refresh")
            return issuedToken(*account, request) ? jsonReply(200, Json{{"expires_at", expiry()}})
                                                  : unauthorized();
        if (request.method == "POST" && request.path == "/v1/auth/logout") {
            if (const auto token = issuedToken(*account, request))
                account->tokens.remove(*token);
            ScriptedReply empty;
            empty.status = 204;
            return empty;
        }
        if (request.method == "POST" && request.path == "/v1/auth/recover")
            return jsonReply(401, Json{{"error", "invalid_recovery_code"}});
        return std::nullopt;
    };
}

} // namespace

// Routes grow with the features that can be tried against the demo server; each feature adds the
// replies its screens need here. Features that answer by handler add it to `handlers`: the server
// has one handler, which asks each in turn.
void installDemoRoutes(FakeControlPlane &server)
{
    server.reply("GET", "/v1/health", ScriptedReply::json(200, R"({"ok":true})"));
    // What the home loads as it opens. The demo account has no computers yet, so these are the
    // answers of a fresh account: agent runs on, no computers, an empty attention inbox.
    server.reply("GET", "/v1/computers", ScriptedReply::json(200, R"({"computers":[]})"));
    server.reply("GET", "/v1/settings",
                 ScriptedReply::json(200, R"({"settings":{"agent_runs":true}})"));
    server.reply("GET", "/v1/account/inbox",
                 ScriptedReply::json(200, R"({"items":[],"total_count":0,"counts_by_bot":{},)"
                                          R"("next_cursor":null})"));

    std::vector<RouteHandler> handlers;
    handlers.push_back(authRoutes(makeAccount()));
    handlers.push_back(demoFrameRoutes());

    server.setHandler([handlers](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        for (const RouteHandler &handler : handlers) {
            if (auto reply = handler(request))
                return reply;
        }
        return std::nullopt;
    });
}

} // namespace orvo::test
