/*
 * Checks ids and cursors before they go into a request, and turns ids into path segments. The bot
 * functions build on each other: computerPath calls botPath, which calls validateBotId, so a bad
 * bot id throws before a path exists. The functions that return bool leave the reaction to their
 * caller.
 */
#include "services/control_plane/gateway/identifiers.h"

#include "core/form_encoding.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

namespace control_plane {

bool isValidBotId(const QString &botId)
{
    // One leading character plus up to 62 more gives the limit of 63. Since the first must be a
    // letter or digit, "." and ".." can never pass as a bot id.
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}"));
    return fullMatch(pattern, botId);
}

QString validateBotId(const QString &botId)
{
    if (!isValidBotId(botId))
        throw ControlPlaneException(QStringLiteral("This teammate ID is invalid."));
    return botId;
}

QString botPath(const QString &botId)
{
    return form::percentEncodeComponent(validateBotId(botId));
}

QString computerPath(const QString &botId)
{
    return QStringLiteral("/v1/computers/") + botPath(botId);
}

bool isValidCursor(const std::optional<QString> &cursor)
{
    return !cursor || (!cursor->isEmpty() && cursor->size() <= 2048);
}

bool isPageCursor(const QString &cursor)
{
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    return !cursor.isEmpty() && cursor.size() <= 2048 && !cursor.contains(QChar(u'\0'));
}

QString pathSegment(const QString &id, const QString &invalidSentence)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw ControlPlaneException(invalidSentence);
    return form::percentEncodeComponent(id);
}

bool isOpaqueCalendarId(const QString &id)
{
    static const QRegularExpression pattern = anchored(QStringLiteral("[A-Za-z0-9_-]{1,256}"));
    return fullMatch(pattern, id);
}

QString calendarPath(const QString &id)
{
    if (!isOpaqueCalendarId(id))
        throw ControlPlaneException(QStringLiteral("This calendar identifier is invalid."));
    return form::percentEncodeComponent(id);
}

QString contactPath(const QString &id)
{
    if (!isUuid(id))
        throw ControlPlaneException(QStringLiteral("This contact ID is invalid."));
    // A UUID needs no percent-encoding, and lower-casing gives both spellings the same path.
    return id.toLower();
}

} // namespace control_plane
} // namespace orvo
