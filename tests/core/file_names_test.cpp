/*
 * Feeds names as a server might send them to safeFileName and checks the base name that comes
 * back, including its length in UTF-8 bytes.
 */
#include "core/file_names.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(FileNames, ServerNamesBecomeSafeBaseNames)
{
    const QString fallback = QStringLiteral("attachment");
    const QString emoji = QString::fromUtf16(u"\U0001F600"); // four UTF-8 bytes
    struct Case {
        QString name;
        QString expected;
    };
    // Each separator, control character or text-direction mark becomes one underscore, while
    // spaces, accents and other scripts stay. Only an empty name, "." and ".." give the fallback;
    // "..." is an ordinary name. The cut never splits a character: "ab" and 63 emoji make 2 + 252
    // = 254 bytes and fit, but "abcd" and 63 would make 256, so one emoji goes and 252 remain.
    const Case cases[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../../.ssh/authorized_keys"),
         QStringLiteral(".._.._.ssh_authorized_keys")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("_etc_passwd")},
        {QStringLiteral("..\\..\\boot.ini"), QStringLiteral(".._.._boot.ini")},
        {QString::fromLatin1("a\0b", 3), QStringLiteral("a_b")},
        {QStringLiteral("line\nbreak\t\x7f.txt"), QStringLiteral("line_break__.txt")},
        {QString::fromUtf16(u"c1\u0085.txt"), QStringLiteral("c1_.txt")},
        {QString::fromUtf16(u"invoice\u202Efdp.exe"), QStringLiteral("invoice_fdp.exe")},
        {QString::fromUtf16(u"\u2066a\u2069\u200F.txt"), QStringLiteral("_a__.txt")},
        {QString::fromUtf16(u"Caf\u00e9 \u6587\u4ef6.txt"),
         QString::fromUtf16(u"Caf\u00e9 \u6587\u4ef6.txt")},
        {QStringLiteral(".."), fallback},
        {QStringLiteral("."), fallback},
        {QString(), fallback},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
        {QString(255, u'a'), QString(255, u'a')},
        {QString(256, u'a'), QString(255, u'a')},
        // 63 emoji are 252 bytes; the 64th would pass 255 and is dropped whole.
        {emoji.repeated(64), emoji.repeated(63)},
        {QStringLiteral("ab") + emoji.repeated(63), QStringLiteral("ab") + emoji.repeated(63)},
        {QStringLiteral("abcd") + emoji.repeated(63), QStringLiteral("abcd") + emoji.repeated(62)},
    };
    for (const Case &c : cases) {
        const QString safe = safeFileName(c.name, fallback);
        EXPECT_EQ(safe, c.expected) << c.name.toStdString();
        // Counted in bytes, since common Linux file systems limit a name to 255 bytes, not
        // characters.
        EXPECT_LE(safe.toUtf8().size(), 255) << c.name.toStdString();
    }
}

} // namespace
} // namespace orvo
