/*
 * Reduces a base URL to one canonical text, so that different spellings of an address give the
 * same identity, and derives a storage name from it and the account id. The name holds a hash of
 * the identity, so changing any step of the normalisation gives existing accounts another name.
 */
#include "models/server_identity.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "core/patterns.h"
#include "core/text.h"
#include "models/control_plane_settings.h"

#include <QUrl>

namespace orvo {

QString serverIdentity(const ControlPlaneSettings &settings)
{
    const QString trimmed = text::trimmed(settings.baseUrl);
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host(QUrl::FullyDecoded).toLower() : QString();
    if (host.isEmpty())
        return trimmed.toLower();

    const QString scheme = url.scheme().toLower();
    // QUrl gives -1 when no port is written, so under https an explicit 443 and no port at all end
    // up equal.
    const int port = url.port() >= 0 ? url.port() : (scheme == u"https" ? 443 : 80);
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // QUrl returns an IPv6 host without its brackets; they are put back so that the colon before
    // the port stays unambiguous.
    const QString hostPart =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return scheme + QStringLiteral("://") + hostPart + QLatin1Char(':') + QString::number(port) +
           path;
}

bool isAccountUuid(const QString &text)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-"
                                "fA-F]{3}-[0-9a-fA-F]{12}"));
    return fullMatch(pattern, text);
}

QString accountStorageNamespace(const ControlPlaneSettings &settings, const QString &userId)
{
    if (!isAccountUuid(userId))
        throw ArgumentError(QStringLiteral("userId"), QStringLiteral("Must be a UUID."));
    const QString digest = crypto::sha256Hex(serverIdentity(settings).toUtf8());
    return digest.left(24) + QLatin1Char('-') + userId.toLower();
}

} // namespace orvo
