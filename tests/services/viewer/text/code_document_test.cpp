/*
 * Checks how a file becomes a code preview: picking its language, refusing bytes that cannot be
 * shown, cutting long text, pretty-printing JSON and XML, and laying long lines out in rows.
 * Several tests pass a name and raw bytes to parseCodeDocument and read the fields of the result,
 * while languageForFile, formatCode, splitCodeRows and codeUtf8Length are called directly. Many
 * limits are tested in pairs, the last size that passes and the first that does not, so moving a
 * limit means changing both numbers. The tests share no state and need no order.
 */
#include "services/viewer/text/code_document.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

std::optional<QString> noLanguage()
{
    return std::nullopt;
}

// A #! line counts only when the name and extension settle nothing: notes.TXT has no language in
// spite of its #!/bin/sh, while run.unknownext goes on to it. The interpreter is the last part of
// the path without its version, so python3.11 gives python and node18 gives javascript. Its case
// matters, as Rscript is found and rscript is not. After env, options such as -S are passed over,
// and the #! must be the very first characters.
TEST(CodeDocument, LanguageComesFromTheNameTheExtensionOrTheFirstLine)
{
    const struct {
        const char *name;
        const char *text;
        std::optional<QString> language;
    } cases[] = {
        {"Dockerfile", "", QStringLiteral("dockerfile")},
        {"dockerfile.prod", "", QStringLiteral("dockerfile")},
        {"app.Dockerfile", "", QStringLiteral("dockerfile")},
        {"Containerfile", "", QStringLiteral("dockerfile")},
        {"GNUmakefile", "", QStringLiteral("makefile")},
        {"Makefile", "", QStringLiteral("makefile")},
        {"build.mk", "", QStringLiteral("makefile")},
        {"notes.TXT", "#!/bin/sh\necho", noLanguage()},
        {"C:\\src\\main.rs", "", QStringLiteral("rust")},
        {"src/app/page.tsx", "", QStringLiteral("typescript")},
        {"report.svg", "", QStringLiteral("xml")},
        {"pyproject.toml", "", QStringLiteral("ini")},
        {".bashrc", "#!/bin/bash\nalias ll=ls", QStringLiteral("bash")},
        {".bashrc", "alias ll=ls", noLanguage()},
        {"run", "#!/usr/bin/env -S node --flag\n", QStringLiteral("javascript")},
        {"run", "#!/usr/bin/env FOO=1\n", noLanguage()},
        {"run", "#!/usr/local/bin/python3.11\n", QStringLiteral("python")},
        {"run", "#! /bin/zsh\n", QStringLiteral("bash")},
        {"run", "#!/usr/bin/env Rscript", QStringLiteral("r")},
        {"run", "#!/usr/bin/rscript", noLanguage()},
        {"run", "#!/usr/bin/node18", QStringLiteral("javascript")},
        {"run", "#!/usr/bin/env", noLanguage()},
        {"run.unknownext", "#!/bin/sh", QStringLiteral("bash")},
        {"run", " #!/bin/sh", noLanguage()},
    };
    // Many rows share the name "run", so a failure prints the text as well to tell them apart.
    for (const auto &c : cases)
        EXPECT_EQ(languageForFile(QString::fromUtf8(c.name), QString::fromUtf8(c.text)), c.language)
            << c.name << " / " << c.text;
}

// Folds both outcomes into one string, so a test can compare the exact message or "accepted" in a
// single check. An exception of another type passes through and fails the test.
QString codeRejection(const QString &name, const QByteArray &bytes)
{
    try {
        parseCodeDocument(name, bytes);
        return QStringLiteral("accepted");
    } catch (const CodeDocumentRejected &rejected) {
        return rejected.message();
    }
}

TEST(CodeDocument, RefusesLargeFilesAndFilesThatAreNotText)
{
    // The limit is inclusive: 8 * 1024 * 1024 = 8,388,608 bytes are accepted and one byte more is
    // refused.
    const QByteArray exact(8 * 1024 * 1024, 'a');
    EXPECT_EQ(codeRejection(QStringLiteral("big.txt"), exact), QStringLiteral("accepted"));
    EXPECT_EQ(codeRejection(QStringLiteral("big.txt"), exact + 'a'),
              QStringLiteral("This file is too large to preview. Save it to open the full file."));
    // The length 3 has to be given, because the literal starts with a zero byte and would
    // otherwise be read as an empty string.
    EXPECT_EQ(
        codeRejection(QStringLiteral("blob.c"), QByteArray("\x00\x01\x02", 3)),
        QStringLiteral("This file is not safe to display as text. Save it to open the original."));
}

