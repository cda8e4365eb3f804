#include "services/control_plane/gateway/identifiers.h"

#include "core/form_encoding.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

namespace control_plane {

QString validateBotId(const QString &botId)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}"));
    if (!fullMatch(pattern, botId))
        throw ControlPlaneException(QStringLiteral("This teammate ID is invalid."));
    return botId;
}

QString botPath(const QString &botId)
{
    return form::percentEncodeComponent(validateBotId(botId));
}

QString pathSegment(const QString &id, const QString &invalidSentence)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw ControlPlaneException(invalidSentence);
    return form::percentEncodeComponent(id);
}

} // namespace control_plane
} // namespace orvo
