/*
 * Checks how a word document turns into plain text, how a range of that text is cut out, and how
 * paragraphs are visited in reading order. Small builders wrap strings into paragraphs, cells,
 * rows and documents. The joining rules link the tests: newlines between blocks, rows, sheets and
 * footnotes, tabs between cells, a space between paragraphs of one cell. The range tests hold
 * wordTextBetween to the same rules as wordDocumentText.
 */
#include "services/viewer/word/word_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The string goes in twice, as the single run and as the paragraph's own text, so the two agree.
// Set continued for a later piece of the preceding paragraph, which joins without a separator.
WordBlockHandle textParagraph(const QString &text, bool continued = false)
{
    return std::make_shared<const WordParagraph>(
        std::vector<WordInline>{WordTextRun{text, WordRunStyle(), std::nullopt}}, text,
        WordParagraphStyle(), std::nullopt, continued);
}

WordTableCell textCell(int column, std::vector<WordBlockHandle> blocks)
{
    WordTableCell cell;
    cell.column = column;
    cell.blocks = freezeOfficeList(std::move(blocks));
    return cell;
}

WordTableRow textRow(std::vector<WordTableCell> cells)
{
    WordTableRow row;
    row.cells = freezeOfficeList(std::move(cells));
    return row;
}

WordDocument documentOf(std::vector<std::vector<WordBlockHandle>> sheets,
                        std::vector<std::vector<WordBlockHandle>> footnotes = {},
                        std::vector<WordBlockHandle> header = {})
{
    std::vector<WordSheet> sheetList;
    for (auto &blocks : sheets)
        sheetList.push_back({WordPage(), freezeOfficeList(std::move(blocks))});
    std::vector<WordFootnote> notes;
    for (auto &blocks : footnotes)
        notes.push_back({freezeOfficeList(std::move(blocks))});
    WordDocument document;
    document.sheets = freezeOfficeList(std::move(sheetList));
    document.header = freezeOfficeList(header);
    // The header list serves as the footer too. It is copied for the header first and moved here
    // second; the other way round, the header would be built from a moved-from list.
    document.footer = freezeOfficeList(std::move(header));
    document.footnotes = freezeOfficeList(std::move(notes));
    document.headings = freezeOfficeList(std::vector<WordHeading>());
    return document;
}

TEST(WordDocumentText, JoinsSheetsTablesAndFootnotesWithoutHeaderAndFooter)
{
    const auto table = std::make_shared<const WordTable>(
        std::vector<double>{72, 72},
        std::vector<WordTableRow>{
            textRow({textCell(0, {textParagraph("a")}), textCell(1, {textParagraph("b")})}),
            textRow({textCell(0, {textParagraph("c")}),
                     textCell(1, {textParagraph("x"), textParagraph("y")})})});
    // The header text is also the footer, so either one leaking into the result would break the
    // expected string. The cell with x and y shows why its paragraphs join with a space: a newline
    // there would read as a new row.
    const WordDocument document =
        documentOf({{textParagraph("A"), textParagraph("B"), table}}, {{textParagraph("1 note")}},
                   {textParagraph("Header text")});
    EXPECT_EQ(wordDocumentText(document), u"A\nB\na\tb\nc\tx y\n1 note");
}

TEST(WordDocumentText, PiecesJoinWithNothingAndObjectsAreLeftOut)
{
    // U+FFFC marks the picture's place in the paragraph text. Of these five characters four remain
    // in the result: the mark is dropped and nothing takes its place.
    const QString withPicture = QStringLiteral("ab\uFFFCcd");
    const auto picture = std::make_shared<const WordParagraph>(
        std::vector<WordInline>{WordTextRun{"ab", {}, std::nullopt},
                                WordPlaceholderRun{"Image", 72, 72},
                                WordTextRun{"cd", {}, std::nullopt}},
        withPicture);
    const WordDocument document =
        documentOf({{picture, textParagraph("first"), textParagraph(" second", true)},
                    {textParagraph("next sheet")}});
    EXPECT_EQ(wordDocumentText(document), u"abcd\nfirst second\nnext sheet");
}

TEST(WordDocumentText, AnEmptySheetGivesNoText)
{
    const WordDocument document = documentOf({{WordParagraph::empty()}});
    EXPECT_EQ(wordDocumentText(document), u"");
    EXPECT_EQ(WordParagraph::empty(), WordParagraph::empty());
    EXPECT_TRUE(WordParagraph::empty()->inlines->empty());
}

