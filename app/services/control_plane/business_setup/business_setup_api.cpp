/*
 * Forwards business setup requests to the requester, but only for a fixed set of methods and path
 * shapes. businessRequest refuses anything else before a request starts, while inboxMonitors
 * builds its one path itself and so skips that check. Both return the reply unparsed.
 */
#include "services/control_plane/business_setup/business_setup_api.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

bool isBusinessSetupPath(const QString &path)
{
    // Matches the bare connector list, or one connector followed by exactly one of the three
    // tails; a connector id alone is refused.
    static const QRegularExpression connectorPaths =
        anchored(QStringLiteral("/v1/connectors(?:/[0-9a-f-]{36}/(?:credential|refresh|tools))?"));
    // The bot id is 1 to 63 characters and starts with a letter or digit. The whole path has to
    // match, so a query string or a further segment is refused.
    static const QRegularExpression botPaths =
        anchored(QStringLiteral("/v1/computers/[A-Za-z0-9][A-Za-z0-9_.-]{0,62}/"
                                "(?:monitors|schedule-series)(?:/[0-9a-f-]{36})?"));
    return fullMatch(connectorPaths, path) || fullMatch(botPaths, path);
}

} // namespace

BusinessSetupApi::BusinessSetupApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<Json> BusinessSetupApi::businessRequest(QString method, QString path,
                                                    std::optional<Json> body)
{
    static const QStringList methods = {QStringLiteral("GET"), QStringLiteral("POST"),
                                        QStringLiteral("PUT"), QStringLiteral("PATCH"),
                                        QStringLiteral("DELETE")};
    if (!methods.contains(method) || !isBusinessSetupPath(path))
        throw ControlPlaneException(QStringLiteral("Invalid business setup request."));
    QCoro::Task<Json> sending = m_request(method, path, std::move(body), std::nullopt);
    co_return co_await std::move(sending);
}

QCoro::Task<Json> BusinessSetupApi::inboxMonitors(QString botId)
{
    QCoro::Task<Json> listing =
        m_request(QStringLiteral("GET"),
                  QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                      QStringLiteral("/monitors"),
                  std::nullopt, std::nullopt);
    co_return co_await std::move(listing);
}

} // namespace orvo
