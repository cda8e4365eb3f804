#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace orvo {

// One stored error report: the build, platform, catching hook, error type and up to 20 code
// locations inside the program, never the message or any user data. Immutable.
class AppDiagnostic {
public:
    // `report` is the report object with its seven keys, "id" first.
    AppDiagnostic(std::shared_ptr<const Json> report, Instant recordedAt);

    // Strict: fails with FormatError "Invalid saved diagnostic report." or "Invalid code
    // locations.".
    static AppDiagnostic fromJson(const Json &object);
    // {"report": ..., "recorded_at": ISO 8601 UTC}.
    Json toJson() const;

    const Json &report() const { return *m_report; }
    Instant recordedAt() const { return m_recordedAt; }

private:
    std::shared_ptr<const Json> m_report;
    Instant m_recordedAt;
};

namespace diagnostics {

// The "source" of an error caught by the toolkit's hook (the Qt message handler and the
// toolkit-level reports of AppDiagnostics).
QString frameworkSource();
inline QString platformSource()
{
    return QStringLiteral("platform");
}
bool isKnownSource(const QString &source);

// A build text for reports: version, "+" and build number, when it is safe; else "unknown".
QString safeBuildOrUnknown(const QString &build);
// The type name when it is a plain identifier of at most 100 characters, else "Error".
QString safeTypeOrError(const QString &typeName);
// The code locations in a stack-trace text, as stored: in order, columns cut off, none with
// "/..", no repeats, at most 20.
QStringList framesOf(const QString &stackTrace);

} // namespace diagnostics
} // namespace orvo
