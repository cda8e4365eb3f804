/*
 * Checks, with tables of names, how a document's name is reduced to a single file name for
 * temporary use and which extensions earn a warning description.
 */
#include "ui/widgets/viewer/viewer_file_names.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ViewerFileNamesTest, TemporaryNamesAreOneSafeFileName)
{
    struct Case {
        QString name;
        QString safe;
    };
    // Only what follows the last slash or backslash survives, then control and bidi characters go
    // and outer spaces are trimmed. "inv", U+202E, "gpj.exe" becomes "invgpj.exe". If nothing
    // usable is left, as with "dir/", ".." or blanks, the name is "file".
    const Case cases[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("\x01\x02\x1f"), QStringLiteral("file")},
        {QStringLiteral(".."), QStringLiteral("file")},
        {QStringLiteral("."), QStringLiteral("file")},
        {QStringLiteral("  "), QStringLiteral("file")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("C:\\Users\\me\\plan.docx"), QStringLiteral("plan.docx")},
        {QStringLiteral("dir/"), QStringLiteral("file")},
        {QString::fromUtf16(u"inv\u202Egpj.exe"), QStringLiteral("invgpj.exe")},
        {QStringLiteral(" notes.txt "), QStringLiteral("notes.txt")},
        {QString::fromUtf16(u"a\u0085b\u2066c"), QStringLiteral("abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(viewerTempFileName(c.name), c.safe);
    }
}

TEST(ViewerFileNamesTest, RiskyTypesAreNamedWithTheirExtension)
{
    struct Case {
        QString name;
        std::optional<QString> description;
    };
    // The real last extension decides, in any letter case, and not the order a bidi override makes
    // it appear in: a name ending in "gpj.exe" is a Windows program, one ending in "exe.jpg" is
    // nothing special. A dot in a folder name does not count and "sh" alone has no extension, but
    // ".desktop" counts as one.
    const Case cases[] = {
        {QStringLiteral("Setup.PKG"), QStringLiteral("an installer package (.pkg)")},
        {QStringLiteral("archive.SH"), QStringLiteral("a shell script (.sh)")},
        {QStringLiteral("install.command"), QStringLiteral("a Terminal script (.command)")},
        {QString::fromUtf16(u"photo\u202Eexe.jpg"), std::nullopt},
        {QString::fromUtf16(u"invoice\u202Egpj.exe"), QStringLiteral("a Windows program (.exe)")},
        {QStringLiteral("README"), std::nullopt},
        {QStringLiteral("report.pdf"), std::nullopt},
        {QStringLiteral("tool.AppImage"), QStringLiteral("a Linux application (.appimage)")},
        {QStringLiteral("start.ps1"), QStringLiteral("a PowerShell script (.ps1)")},
        {QStringLiteral("folder.sh/readme"), std::nullopt},
        {QStringLiteral("sh"), std::nullopt},
        {QStringLiteral(".desktop"), QStringLiteral("a Linux launcher (.desktop)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(viewerRiskyFileDescription(c.name), c.description);
    }
}

} // namespace
} // namespace orvo
