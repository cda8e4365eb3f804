#include "services/viewer/word/word_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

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
    const WordDocument document =
        documentOf({{textParagraph("A"), textParagraph("B"), table}}, {{textParagraph("1 note")}},
                   {textParagraph("Header text")});
    EXPECT_EQ(wordDocumentText(document), u"A\nB\na\tb\nc\tx y\n1 note");
}

TEST(WordDocumentText, PiecesJoinWithNothingAndObjectsAreLeftOut)
{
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

TEST(WordParagraphs, VisitsNestedTableCellsInReadingOrderWithoutCopying)
{
    const WordBlockHandle inner = textParagraph("inner");
    const auto nested = std::make_shared<const WordTable>(
        std::vector<double>{72}, std::vector<WordTableRow>{textRow({textCell(0, {inner})})});
    const auto outer = std::make_shared<const WordTable>(
        std::vector<double>{72, 72},
        std::vector<WordTableRow>{textRow(
            {textCell(0, {textParagraph("one"), nested}), textCell(1, {textParagraph("two")})})});
    std::vector<const WordParagraph *> seen;
    const std::vector<WordBlockHandle> blocks{textParagraph("before"), outer};
    wordParagraphs(blocks, [&](const WordParagraph &paragraph) { seen.push_back(&paragraph); });
    QStringList texts;
    for (const WordParagraph *paragraph : seen)
        texts << paragraph->text;
    EXPECT_EQ(texts, (QStringList{"before", "one", "inner", "two"}));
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
    EXPECT_EQ(toString(WordLineRule::automatic), u"WordLineRule.auto");
}

} // namespace
} // namespace orvo