TEST(CodeDocument, KeepsTheFirstTwentyThousandLines)
{
    QByteArray many;
    for (int i = 0; i < 20'001; ++i)
        many += "x = 1\n";
    many.chop(1); // 20,001 lines without a final line feed
    const CodeDocument cut = parseCodeDocument(QStringLiteral("long.py"), many);
    EXPECT_TRUE(cut.truncated);
    // 20,000 kept lines have 19,999 line feeds between them; the feed after the last kept line is
    // dropped too.
    EXPECT_EQ(cut.text.count(u'\n'), 19'999);
    EXPECT_FALSE(cut.text.endsWith(u'\n'));
    EXPECT_TRUE(cut.highlightable);
    // The full text survives the cut. Comparing characters with bytes works here only because the
    // input is ASCII.
    EXPECT_EQ(cut.fullText.size(), many.size());

    // A final line feed does not open another line, so 20,000 feeds are exactly 20,000 lines and
    // the text stays whole, last feed included.
    const QByteArray exact = QByteArray("{}\n").repeated(20'000);
    const CodeDocument whole = parseCodeDocument(QStringLiteral("lines.json"), exact);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.text.size(), exact.size());
    EXPECT_TRUE(whole.highlightable);

    const QByteArray cutJson = QByteArray("1\n").repeated(20'001) + "1";
    const CodeDocument noPretty = parseCodeDocument(QStringLiteral("cut.json"), cutJson);
    EXPECT_TRUE(noPretty.truncated);
    EXPECT_FALSE(noPretty.format);
}

TEST(CodeDocument, HighlightingAndPrettyViewStopAboveOneMebibyte)
{
    // The two quotes and two brackets take 4 bytes, so the array is exactly 1,048,576 bytes long.
    // The second document has one letter more and loses both highlighting and the pretty view.
    const QByteArray array = "[\"" + QByteArray(1024 * 1024 - 4, 'a') + "\"]";
    const CodeDocument fits = parseCodeDocument(QStringLiteral("n.json"), array);
    EXPECT_TRUE(fits.highlightable);
    EXPECT_EQ(fits.format, CodeFormat::json);
    const CodeDocument over = parseCodeDocument(QStringLiteral("n.json"),
                                                "[\"" + QByteArray(1024 * 1024 - 3, 'a') + "\"]");
    EXPECT_FALSE(over.highlightable);
    EXPECT_FALSE(over.format);
}

// Both the name and the content have to fit. Well-formed markup in page.html or icon.svg gets no
// format, and neither does valid JSON in notes.txt; a broken document or one with a DOCTYPE gets
// none in spite of its extension.
TEST(CodeDocument, OffersThePrettyViewOnlyForReadableJsonAndXml)
{
    const struct {
        const char *name;
        const char *text;
        std::optional<CodeFormat> format;
    } cases[] = {
        {"pair.json", "[1,2]", CodeFormat::json},
        {"broken.json", "[1,", std::nullopt},
        {"feed.xml", "<a><b>x</b></a>", CodeFormat::xml},
        {"Info.plist", "<plist><dict/></plist>", CodeFormat::xml},
        {"typed.xml", "<!DOCTYPE a><a/>", std::nullopt},
        {"unclosed.xml", "<a><b></a>", std::nullopt},
        {"page.html", "<a><b>x</b></a>", std::nullopt},
        {"icon.svg", "<svg/>", std::nullopt},
        {"notes.txt", "[1,2]", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseCodeDocument(QString::fromUtf8(c.name), c.text).format, c.format) << c.name;
}

TEST(CodeDocument, FormatsJsonWithTwoSpaceIndents)
{
    // The key "b" stays ahead of "a", so the formatter must keep the source order; going through
    // QJsonObject would sort the keys. An empty array stays on one line.
    const std::optional<FormattedCode> pretty =
        formatCode(QStringLiteral("[1,{\"b\":2,\"a\":[]}]"), CodeFormat::json);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(pretty->text, QStringLiteral("[\n  1,\n  {\n    \"b\": 2,\n    \"a\": []\n  }\n]"));
    EXPECT_FALSE(pretty->truncated);
    EXPECT_EQ(formatCode(QStringLiteral("[1,2]"), CodeFormat::json)->text,
              QStringLiteral("[\n  1,\n  2\n]"));
    EXPECT_FALSE(formatCode(QStringLiteral("{"), CodeFormat::json));
}

TEST(CodeDocument, FormatsXmlWithTwoSpaceIndents)
{
    const std::optional<FormattedCode> pretty =
        formatCode(QStringLiteral("<a><b>x</b><c/></a>"), CodeFormat::xml);
    ASSERT_TRUE(pretty);
    // An element that holds only text stays on one line. Unlike the JSON form, the XML form ends
    // with a line feed.
    EXPECT_EQ(pretty->text, QStringLiteral("<a>\n  <b>x</b>\n  <c />\n</a>\n"));
    EXPECT_FALSE(formatCode(QStringLiteral("<!DOCTYPE a><a/>"), CodeFormat::xml));
    EXPECT_FALSE(formatCode(QStringLiteral("<a>"), CodeFormat::xml));
}

TEST(CodeDocument, ThePrettyTextKeepsTwentyThousandLines)
{
    // The source is a single line of 30,001 numbers, so the cut has to apply to the formatted
    // output, which would have 30,003 lines with its two brackets.
    QString array = QStringLiteral("[");
    for (int i = 0; i < 30'000; ++i)
        array += QStringLiteral("1,");
    array += QStringLiteral("1]");
    const std::optional<FormattedCode> pretty = formatCode(array, CodeFormat::json);
    ASSERT_TRUE(pretty);
    EXPECT_TRUE(pretty->truncated);
    EXPECT_EQ(pretty->text.count(u'\n'), 19'999);
}

TEST(CodeDocument, NestingDeeperThanTheCapIsNeverPrettyPrinted)
{
    // 256 nested arrays are still formatted and 257 are not, although both texts are valid JSON.
    const QString deepJson = QString(257, u'[') + QString(257, u']');
    const QString fineJson = QString(256, u'[') + QString(256, u']');
    EXPECT_FALSE(formatCode(deepJson, CodeFormat::json));
    EXPECT_TRUE(formatCode(fineJson, CodeFormat::json));
    EXPECT_FALSE(parseCodeDocument(QStringLiteral("deep.json"), deepJson.toUtf8()).format);

    const QString deepXml =
        QStringLiteral("<a>").repeated(257) + QStringLiteral("</a>").repeated(257);
    EXPECT_FALSE(parseCodeDocument(QStringLiteral("deep.xml"), deepXml.toUtf8()).format);
    EXPECT_FALSE(formatCode(deepXml, CodeFormat::xml));
}

TEST(CodeDocument, CarriesTheDecoderNoteAndSymbols)
{
    // The byte E9 followed by a line feed is not valid UTF-8, which brings on the Windows-1252
    // reading and its note.
    const CodeDocument document = parseCodeDocument(
        QStringLiteral("old.py"), "# caf\xE9\nclass Menu:\n    def show(self):\n");
    EXPECT_EQ(document.encodingNote, QStringLiteral("Shown as Windows-1252 text"));
    EXPECT_EQ(document.language, QStringLiteral("python"));
    const std::vector<CodeSymbol> expected = {
        {QStringLiteral("Menu"), QStringLiteral("class"), 2},
        {QStringLiteral("show"), QStringLiteral("method"), 3}};
    EXPECT_EQ(document.symbols, expected);
    // A plain text file has no language to take symbol rules from, so even a line that looks like
    // Python gives none.
    EXPECT_TRUE(parseCodeDocument(QStringLiteral("plain.txt"), "def f():\n").symbols.empty());
}

TEST(CodeRows, CutLongLinesWithoutSplittingASurrogatePair)
{
    // The surrogate pair sits at offsets 9,999 and 10,000, across the usual cut at 10,000. The row
    // therefore ends early at 9,999 and the pair opens the next one, which runs to 10,011.
    const QString ascii(10'001, u'a');
    QString surrogate(9'999, u'a');
    surrogate += QStringLiteral("\U0001F600") + QString(10, u'b');
    const CodeRows rows =
        splitCodeRows({ascii, QString(), surrogate, QString(10'000, u'c'), QString(25'000, u'd')});
    // The lines give 2 + 1 + 2 + 1 + 3 = 9 rows. The empty line still gets a row, from 0 to 0, so
    // every line has a first row.
    const std::vector<std::int32_t> lines = {0, 0, 1, 2, 2, 3, 4, 4, 4};
    const std::vector<std::int32_t> starts = {0, 10'000, 0, 0, 9'999, 0, 0, 10'000, 20'000};
    const std::vector<std::int32_t> ends = {10'000, 10'001, 0,      9'999, 10'011,
                                            10'000, 10'000, 20'000, 25'000};
    EXPECT_EQ(rows.rowLines, lines);
    EXPECT_EQ(rows.rowStarts, starts);
    EXPECT_EQ(rows.rowEnds, ends);
    EXPECT_EQ(rows.lineFirstRows, (std::vector<std::int32_t>{0, 2, 3, 5, 6}));
    EXPECT_EQ(rows.length(), 9);

    const struct {
        int line;
        int offset;
        int row;
    } lookups[] = {{0, 0, 0},     {0, 9'999, 0},  {0, 10'000, 1}, {0, 50'000, 1}, {1, 0, 2},
                   {2, 9'999, 4}, {3, 10'000, 5}, {4, 20'000, 8}, {4, 19'999, 7}};
    for (const auto &l : lookups)
        EXPECT_EQ(rows.rowFor(l.line, l.offset), l.row) << l.line << ":" << l.offset;
}

TEST(CodeRows, Utf8LengthCountsSurrogatePairsOnce)
{
    // One byte for the letter, three for the euro sign and four for the pair make 8. A lone
    // surrogate counts as three.
    EXPECT_EQ(codeUtf8Length(QStringLiteral("a\u20AC\U0001F600")), 8);
    EXPECT_EQ(codeUtf8Length(QString(QChar(0xDC00))), 3);
    EXPECT_EQ(codeUtf8Length(QString(QChar(0x7FF)) + QChar(0x80)), 4);
    EXPECT_EQ(codeUtf8Length(QString()), 0);
}

} // namespace
} // namespace orvo
