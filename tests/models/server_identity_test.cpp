#include "core/errors.h"
#include "models/control_plane_settings.h"
#include "models/server_identity.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

QString identityOf(const QString &baseUrl)
{
    return serverIdentity(ControlPlaneSettings{baseUrl, QString()});
}

TEST(ServerIdentity, CanonicalForms)
{
    struct Case {
        QString baseUrl;
        QString identity;
    };
    const Case cases[] = {
        {QStringLiteral("https://orvo.example"), QStringLiteral("https://orvo.example:443")},
        {QStringLiteral("  HTTPS://Orvo.EXAMPLE:443//  "),
         QStringLiteral("https://orvo.example:443")},
        {QStringLiteral("https://orvo.example/"), QStringLiteral("https://orvo.example:443")},
        {QStringLiteral("https://orvo.example:8443/Api/V1/"),
         QStringLiteral("https://orvo.example:8443/Api/V1")},
        {QStringLiteral("http://orvo.example"), QStringLiteral("http://orvo.example:80")},
        {QStringLiteral("http://orvo.example:443"), QStringLiteral("http://orvo.example:443")},
        {QStringLiteral("https://[2001:DB8::1]:9000/x"),
         QStringLiteral("https://[2001:db8::1]:9000/x")},
        {QStringLiteral("https://[::1]"), QStringLiteral("https://[::1]:443")},
        {QStringLiteral("https://user:secret@orvo.example/p?q=1#f"),
         QStringLiteral("https://orvo.example:443/p")},
        {QStringLiteral("https://10.0.0.5"), QStringLiteral("https://10.0.0.5:443")},
        {QStringLiteral("  Orvo.Example  "), QStringLiteral("orvo.example")},
        {QStringLiteral("mailto:Ada@Example.com"), QStringLiteral("mailto:ada@example.com")},
        {QStringLiteral("https://exa mple.com"), QStringLiteral("https://exa mple.com")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(identityOf(c.baseUrl), c.identity) << c.baseUrl.toStdString();
    EXPECT_NE(identityOf(QStringLiteral("https://orvo.example/api")),
              identityOf(QStringLiteral("https://orvo.example/API")));
}

TEST(AccountStorageNamespace, HashesTheIdentityAndLowerCasesTheId)
{
    const ControlPlaneSettings settings{QStringLiteral("HTTPS://Orvo.Example:443/"),
                                        QStringLiteral("PEM")};
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // The first 24 hex digits of SHA-256 over the UTF-8 bytes of "https://orvo.example:443".
    const QString expected =
        QStringLiteral("3be390fde5a284c1f10d407b-0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(accountStorageNamespace(settings, id), expected);
    EXPECT_EQ(accountStorageNamespace(
                  ControlPlaneSettings{QStringLiteral("https://orvo.example"), QString()}, id),
              expected);

    for (const QString &bad : {QStringLiteral("0f8fad5b-d9cb-069f-a165-70867728950e"),
                               QStringLiteral("0f8fad5b-d9cb-969f-a165-70867728950e"),
                               QStringLiteral("0f8fad5b-d9cb-469f-c165-70867728950e"),
                               QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e\n"),
                               QStringLiteral("../x"), QString()}) {
        try {
            accountStorageNamespace(settings, bad);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.argumentName(), QStringLiteral("userId"));
            EXPECT_EQ(error.message(), QStringLiteral("Must be a UUID."));
        }
    }
}

} // namespace
} // namespace orvo
