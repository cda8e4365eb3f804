/*
 * Holds the user agent in one function-local static that loading overwrites, the getter copies out
 * and the test reset restores.
 */
#include "services/control_plane/transport/app_user_agent.h"

#include "core/build_info.h"

namespace orvo {
namespace {

QString &current()
{
    // Built on the first call, so even a caller during static initialisation finds the default.
    static QString value = QStringLiteral("OrvoDesktop");
    return value;
}

} // namespace

void AppUserAgent::load()
{
    loadFrom(QString::fromUtf8(build::version), QString::fromUtf8(build::buildNumber));
}

void AppUserAgent::loadFrom(const QString &version, const QString &buildNumber)
{
    // Without this check, version "1.2" with an empty build number would become
    // "OrvoDesktop/1.2+".
    if (version.isEmpty() || buildNumber.isEmpty())
        return;
    current() = format(version, buildNumber);
}

QString AppUserAgent::format(const QString &version, const QString &buildNumber)
{
    return QStringLiteral("OrvoDesktop/") + version + QLatin1Char('+') + buildNumber;
}

QString AppUserAgent::value()
{
    return current();
}

void AppUserAgent::resetForTesting()
{
    current() = QStringLiteral("OrvoDesktop");
}

} // namespace orvo
