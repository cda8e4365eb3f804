/*
 * Reduces a given name to a single path component for a temporary copy, and describes types that
 * can run something when opened. The description is looked up from the cleaned, lower-cased name,
 * so the extension judged is the one the written copy carries. Nothing is read from disk: the name
 * alone decides.
 */
#include "ui/widgets/viewer/viewer_file_names.h"

#include "core/text.h"

#include <QHash>

namespace orvo {

namespace {

bool isUnsafeViewerNameCharacter(char16_t c)
{
    // 0x7F to 0x9F is DEL plus the C1 controls. Direction controls go because they can make an
    // extension read differently from what it is.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || text::isBidiControl(c);
}

const QHash<QString, QString> &riskyViewerTypes()
{
    // Built on the first call and then shared. Keys must be lower case and without the dot, or the
    // lookup never finds them.
    static const QHash<QString, QString> types = {
        {QStringLiteral("terminal"), QStringLiteral("a Terminal settings file")},
        {QStringLiteral("command"), QStringLiteral("a Terminal script")},
        {QStringLiteral("tool"), QStringLiteral("a Terminal script")},
        {QStringLiteral("sh"), QStringLiteral("a shell script")},
        {QStringLiteral("webloc"), QStringLiteral("a web shortcut")},
        {QStringLiteral("inetloc"), QStringLiteral("an internet shortcut")},
        {QStringLiteral("url"), QStringLiteral("an internet shortcut")},
        {QStringLiteral("fileloc"), QStringLiteral("a file shortcut")},
        {QStringLiteral("pkg"), QStringLiteral("an installer package")},
        {QStringLiteral("mpkg"), QStringLiteral("an installer package")},
        {QStringLiteral("workflow"), QStringLiteral("an Automator workflow")},
        {QStringLiteral("scpt"), QStringLiteral("an AppleScript")},
        {QStringLiteral("scptd"), QStringLiteral("an AppleScript")},
        {QStringLiteral("app"), QStringLiteral("an application")},
        {QStringLiteral("jar"), QStringLiteral("a Java program")},
        {QStringLiteral("dmg"), QStringLiteral("a disk image")},
        {QStringLiteral("desktop"), QStringLiteral("a Linux launcher")},
        {QStringLiteral("appimage"), QStringLiteral("a Linux application")},
        {QStringLiteral("exe"), QStringLiteral("a Windows program")},
        {QStringLiteral("msi"), QStringLiteral("a Windows installer")},
        {QStringLiteral("bat"), QStringLiteral("a Windows batch script")},
        {QStringLiteral("cmd"), QStringLiteral("a Windows batch script")},
        {QStringLiteral("ps1"), QStringLiteral("a PowerShell script")},
        {QStringLiteral("vbs"), QStringLiteral("a VBScript")},
        {QStringLiteral("run"), QStringLiteral("an executable")},
        {QStringLiteral("bin"), QStringLiteral("an executable")},
    };
    return types;
}

} // namespace

QString viewerTempFileName(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name)
        if (!isUnsafeViewerNameCharacter(c.unicode()))
            safe.append(c);
    // lastIndexOf gives -1 when nothing is found, so the larger value is the last separator of
    // either kind: "a/b\c.txt" gives 3 and leaves "c.txt".
    const qsizetype cut =
        std::max(safe.lastIndexOf(QLatin1Char('/')), safe.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        safe = safe.mid(cut + 1);
    // Trimmed after the cut, so that "docs/ " ends up empty here and becomes "file".
    safe = safe.trimmed();
    if (safe.isEmpty() || safe == u"." || safe == u"..")
        return QStringLiteral("file");
    return safe;
}

std::optional<QString> viewerRiskyFileDescription(const QString &name)
{
    const QString safe = viewerTempFileName(name).toLower();
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    // The last extension decides: "report.pdf.SH" gives "sh" and so "a shell script (.sh)". A name
    // ending in a dot gives an empty extension, which the table does not hold.
    const QString extension = safe.mid(dot + 1);
    const auto found = riskyViewerTypes().constFind(extension);
    if (found == riskyViewerTypes().cend())
        return std::nullopt;
    return *found + QStringLiteral(" (.") + extension + QLatin1Char(')');
}

} // namespace orvo
