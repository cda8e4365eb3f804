#include "core/build_info.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/transport/app_user_agent.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "support/fake_control_plane.h"

#include "support/gateway_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using test::ProbeGateway;

const QString kCaSentence = QStringLiteral("The trusted CA must be a PEM-encoded certificate.");
const QString kUnreadableCa = QStringLiteral("Orvo could not read the trusted CA certificate.");
const QString kUrlSentence = QStringLiteral(
    "Enter an HTTPS Orvo server URL without a username, password, query, or fragment.");
const QString kTokenSentence = QStringLiteral("Sign in to Orvo before managing computers.");

QString caPem()
{
    return QString::fromUtf8(test::TestCertificates::shared().caPem);
}

std::optional<QString> constructionFailure(const QString &token, const QString &baseUrl,
                                           const QString &ca)
{
    try {
        ProbeGateway gateway(token, ControlPlaneSettings{baseUrl, ca});
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.statusCode(), std::nullopt);
        EXPECT_EQ(error.code(), std::nullopt);
        return error.message();
    }
    return std::nullopt;
}

TEST(GatewayConstruction, ChecksTheCaThenTheUrlThenTheToken)
{
    struct Case {
        const char *name;
        QString token;
        QString baseUrl;
        QString ca;
        std::optional<QString> failure;
    };
    const QString pem = caPem();
    const Case cases[] = {
        {"bad CA and bad URL", QString(), QStringLiteral("http://x"),
         QStringLiteral("not a certificate"), kCaSentence},
        {"CA without end line", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("-----BEGIN CERTIFICATE-----\nAAAA"), kCaSentence},
        {"CA lines around garbage", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----"),
         kUnreadableCa},
        {"good CA, bad URL, blank token", QStringLiteral(" "), QStringLiteral("http://x"), pem,
         kUrlSentence},
        {"good CA and URL, blank token", QStringLiteral(" \t "), QStringLiteral("https://x"), pem,
         kTokenSentence},
        {"CA surrounded by blanks", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("\n  ") + pem + QStringLiteral("  \n"), std::nullopt},
        {"blank CA adds nothing", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("   "), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(constructionFailure(c.token, c.baseUrl, c.ca), c.failure) << c.name;
}

TEST(GatewayConstruction, BaseUrlRules)
{
    struct Case {
        const char *url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://orvo.example", true},
        {"  https://orvo.example/api/  ", true},
        {"HTTPS://orvo.example:8443/path", true},
        {"https://[::1]:8443", true},
        {"http://orvo.example", false},
        {"https://user:pw@orvo.example", false},
        {"https://user@orvo.example", false},
        {"https://orvo.example?", false},
        {"https://orvo.example/?a=1", false},
        {"https://orvo.example#", false},
        {"https://orvo.example/#top", false},
        {"https://", false},
        {"orvo.example", false},
        {"", false},
    };
    for (const Case &c : cases) {
        const auto failure =
            constructionFailure(QStringLiteral("token"), QString::fromUtf8(c.url), QString());
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional<QString>(kUrlSentence))
            << c.url;
    }
}

TEST(GatewayUrls, JoinsTheBasePathAndBuildsTheQuery)
{
    struct Case {
        const char *base;
        const char *path;
        form::QueryPairs query;
        const char *expected;
    };
    const Case cases[] = {
        {"https://h:8443/api/", "/v1/computers", {}, "https://h:8443/api/v1/computers"},
        {"https://h/api///", "/v1/computers", {}, "https://h/api/v1/computers"},
        {"https://h", "/v1/computers", {}, "https://h/v1/computers"},
        {"https://h/", "/v1/computers", {}, "https://h/v1/computers"},
        {"https://h/Api", "/v1/computers", {}, "https://h/Api/v1/computers"},
        {"https://h",
         "/v1/account/activity",
         {{QStringLiteral("limit"), QStringLiteral("20")},
          {QStringLiteral("cursor"), QStringLiteral("a b+c/é")}},
         "https://h/v1/account/activity?limit=20&cursor=a+b%2Bc%2F%C3%A9"},
        {"https://h",
         "/v1/x",
         {{QStringLiteral("z"), QStringLiteral("1")},
          {QStringLiteral("a"), QStringLiteral("~-._")}},
         "https://h/v1/x?z=1&a=~-._"},
        {"https://h", "/v1/files/a%2Fb%20c", {}, "https://h/v1/files/a%2Fb%20c"},
    };
    for (const Case &c : cases) {
        ProbeGateway gateway(QStringLiteral("token"),
                             ControlPlaneSettings{QString::fromUtf8(c.base), QString()});
        const QUrl url = gateway.endpoint(QString::fromUtf8(c.path), c.query);
        EXPECT_EQ(url.toEncoded(), QByteArray(c.expected)) << c.base << " " << c.path;
        if (c.query.empty()) {
            EXPECT_FALSE(url.hasQuery()) << c.base;
        }
    }
}

TEST(GatewayIdentifiers, BotIdRule)
{
    struct Case {
        QString id;
        bool valid;
    };
    const Case cases[] = {
        {QStringLiteral("a"), true},
        {QStringLiteral("Bot_1.x-y"), true},
        {QString(63, QLatin1Char('b')), true},
        {QString(64, QLatin1Char('b')), false},
        {QStringLiteral(".bot"), false},
        {QStringLiteral("-bot"), false},
        {QStringLiteral("_bot"), false},
        {QStringLiteral("bot/1"), false},
        {QStringLiteral(" bot"), false},
        {QStringLiteral("bot\n"), false},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
    };
    for (const Case &c : cases) {
        if (c.valid) {
            EXPECT_EQ(control_plane::validateBotId(c.id), c.id);
            EXPECT_EQ(control_plane::botPath(c.id), c.id);
        } else {
            try {
                control_plane::botPath(c.id);
                ADD_FAILURE() << "accepted " << c.id.toStdString();
            } catch (const ControlPlaneException &error) {
                EXPECT_EQ(error.message(), QStringLiteral("This teammate ID is invalid."));
            }
        }
    }
    EXPECT_NE(control_plane::validateBotId(QStringLiteral("Bot")),
              QStringLiteral("bot")); // case kept
}

TEST(GatewayIdentifiers, UuidsAndPathSegments)
{
    EXPECT_TRUE(isUuid(QStringLiteral("123e4567-E89B-02d3-0456-426614174000")));
    EXPECT_FALSE(isUuid(QStringLiteral("123e4567-e89b-12d3-a456-42661417400")));
    EXPECT_FALSE(isUuid(QStringLiteral("123e4567e89b12d3a456426614174000")));
    EXPECT_FALSE(isUuid(QStringLiteral("123e4567-e89b-12d3-a456-426614174000\n")));

    const QString sentence = QStringLiteral("This file name is invalid.");
    EXPECT_EQ(control_plane::pathSegment(QStringLiteral("a b/c"), sentence),
              QStringLiteral("a%20b%2Fc"));
    EXPECT_EQ(control_plane::pathSegment(QStringLiteral("..."), sentence), QStringLiteral("..."));
    const QString refused[] = {QString(), QStringLiteral("."), QStringLiteral("..")};
    for (const QString &id : refused) {
        try {
            control_plane::pathSegment(id, sentence);
            ADD_FAILURE() << "accepted " << id.toStdString();
        } catch (const ControlPlaneException &error) {
            EXPECT_EQ(error.message(), sentence);
        }
    }
}

TEST(SessionRequestRegistry, ClosesEverythingOnceInOrder)
{
    SessionRequestRegistry registry;
    QStringList calls;
    registry.track([&] { calls << QStringLiteral("a"); });
    registry.track([&] {
        calls << QStringLiteral("b");
        throw std::runtime_error("close failed");
    });
    const auto untrackC = registry.track([&] { calls << QStringLiteral("c"); });
    registry.track([&] { calls << QStringLiteral("d"); });
    untrackC();
    untrackC(); // removing an absent callback does nothing

    registry.closeAll();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")}));
    registry.closeAll();
    EXPECT_EQ(calls.size(), 3);
    EXPECT_TRUE(registry.isClosed());
}

TEST(SessionRequestRegistry, LateRegistrationsAreClosedAtOnce)
{
    SessionRequestRegistry registry;
    registry.closeAll();
    int closed = 0;
    const auto untrack = registry.track([&] { ++closed; });
    EXPECT_EQ(closed, 1);
    untrack();
    EXPECT_THROW(registry.track([] { throw std::runtime_error("reaches the caller"); }),
                 std::runtime_error);
}

TEST(SessionRequestRegistry, UntrackOutlivesTheRegistry)
{
    SessionRequestRegistry::Untrack untrack;
    {
        SessionRequestRegistry registry;
        untrack = registry.track([] {});
    }
    untrack();
}

TEST(AppUserAgentValue, FormatsAndLoadsOnlyCompleteVersions)
{
    AppUserAgent::resetForTesting();
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop"));
    EXPECT_EQ(AppUserAgent::format(QStringLiteral("1.4.0"), QStringLiteral("27")),
              QStringLiteral("OrvoDesktop/1.4.0+27"));
    AppUserAgent::loadFrom(QString(), QStringLiteral("27"));
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop"));
    AppUserAgent::loadFrom(QStringLiteral("1.4.0"), QString());
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop"));
    AppUserAgent::load();
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop/") +
                                         QString::fromUtf8(build::version) + QLatin1Char('+') +
                                         QString::fromUtf8(build::buildNumber));
}

} // namespace
} // namespace orvo
