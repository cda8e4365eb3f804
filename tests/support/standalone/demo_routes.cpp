#include "demo_routes.h"

#include "demo_json.h"
#include "demo_security.h"
#include "demo_service.h"

#include "core/crypto.h"
#include "core/json.h"
#include "demo_desktop.h"
#include "support/fake_control_plane.h"
#include "support/screen/loopback_screen_computer.h"
#include "support/screen/screen_signaling_stand_in.h"
#include "support/voice_room/voice_room_stand_in.h"

#include "demo_voice.h"

#include <QDir>

#include <QPointer>

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <cstdio>
#include <memory>

namespace orvo::test {
namespace {

// The demo account. Its password comes from the caller or ORVO_DEMO_PASSWORD (scripts/run makes a
// random one); without either a random password is made and printed, so the stand-in never has a
// built-in one.
struct DemoAccount {
    QString userId;
    QString username;
    QString password;
    QSet<QByteArray> tokens; // issued and not logged out
};

constexpr qint64 kSessionSeconds = 24 * 60 * 60;

QString randomHex(int bytes)
{
    return QString::fromLatin1(crypto::secureRandomBytes(bytes).toHex());
}

std::shared_ptr<DemoAccount> makeAccount(const DemoService::Account &described,
                                         const QString &password)
{
    auto account = std::make_shared<DemoAccount>();
    account->userId = described.userId;
    account->username = qEnvironmentVariable("ORVO_DEMO_USERNAME", described.username);
    account->password = password.isEmpty() ? qEnvironmentVariable("ORVO_DEMO_PASSWORD") : password;
    if (account->password.isEmpty()) {
        account->password = randomHex(9);
        std::fprintf(stdout, "ORVO_DEMO_USERNAME=%s\nORVO_DEMO_PASSWORD=%s\n",
                     qPrintable(account->username), qPrintable(account->password));
        std::fflush(stdout);
    }
    return account;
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
FakeControlPlane::Handler authRoutes(std::shared_ptr<DemoAccount> account)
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
        return std::nullopt;
    };
}

// The data file's JSON; an empty object when it cannot be read (the service itself then fails
// with its own sentence).
std::shared_ptr<const Json> readDataFile(const QString &path)
{
    QFile file(path);
    std::shared_ptr<const Json> parsed;
    if (file.open(QIODevice::ReadOnly))
        parsed = parsedDemoData(file.readAll());
    return parsed ? parsed : std::make_shared<const Json>(Json::object());
}

// Everything but signing in needs a token that the demo account issued, as on a real service.
bool isOpenRoute(const RecordedRequest &request)
{
    return request.path == "/v1/health" || request.path == "/v1/auth/login" ||
           request.path == "/v1/auth/recover";
}

// Nova's computer: a drawn desktop on this machine behind the screen path of its desktop ticket,
// for any token the account issued. Both live as long as the server.
LoopbackScreenComputer *serveNovasScreen(FakeControlPlane &server,
                                         const std::shared_ptr<DemoAccount> &account)
{
    auto *signaling = new ScreenSignalingStandIn(
        server, "/v1/computers/nova/screen",
        [account](const QByteArray &authorization) {
            return authorization.startsWith("Bearer ") &&
                   account->tokens.contains(authorization.mid(7).trimmed());
        },
        &server);
    LoopbackScreenComputer::Options options;
    options.size = {1280, 800};
    options.drawnDesktop = true;
    auto *computer = new LoopbackScreenComputer(*signaling, options);
    computer->setParent(signaling);
    return computer;
}

QString demoCallPhraseFile(int number)
{
    return QDir(QStringLiteral(ORVO_DEMO_FILES_DIR))
        .filePath(QStringLiteral("call-phrase-%1.wav").arg(number));
}

// Nova's voice calls: a room on this service's own host and port for the tokens of this run's
// grants, whose agent greets the caller in espeak-ng's voice, listens and answers with the data
// file's lines. It lives as long as the server.
void serveNovasVoiceRoom(FakeControlPlane &server, const std::shared_ptr<DemoService> &service)
{
    auto *room = new VoiceRoomStandIn(
        server, [service](const QString &token) { return service->voice().issuedRoomToken(token); },
        &server);
    room->withMedia = true;
    room->conversational = true;
    const QStringList lines = service->voice().liveCallLines();
    for (int i = 1; i <= int(lines.size()); ++i)
        room->phraseFiles.append(demoCallPhraseFile(i));
    service->voice().setSpokenLines([room] { return room->spokenPhrases(); });
}

} // namespace

DemoCredentials installDemoRoutes(FakeControlPlane &server, const DemoRoutesOptions &options)
{
    auto service = std::make_shared<DemoService>(options.dataFile, options.clock);
    const std::shared_ptr<DemoAccount> account = makeAccount(service->account(), options.password);
    const FakeControlPlane::Handler auth = authRoutes(account);
    const FakeControlPlane::Handler data = service->handler();
    FakeControlPlane::Handler updates;
    if (options.updates) {
        DemoUpdateOptions described = *options.updates;
        if (described.dataFile.isEmpty())
            described.dataFile = options.dataFile;
        updates = DemoUpdates(described).handler();
    }
    const std::shared_ptr<const Json> described = readDataFile(options.dataFile);
    demo::DemoAccountSecurity::Password password;
    password.read = [account] { return account->password; };
    // A new password ends every session, as the service does.
    password.write = [account](QString fresh) {
        account->password = std::move(fresh);
        account->tokens.clear();
    };
    password.username = [account] { return account->username; };
    auto security = std::make_shared<demo::DemoAccountSecurity>(*described, std::move(password));
    server.reply("GET", "/v1/health", ScriptedReply::json(200, R"({"ok":true})"));
    // Nova's desktop: its control lease and teaching over the input its computer received.
    const QPointer<LoopbackScreenComputer> computer = serveNovasScreen(server, account);
    auto desktop = std::make_shared<DemoDesktop>(
        QStringLiteral("nova"), json::member(json::member(*described, "live_desktop"),
                                             "nova"),
        options.clock,
        [computer] { return computer ? computer->inputs() : QList<QByteArray>(); });
    server.setHandler([service, account, auth, data, updates, security,
                       desktop](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (auto reply = auth(request))
            return reply;
        if (!isOpenRoute(request) && !issuedToken(*account, request))
            return unauthorized();
        if (auto reply = security->answer(request))
            return reply;
        if (auto reply = desktop->answer(request, [&data, &request] { return data(request); }))
            return reply;
        if (updates)
            if (auto reply = updates(request))
                return reply;
        return data(request);
    });
    serveNovasVoiceRoom(server, service);
    return DemoCredentials{account->username, account->password, computer.data()};
}

} // namespace orvo::test