TEST(WordTextBetween, ARangeIsJoinedAsTheWholeText)
{
    // Paragraphs in reading order: 0 "Alpha beta", 1 "a", 2 "b", 3 "c", 4 "x", 5 "y", 6 "end",
    // 7 " tail" (a later piece of "end"), 8 "1 note".
    const auto table = std::make_shared<const WordTable>(
        std::vector<double>{72, 72},
        std::vector<WordTableRow>{
            textRow({textCell(0, {textParagraph("a")}), textCell(1, {textParagraph("b")})}),
            textRow({textCell(0, {textParagraph("c")}),
                     textCell(1, {textParagraph("x"), textParagraph("y")})})});
    const WordDocument document = documentOf(
        {{textParagraph("Alpha beta"), table, textParagraph("end"), textParagraph(" tail", true)}},
        {{textParagraph("1 note")}});
    // A point is a paragraph index and a character offset, and the end offset is exclusive: 2 to 7
    // in "Alpha beta" gives the five characters "pha b".
    struct Case {
        const char *name;
        WordTextPoint from;
        WordTextPoint to;
        const char16_t *text;
    };
    // From {0, 6} to {2, 1} the text is "beta", a newline into the table, all of "a", a tab to the
    // next cell and one character of "b". Index 100 lies past the last paragraph, 8, so that range
    // runs to the end of the text.
    const Case cases[] = {
        {"inside one paragraph", {0, 2}, {0, 7}, u"pha b"},
        {"into a table", {0, 6}, {2, 1}, u"beta\na\tb"},
        {"cell to cell across rows", {2, 0}, {4, 1}, u"b\nc\tx"},
        {"paragraphs of one cell", {4, 0}, {5, 1}, u"x y"},
        {"a later piece joins with nothing", {6, 1}, {7, 3}, u"nd ta"},
        {"into the footnotes", {6, 0}, {8, 6}, u"end tail\n1 note"},
        {"an empty range", {3, 1}, {3, 1}, u""},
        {"the whole", {0, 0}, {100, 0}, u"Alpha beta\na\tb\nc\tx y\nend tail\n1 note"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wordTextBetween(document, c.from, c.to), QString::fromUtf16(c.text));
    }
    EXPECT_EQ(wordTextBetween(document, {0, 0}, {100, 0}), wordDocumentText(document));
}

TEST(WordTextBetween, EmptyCellsBeforeTheFirstParagraphKeepTheirTabs)
{
    // The first cell has no paragraph, so no index points at it. Its tab still belongs to the text
    // and to a range that starts at {0, 0}.
    const auto table = std::make_shared<const WordTable>(
        std::vector<double>{72, 72},
        std::vector<WordTableRow>{textRow({textCell(0, {}), textCell(1, {textParagraph("b")})})});
    const WordDocument document = documentOf({{table}});
    EXPECT_EQ(wordDocumentText(document), u"\tb");
    // From the first paragraph on, what lies before it is not part of the range.
    EXPECT_EQ(wordTextBetween(document, {0, 0}, {0, 1}), u"\tb");
    EXPECT_EQ(wordTextBetween(document, {0, 1}, {0, 1}), u"");
}

TEST(WordParagraphs, VisitsNestedTableCellsInReadingOrderWithoutCopying)
{
    const WordBlockHandle inner = textParagraph("inner");
    const auto nested = std::make_shared<const WordTable>(
        std::vector<double>{72}, std::vector<WordTableRow>{textRow({textCell(0, {inner})})});
    const auto outer = std::make_shared<const WordTable>(
        std::vector<double>{72, 72},
        std::vector<WordTableRow>{textRow(
            {textCell(0, {textParagraph("one"), nested}), textCell(1, {textParagraph("two")})})});
    // These plain pointers stay valid because blocks keeps the outer table, and through it the
    // nested one, alive until the test ends.
    std::vector<const WordParagraph *> seen;
    const std::vector<WordBlockHandle> blocks{textParagraph("before"), outer};
    wordParagraphs(blocks, [&](const WordParagraph &paragraph) { seen.push_back(&paragraph); });
    QStringList texts;
    for (const WordParagraph *paragraph : seen)
        texts << paragraph->text;
    EXPECT_EQ(texts, (QStringList{"before", "one", "inner", "two"}));
    // Compares addresses, not text: the visitor must receive the very paragraph stored in the
    // nested cell, and a copy with equal text would fail.
    EXPECT_EQ(seen[2], inner.get());
}

TEST(WordModelValues, StylesAndPagesCompareByValue)
{
    WordRunStyle plain;
    WordRunStyle shaded;
    shaded.background = 0xFFFFFF00;
    EXPECT_NE(plain, shaded);
    EXPECT_EQ(plain, WordRunStyle());
    WordPage page;
    page.marginTop = 36;
    EXPECT_NE(page, WordPage());
    EXPECT_EQ(qHash(page), qHash(WordPage(page)));
    EXPECT_EQ(toString(WordAlignment::center), u"WordAlignment.center");
    // The keyword auto cannot name an enumerator in C++, so the printed name differs from the one
    // in code.
    EXPECT_EQ(toString(WordLineRule::automatic), u"WordLineRule.auto");
}

} // namespace
} // namespace orvo
