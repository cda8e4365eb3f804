/*
 * Checks how raw bytes become preview text, which extensions count as text, and how control
 * characters are drawn. Decoding either yields text, with a note when Windows-1252 was used, or
 * refuses with an empty optional. Display conversion is a separate, later concern: decoding may
 * let a rare control character through, and the display step turns it into something visible. Each
 * test is a table of inputs and expected results.
 */
#include "services/viewer/text/preview_text.h"

#include <gtest/gtest.h>

#include <QSet>

namespace orvo {
namespace {

TEST(PreviewText, DecodesOnlyHonestText)
{
    // An empty text means the bytes must be refused. Inputs with embedded zero bytes pass an
    // explicit length, since a plain literal would end at the first zero. The control-character
    // rows fix the threshold: 1 in 100 is accepted, 2 in 100 is refused. The last row shows that
    // ".txt" in a folder name does not allow the Windows-1252 fallback.
    const struct {
        const char *label;
        QByteArray bytes;
        const char *name;
        std::optional<QString> text;
        bool windows1252 = false;
    } cases[] = {
        {"plain UTF-8", "caf\xC3\xA9", "a.csv", QStringLiteral("caf\u00E9")},
        {"UTF-8 mark dropped", "\xEF\xBB\xBFx", "a.bin", QStringLiteral("x")},
        {"no fallback after a mark", "\xEF\xBB\xBF\x93Hi\x94", "notes.txt", std::nullopt},
        {"Windows-1252 for a text file", "\x93Hi\x94", "notes.txt",
         QStringLiteral("\u201CHi\u201D"), true},
        {"no fallback for other files", "\x93Hi\x94", "data.bin", std::nullopt},
        {"UTF-16 little-endian", QByteArray("\xFF\xFEh\0i\0", 6), "a", QStringLiteral("hi")},
        {"UTF-16 big-endian", QByteArray("\xFE\xFF\0h\0i", 6), "a", QStringLiteral("hi")},
        {"odd UTF-16", QByteArray("\xFF\xFEh\0i", 5), "a.txt", std::nullopt},
        {"lone surrogate", QByteArray("\xFF\xFE\x00\xDC", 4), "a.txt", std::nullopt},
        {"NUL", QByteArray("a\0b", 3), "a.txt", std::nullopt},
        {"one stray control in 100", QByteArray(99, 'a') + '\x01', "a.txt",
         QString(99, u'a') + QChar(1)},
        {"two stray controls in 100", QByteArray(98, 'a') + "\x01\x02", "a.txt", std::nullopt},
        {"folder with a dot", "\x93", "dir.txt/file", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<PreviewText> decoded =
            decodePreviewTextFor(c.bytes, QString::fromUtf8(c.name));
        // Stops the test on a mismatch, because the checks below dereference both optionals.
        ASSERT_EQ(decoded.has_value(), c.text.has_value()) << c.label;
        if (!decoded)
            continue;
        EXPECT_EQ(decoded->text, *c.text) << c.label;
        // The encoding note is expected just for the Windows-1252 row; UTF-8 and UTF-16 text
        // carries none.
        EXPECT_EQ(decoded->encodingNote.has_value(), c.windows1252) << c.label;
    }
    // The third argument is a size limit: four bytes against a limit of 3 are refused, although
    // the text itself is plain.
    EXPECT_FALSE(decodePreviewTextFor("abcd", QStringLiteral("a.txt"), 3));
}

TEST(PreviewText, TextFileLanguagesMapEveryKnownExtension)
{
    const auto &languages = textFileLanguages();
    EXPECT_EQ(languages.size(), 71);
    // Several extensions share a language and some have none, so the 71 entries reduce to 36
    // distinct ids. Adding an extension or a language means updating these totals.
    QSet<QString> ids;
    for (const std::optional<QString> &language : languages)
        if (language)
            ids.insert(*language);
    EXPECT_EQ(ids.size(), 36);
    const struct {
        const char *extension;
        std::optional<QString> language;
        bool known;
    } cases[] = {
        {"tsx", QStringLiteral("typescript"), true},
        {"plist", QStringLiteral("xml"), true},
        {"conf", QStringLiteral("ini"), true},
        {"mk", QStringLiteral("makefile"), true},
        {"log", std::nullopt, true},
        {"txt", std::nullopt, true},
        {"csv", std::nullopt, true},
        {"tsv", std::nullopt, true},
        {"exe", std::nullopt, false},
        {"TXT", std::nullopt, false},
    };
    for (const auto &c : cases) {
        const QString extension = QString::fromLatin1(c.extension);
        // A missing key also gives an empty optional, so "log" and "exe" look alike here. The
        // known flag on the next check tells them apart. Lookups are case-sensitive: "TXT" is
        // unknown.
        EXPECT_EQ(languages.value(extension), c.language) << c.extension;
        EXPECT_EQ(isKnownTextExtension(extension), c.known) << c.extension;
    }
}

TEST(PreviewText, DisplayTextIsSafeToDraw)
{
    // Trailing 0x1A characters are dropped, but one inside the text becomes a visible symbol.
    // Terminal escape sequences vanish whole, including the title text in the second kind. Tab,
    // line feed and carriage return stay. Other controls below 0x20 map to U+2400 plus their code,
    // so 0x1F becomes U+241F; 0x7F becomes U+2421 and 0x85 becomes U+FFFD.
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("end\x1A\x1A\x1A"), QStringLiteral("end")},
        {QStringLiteral("a\x1A"
                        "b"),
         QStringLiteral("a\u241Ab")},
        {QStringLiteral("\x1B[31mred\x1B[0m text"), QStringLiteral("red text")},
        {QStringLiteral("\x1B]0;title\x07rest"), QStringLiteral("rest")},
        {QStringLiteral("tab\tline\ncr\r"), QStringLiteral("tab\tline\ncr\r")},
        {QString(QChar(0x7F)) + QChar(0x85), QStringLiteral("\u2421\uFFFD")},
        {QStringLiteral("\x01\x1F"), QStringLiteral("\u2401\u241F")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(previewDisplayText(c.text), c.shown) << c.text.toStdString();
}

} // namespace
} // namespace orvo
