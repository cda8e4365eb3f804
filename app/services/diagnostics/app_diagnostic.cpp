/*
 * Converts one saved error report between JSON and an immutable AppDiagnostic, and supplies the
 * filters that reduce raw build, type and stack-trace text to what a report may hold. The filters
 * and fromJson rest on the same rules: the filters replace or drop what does not fit, while
 * fromJson refuses the whole report. A rule changed on one side only can therefore make newly
 * written reports unreadable.
 */
#include "services/diagnostics/app_diagnostic.h"

#include "core/build_info.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"

#include <QRegularExpression>

namespace orvo {
namespace {

// framesOf stops at this number, while fromJson refuses a list that exceeds it.
constexpr int kMaxFrames = 20;

// A code location: "package:", the package, "/", a path inside it, the source extension, ":" and a
// line; the column is admitted by the pattern but never kept.
const QString kFramePattern =
    QStringLiteral("package:[a-z][a-z0-9_]{0,63}/[A-Za-z0-9_./"
                   "-]{1,180}\\.(?:cpp|h):[1-9][0-9]{0,7}(?::[0-9]{1,8})?");

const QRegularExpression &wholeFrame()
{
    static const QRegularExpression expression = anchored(kFramePattern);
    return expression;
}

// Repeats kFramePattern with a group around all but the column and without anchoring. Keep the two
// in step: a frame found here that wholeFrame() does not match would make its saved report fail to
// load.
const QRegularExpression &frameInText()
{
    // The line and column as groups, so a column can be cut.
    static const QRegularExpression expression(
        QStringLiteral("(package:[a-z][a-z0-9_]{0,63}/[A-Za-z0-9_./"
                       "-]{1,180}\\.(?:cpp|h):[1-9][0-9]{0,7})(?::[0-9]{1,8})?"));
    return expression;
}

// Lower-case hexadecimal only; the same id in upper case is refused.
bool isSafeId(const QString &text)
{
    static const QRegularExpression expression =
        anchored(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    return fullMatch(expression, text);
}

bool isSafeBuild(const QString &text)
{
    static const QRegularExpression expression = anchored(QStringLiteral("[A-Za-z0-9.+_-]{1,80}"));
    return fullMatch(expression, text);
}

// Neither "::" nor "<" is admitted, so a qualified or template name fails.
// AppDiagnostics::typeName strips qualifiers but leaves template names whole, and those end up as
// "Error" in safeTypeOrError.
bool isSafeType(const QString &text)
{
    static const QRegularExpression expression =
        anchored(QStringLiteral("[A-Za-z_][A-Za-z0-9_]{0,99}"));
    return fullMatch(expression, text);
}

bool isPlatformName(const QString &text)
{
    static const QStringList names = {QStringLiteral("ios"), QStringLiteral("android"),
                                      QStringLiteral("macos"), QStringLiteral("windows"),
                                      QStringLiteral("linux")};
    return names.contains(text);
}

// A missing or non-string value counts as the empty text, which every rule refuses.
QString textOf(const Json &object, const char *key)
{
    return json::stringOrNone(json::member(object, key)).value_or(QString());
}

} // namespace

namespace diagnostics {

QString frameworkSource()
{
    return QString::fromLatin1(build::frameworkName);
}

// Compares with the names of the running build, so a report saved under another framework name no
// longer loads.
bool isKnownSource(const QString &source)
{
    return source == platformSource() || source == frameworkSource();
}

QString safeBuildOrUnknown(const QString &build)
{
    // The fallback "unknown" itself passes isSafeBuild, so a report carrying it can be loaded
    // again. The same holds for "Error" and isSafeType below.
    return isSafeBuild(build) ? build : QStringLiteral("unknown");
}

QString safeTypeOrError(const QString &typeName)
{
    return isSafeType(typeName) ? typeName : QStringLiteral("Error");
}

QStringList framesOf(const QString &stackTrace)
{
    QStringList frames;
    auto matches = frameInText().globalMatch(stackTrace);
    // The limit counts frames kept, not matches, so repeats and refused paths do not use up
    // places.
    while (matches.hasNext() && frames.size() < kMaxFrames) {
        // Group 1 ends at the line number: "package:orvo/a.cpp:12:5" becomes
        // "package:orvo/a.cpp:12". Frames that differ only in their column are therefore repeats,
        // and the first one stays.
        const QString frame = matches.next().captured(1);
        // The path class admits dots and slashes, so the pattern alone would accept
        // "package:orvo/lib/../x.cpp:3".
        if (frame.contains(QStringLiteral("/..")) || frames.contains(frame))
            continue;
        frames.append(frame);
    }
    return frames;
}

} // namespace diagnostics

// Checks nothing about the report, unlike fromJson. The pointer must not be null, since report()
// and toJson() dereference it; copies of the object share the one report.
AppDiagnostic::AppDiagnostic(std::shared_ptr<const Json> report, Instant recordedAt)
    : m_report(std::move(report)), m_recordedAt(recordedAt.toUtc())
{}

AppDiagnostic AppDiagnostic::fromJson(const Json &object)
{
    const QString invalidReport = QStringLiteral("Invalid saved diagnostic report.");
    const std::optional<QString> recordedText =
        json::stringOrNone(json::member(object, "recorded_at"));
    const std::optional<Instant> recordedAt =
        recordedText ? Instant::parseIso8601(*recordedText) : std::optional<Instant>();
    const Json &report = json::member(object, "report");
    // The six texts and the frame list checked below make up seven keys, so this exact count also
    // rules out any extra key.
    if (!recordedAt || !report.is_object() || report.size() != 7)
        throw FormatError(invalidReport);
    const QString app = textOf(report, "app");
    if (!isSafeId(textOf(report, "id")) || (app != u"desktop" && app != u"mobile") ||
        !isPlatformName(textOf(report, "platform")) ||
        !diagnostics::isKnownSource(textOf(report, "source")) ||
        !isSafeBuild(textOf(report, "build")) || !isSafeType(textOf(report, "error_type")))
        throw FormatError(invalidReport);
    const Json &frames = json::member(report, "frames");
    if (!frames.is_array())
        throw FormatError(invalidReport);
    // Tested only once the value is known to be an array, and before any frame is matched.
    if (frames.size() > kMaxFrames)
        throw FormatError(QStringLiteral("Invalid code locations."));
    for (const Json &frame : frames) {
        // The type test comes first, so only strings are converted. One bad location fails the
        // report; it is not skipped as in framesOf.
        if (!frame.is_string() || json::toQString(frame).contains(QStringLiteral("/..")) ||
            !fullMatch(wholeFrame(), json::toQString(frame)))
            throw FormatError(QStringLiteral("Invalid code locations."));
    }
    // Copies the report out of the caller's JSON, so the result does not depend on how long that
    // object lives.
    return AppDiagnostic(std::make_shared<const Json>(report), recordedAt->toUtc());
}

// Writes the two keys that fromJson reads; the time is already UTC from the constructor.
Json AppDiagnostic::toJson() const
{
    Json object = Json::object();
    object["report"] = *m_report;
    object["recorded_at"] = json::fromString(m_recordedAt.toIso8601());
    return object;
}

} // namespace orvo
