/*
 * Tests a candidate line's fifth space-separated field, ignoring case; shorter lines give false.
 */
#include "services/screen/screen_peer.h"

namespace orvo {

bool isMdnsCandidate(const QString &candidate)
{
    const QStringList fields = candidate.split(QLatin1Char(' '));
    return fields.size() >= 5 && fields[4].toLower().endsWith(QLatin1String(".local"));
}

} // namespace orvo
