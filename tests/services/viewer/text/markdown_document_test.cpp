/*
 * Checks how Markdown text becomes a list of typed blocks, with headings, styled runs and flags
 * beside them. Most of the input goes through markdownOf, which takes decoded text;
 * markdownRejection and the render-limit test start from bytes, and one test builds the node tree
 * by hand. Large content is handled in two ways: long lists, tables, fences and top-level
 * paragraphs are cut into pieces marked as continuing, while content over other limits falls back
 * to showing the source. The cutting tests check the pieces and, in several cases, that the plain
 * text joins up again without a seam.
 */
#include "services/viewer/text/markdown_document.h"

#include "services/viewer/text/code_document.h"
#include "services/viewer/text/markdown_tree.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Records a test failure if the block has another type. The result refers into the block, so the
// document must stay alive while it is used; a caller that parses a temporary has to copy what it
// needs in the same statement.
template <typename T> const T &blockAs(const MarkdownBlockPtr &block)
{
    const auto *typed = dynamic_cast<const T *>(block.get());
    EXPECT_NE(typed, nullptr);
    return *typed;
}

MarkdownDocument markdownOf(const QString &text)
{
    return parseMarkdownDocument(text);
}

// Each body row has just one cell, whatever the number of columns, so these tables also rely on
// short rows being filled up.
QString markdownTable(int columns, int bodyRows)
{
    QStringList header;
    QStringList rule;
    for (int c = 0; c < columns; ++c) {
        header.push_back(QStringLiteral("h%1").arg(c));
        rule.push_back(QStringLiteral("---"));
    }
    QString text =
        u'|' + header.join(u'|') + QStringLiteral("|\n|") + rule.join(u'|') + QStringLiteral("|\n");
    for (int r = 0; r < bodyRows; ++r)
        text += QStringLiteral("| r%1 |\n").arg(r);
    return text;
}

// Tells three outcomes apart by prefix: rendered, refused outright, or not rendered but still
// shown as source. The prefix matters because the two exceptions lead to different views.
QString markdownRejection(const QByteArray &bytes)
{
    try {
        parseMarkdownBytes(bytes);
        return QStringLiteral("rendered");
    } catch (const CodeDocumentRejected &rejected) {
        return QStringLiteral("rejected: ") + rejected.message();
    } catch (const MarkdownNotRendered &notRendered) {
        return QStringLiteral("source: ") + notRendered.message();
    }
}

TEST(MarkdownDocument, RefusesOrFallsBackAtTheSizeLimits)
{
    const QString tooLarge = QStringLiteral(
        "rejected: This file is too large to preview. Save it to open the full file.");
    const QString source = QStringLiteral(
        "source: This Markdown file is too large to render, so its source is shown.");
    const QByteArray mebibyte(1024 * 1024, 'a');
    // Two limits apply in turn. Up to 1 MiB is rendered, above that the source is shown, and only
    // past 8 MiB is the file refused; exactly 8 MiB still gives the source.
    EXPECT_EQ(markdownRejection(QByteArray(8 * 1024 * 1024, 'a')), source);
    EXPECT_EQ(markdownRejection(QByteArray(8 * 1024 * 1024 + 1, 'a')), tooLarge);
    EXPECT_EQ(markdownRejection(QByteArray("\x00\x01", 2)),
              QStringLiteral("rejected: This file is not safe to display as text. Save it to "
                             "open the original."));
    EXPECT_EQ(markdownRejection(mebibyte), QStringLiteral("rendered"));
    EXPECT_EQ(markdownRejection(mebibyte + 'a'), source);
    // The limit counts the text's UTF-8, not the bytes of the file: € is three bytes either way,
    // but a UTF-16 file is smaller than its text.
    const QString euros(349'525, QChar(0x20AC));
    // 349,525 euro signs take 1,048,575 bytes in UTF-8, so adding "a" reaches 1 MiB exactly and
    // "ab" goes one over. The file itself has only about 700,000 bytes. The units are copied in
    // the host's byte order, which fits the FF FE mark on a little-endian machine.
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char *>(euros.utf16()), euros.size() * 2);
    EXPECT_EQ(markdownRejection(utf16 + QByteArray("a\0", 2)), QStringLiteral("rendered"));
    EXPECT_EQ(markdownRejection(utf16 + QByteArray("a\0b\0", 4)), source);
}

TEST(MarkdownDocument, KeepsTheFirstTwentyThousandLines)
{
    const QString exact = QStringLiteral("a\n").repeated(20'000);
    EXPECT_FALSE(markdownOf(exact).truncated);
    const MarkdownDocument cut = markdownOf(exact + u'b');
    EXPECT_TRUE(cut.truncated);
    EXPECT_FALSE(markdownBlocksText(cut.blocks).contains(u'b'));
}

TEST(MarkdownDocument, BuildsRunsWithStylesLinksAndBreaks)
{
    const MarkdownDocument document =
        markdownOf(QStringLiteral("**bold** plain *it* ~~gone~~ `co\nde` [link](https://x.test)  \n"
                                  "next\nsoft"));
    ASSERT_EQ(document.blocks.size(), 1u);
    // A line feed inside code and a soft break both turn into a blank, while the two blanks before
    // a line end make a hard break that stays a line feed.
    const MarkdownRun &run = blockAs<MarkdownParagraph>(document.blocks[0]).run;
    EXPECT_EQ(run.text, QStringLiteral("bold plain it gone co de link\nnext soft"));
    // The styles are 1 for bold, 2 for italic, 4 for struck out and 8 for code. Neighbours with
    // the same style and link merge, so the hard break and the text around the soft break form one
    // last piece.
    const std::vector<MarkdownInline> expected = {
        MarkdownTextPiece{QStringLiteral("bold"), 1, std::nullopt},
        MarkdownTextPiece{QStringLiteral(" plain "), 0, std::nullopt},
        MarkdownTextPiece{QStringLiteral("it"), 2, std::nullopt},
        MarkdownTextPiece{QStringLiteral(" "), 0, std::nullopt},
        MarkdownTextPiece{QStringLiteral("gone"), 4, std::nullopt},
        MarkdownTextPiece{QStringLiteral(" "), 0, std::nullopt},
        MarkdownTextPiece{QStringLiteral("co de"), 8, std::nullopt},
        MarkdownTextPiece{QStringLiteral(" "), 0, std::nullopt},
        MarkdownTextPiece{QStringLiteral("link"), 0, QStringLiteral("https://x.test")},
        MarkdownTextPiece{QStringLiteral("\nnext soft"), 0, std::nullopt},
    };
    EXPECT_EQ(run.pieces, expected);
    // A strong inside a strong is still only bold.
    const MarkdownRun nested =
        blockAs<MarkdownParagraph>(markdownOf(QStringLiteral("__a **b** c__")).blocks[0]).run;
    ASSERT_EQ(nested.pieces.size(), 1u);
    // Adding the style values instead of combining them as bits would give 1 + 1 = 2, which is
    // italic.
    EXPECT_EQ(std::get<MarkdownTextPiece>(nested.pieces[0]).style, 1);
}

TEST(MarkdownDocument, LabelsImagesAndTitlesHeadings)
{
    // The trimmed alternative text comes first, then the last part of the path without its query
    // and fragment, then the word "Image". A slash at the end of the path is passed over.
    const struct {
        const char *alt;
        const char *src;
        const char *label;
    } images[] = {
        {"", "img/pic.png?v=2#top", "pic.png"},
        {"", "/", "Image"},
        {"  A chart ", "c.png", "A chart"},
        {"", "https://x.test/a/b/", "b"},
    };
    for (const auto &i : images)
        EXPECT_EQ((MarkdownImagePiece{QString::fromUtf8(i.alt), QString::fromUtf8(i.src)}.label()),
                  QString::fromUtf8(i.label))
            << i.src;

    const MarkdownDocument document = markdownOf(
        QStringLiteral("# ![](logo.png)\n\n## Two   words\t here ![x](y.png)\n\ntext\n\n### Last"));
    ASSERT_EQ(document.headings.size(), 3u);
    EXPECT_EQ(document.headings[0].title, QStringLiteral("Untitled"));
    EXPECT_EQ(document.headings[1].title, QStringLiteral("Two words here"));
    EXPECT_EQ(document.headings[1].level, 2);
    // The index counts all blocks and not just headings: two headings and a paragraph come before
    // this one.
    EXPECT_EQ(document.headings[2].blockIndex, 3);
    EXPECT_EQ(markdownBlockText(*document.blocks[1]), QStringLiteral("Two   words\t here [x]"));
}

TEST(MarkdownDocument, TaskItemsRawHtmlAndFences)
{
    const MarkdownDocument document =
        markdownOf(QStringLiteral("- [x] done\n- [ ] open\n- plain\n\n<div>\nraw\n</div>\n\n"
                                  "- item\n\n  <b>x</b>\n\n```py  extra\ncode\n```\n"));
    ASSERT_EQ(document.blocks.size(), 4u);
    const auto &tasks = blockAs<MarkdownList>(document.blocks[0]);
    ASSERT_EQ(tasks.items.size(), 3u);
    // Compared with true on purpose: EXPECT_TRUE on the optional would only ask whether it holds a
    // value, and would pass for an open task too. An item without a box holds none.
    EXPECT_EQ(tasks.items[0].checked, true);
    EXPECT_EQ(tasks.items[1].checked, false);
    EXPECT_EQ(tasks.items[2].checked, std::nullopt);
    EXPECT_EQ(markdownBlockText(tasks), QStringLiteral("[x] done\n[ ] open\n- plain"));

    const auto &raw = blockAs<MarkdownParagraph>(document.blocks[1]);
    // HTML between top-level blocks is shown as its own source and marked raw. Inside a list item
    // the tags are kept as text as well, but the mark is not set.
    EXPECT_TRUE(raw.raw);
    EXPECT_EQ(raw.run.text, QStringLiteral("<div>\nraw\n</div>"));

    const auto &nested = blockAs<MarkdownList>(document.blocks[2]);
    ASSERT_EQ(nested.items[0].blocks.size(), 2u);
    const auto &inner = blockAs<MarkdownParagraph>(nested.items[0].blocks[1]);
    EXPECT_FALSE(inner.raw);
    EXPECT_EQ(inner.run.text, QStringLiteral("<b>x</b>"));

    const auto &fence = blockAs<MarkdownCodeBlock>(document.blocks[3]);
    // Only the first word after the fence counts as its info, and the line feed before the closing
    // fence is not part of the code.
    EXPECT_EQ(fence.info(), QStringLiteral("py"));
    EXPECT_EQ(fence.code, QStringLiteral("code"));
    EXPECT_EQ(fence.run.pieces,
              (std::vector<MarkdownInline>{MarkdownTextPiece{QStringLiteral("code"), 8, {}}}));
}

TEST(MarkdownDocument, CutsLongListsIntoPiecesOfAHundred)
{
    QString text;
    for (int i = 1; i <= 250; ++i)
        text += QStringLiteral("%1. item\n").arg(i);
    const MarkdownDocument document = markdownOf(text);
    ASSERT_EQ(document.blocks.size(), 3u);
    // Each piece carries the number of its first item, so the numbering runs on: 1, then 1 + 100,
    // then 101 + 100.
    const int starts[] = {1, 101, 201};
    const size_t sizes[] = {100, 100, 50};
    for (int k = 0; k < 3; ++k) {
        const auto &piece = blockAs<MarkdownList>(document.blocks[size_t(k)]);
        EXPECT_EQ(piece.start, starts[k]);
        EXPECT_EQ(piece.items.size(), sizes[k]);
        EXPECT_EQ(piece.continued, k > 0);
        EXPECT_TRUE(piece.ordered);
    }
    const QString plain = markdownBlocksText(document.blocks);
    EXPECT_TRUE(plain.contains(QStringLiteral("100. item\n101. item\n")));
    EXPECT_TRUE(plain.endsWith(QStringLiteral("250. item")));
    // Pieces of one list are joined by a single line feed; a blank line would show where the list
    // was cut.
    EXPECT_FALSE(plain.contains(QStringLiteral("\n\n")));
}

TEST(MarkdownDocument, CutsTablesByCells)
{
    // A piece has 2,000 / columns rows, at most 100, and the header uses one row of the first
    // piece. With 25 columns that is 80 rows, so 200 body rows split into 79, 80 and 41. With 64
    // columns 31.25 is rounded down to 31, which leaves 30 for the first piece.
    const struct {
        int columns;
        int bodyRows;
        std::vector<size_t> pieces;
    } cases[] = {
        // 2,000 / 10 = 200, clamped to 100 rows a piece.
        {10, 500, {99, 100, 100, 100, 100, 1}},
        {20, 500, {99, 100, 100, 100, 100, 1}},
        {25, 200, {79, 80, 41}},
        {64, 40, {30, 10}},
        {3, 150, {99, 51}},
        {3, 99, {99}},
    };
    for (const auto &c : cases) {
        const MarkdownDocument document = markdownOf(markdownTable(c.columns, c.bodyRows));
        ASSERT_EQ(document.blocks.size(), c.pieces.size()) << c.columns << "x" << c.bodyRows;
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            const auto &piece = blockAs<MarkdownTable>(document.blocks[k]);
            EXPECT_EQ(piece.rows.size(), c.pieces[k]) << c.columns << " piece " << k;
            EXPECT_EQ(piece.header.has_value(), k == 0);
            EXPECT_EQ(piece.continued, k > 0);
            // The first piece is marked as split too, although it continues nothing and is the
            // only one with the header.
            EXPECT_EQ(piece.split, c.pieces.size() > 1);
            EXPECT_EQ(int(piece.aligns.size()), c.columns);
        }
    }
}

TEST(MarkdownDocument, TablesKeepSixtyFourColumnsAndTheirAlignment)
{
    const MarkdownDocument wide = markdownOf(markdownTable(70, 1));
    const auto &table = blockAs<MarkdownTable>(wide.blocks[0]);
    EXPECT_EQ(table.aligns.size(), 64u);
    // 70 - 64 = 6 columns are dropped, and the table keeps their number. The body row has one cell
    // in the source and is filled with empty ones up to 64.
    EXPECT_EQ(table.omittedColumns, 6);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].size(), 64u);
    EXPECT_EQ(table.rows[0][0].text, QStringLiteral("r0"));
    EXPECT_EQ(table.rows[0][1].text, QString());

    const MarkdownDocument aligned =
        markdownOf(QStringLiteral("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 |\n"));
    const auto &columns = blockAs<MarkdownTable>(aligned.blocks[0]);
    EXPECT_EQ(columns.aligns,
              (std::vector<MarkdownAlign>{MarkdownAlign::left, MarkdownAlign::center,
                                          MarkdownAlign::right, MarkdownAlign::start}));
    // The short row still gives four cells, hence the two tabs at its end. A column without a
    // colon in its rule gets start, which is kept apart from an explicit left.
    EXPECT_EQ(markdownBlockText(columns), QStringLiteral("a\tb\tc\td\n1\t2\t\t"));
}

MarkdownNode treeElement(const char *tag, std::vector<MarkdownNode> children = {})
{
    MarkdownNode node;
    node.tag = QString::fromLatin1(tag);
    node.children = std::move(children);
    return node;
}

MarkdownNode treeText(const char *text)
{
    MarkdownNode node;
    node.isText = true;
    node.text = QString::fromUtf8(text);
    return node;
}

TEST(MarkdownDocument, TablesWithoutAHeaderRowOrHeaderCellsGiveNoBlock)
{
    // Markdown tables need a header row, so these trees are built by hand and passed straight to
    // buildMarkdownDocument. The first has no header section; the second has a header row with
    // only white space and no cells. In both cases the body cell "x" is dropped along with the
    // table.
    const MarkdownNode bodyOnly = treeElement(
        "table", {treeElement("tbody", {treeElement("tr", {treeElement("td", {treeText("x")})})})});
    const MarkdownNode emptyHeader = treeElement(
        "table", {treeElement("thead", {treeElement("tr", {treeText(" ")})}),
                  treeElement("tbody", {treeElement("tr", {treeElement("td", {treeText("x")})})})});
    EXPECT_TRUE(buildMarkdownDocument({bodyOnly}).blocks.empty());
    EXPECT_TRUE(buildMarkdownDocument({emptyHeader}).blocks.empty());
}

TEST(MarkdownDocument, CutsLongFencesIntoPiecesOfTwoHundredLines)
{
    QString fence = QStringLiteral("```\n");
    for (int i = 0; i < 201; ++i)
        fence += QStringLiteral("line %1\n").arg(i);
    fence += QStringLiteral("```\n");
    const MarkdownDocument document = markdownOf(fence);
    ASSERT_EQ(document.blocks.size(), 2u);
    const auto &first = blockAs<MarkdownCodeBlock>(document.blocks[0]);
    const auto &second = blockAs<MarkdownCodeBlock>(document.blocks[1]);
    EXPECT_EQ(first.firstLine, 0);
    EXPECT_FALSE(first.last);
    EXPECT_EQ(first.code.count(u'\n'), 199);
    EXPECT_EQ(second.firstLine, 200);
    EXPECT_TRUE(second.last);
    EXPECT_EQ(second.code, QStringLiteral("line 200"));
    // Both pieces share the same fence value, which ties them together as parts of one block.
    EXPECT_EQ(first.fence, second.fence);
    EXPECT_TRUE(markdownBlocksText(document.blocks).contains(QStringLiteral("line 199\nline 200")));
}

TEST(MarkdownDocument, SplitsLongParagraphsNearFourThousandCharacters)
{
    const auto cutsOf = [](const QString &text) {
        std::vector<qsizetype> sizes;
        for (const MarkdownBlockPtr &block : markdownOf(text).blocks)
            sizes.push_back(blockAs<MarkdownParagraph>(block).run.text.size());
        return sizes;
    };
    const QString letters(9'000, u'a');
    EXPECT_EQ(cutsOf(letters), (std::vector<qsizetype>{4'000, 4'000, 1'000}));
    QString nearBlank = letters;
    // A blank shortly after 4,000 draws the cut to just behind it: the blank at 4,150 ends a piece
    // of 4,151 characters, and the remaining 4,849 split into 4,000 and 849. The blank at 4,250
    // below is too far away and changes nothing.
    nearBlank[4'150] = u' ';
    EXPECT_EQ(cutsOf(nearBlank), (std::vector<qsizetype>{4'151, 4'000, 849}));
    QString farBlank = letters;
    farBlank[4'250] = u' ';
    EXPECT_EQ(cutsOf(farBlank), (std::vector<qsizetype>{4'000, 4'000, 1'000}));
    // The pair covers offsets 3,999 and 4,000, so the cut moves behind it to 4,001. Code rows do
    // the opposite and cut ahead of the pair.
    const QString pair = QString(3'999, u'a') + QStringLiteral("\U0001F600") + QString(100, u'b');
    EXPECT_EQ(cutsOf(pair), (std::vector<qsizetype>{4'001, 100}));

    const MarkdownDocument document = markdownOf(letters);
    EXPECT_TRUE(blockAs<MarkdownParagraph>(document.blocks[1]).continued);
    // The pieces join with nothing between them and give back the original text exactly.
    EXPECT_EQ(markdownBlocksText(document.blocks), letters);
}

TEST(MarkdownDocument, FallsBackToSourceAboveTheRenderLimits)
{
    // Exceeding these limits throws nothing: the document comes back with renderable false. The
    // check inside ties the flag to the blocks, which must be empty exactly when it is false.
    const auto renders = [](const QString &text) {
        const MarkdownDocument document = parseMarkdownBytes(text.toUtf8());
        EXPECT_EQ(document.blocks.empty(), !document.renderable);
        return document.renderable;
    };
    EXPECT_TRUE(renders(QStringLiteral("# ") + QString(40'000, u'a')));
    EXPECT_FALSE(renders(QStringLiteral("# ") + QString(40'001, u'a')));
    EXPECT_TRUE(renders(QStringLiteral("```\n") + QString(10'000, u'a') + QStringLiteral("\n```")));
    EXPECT_FALSE(
        renders(QStringLiteral("```\n") + QString(10'001, u'a') + QStringLiteral("\n```")));
    // The six blanks are two for the list item and four for an indented code block, so the limit
    // of 10,000 also holds for code inside a list.
    EXPECT_FALSE(renders(QStringLiteral("- item\n\n      ") + QString(10'001, u'a')));
    // A long top-level paragraph is cut into pieces, so it still renders.
    EXPECT_TRUE(renders(QString(40'001, u'a')));
}

TEST(MarkdownDocument, DeepNestingBecomesPlainText)
{
    const MarkdownDocument quotes = markdownOf(QString(20, u'>') + QStringLiteral(" deep *words*"));
    int depth = 0;
    const MarkdownBlock *block = quotes.blocks[0].get();
    // Each step goes to the first block inside the quote; the kind is checked before the cast. Of
    // the 20 levels 15 remain as quotes, and the rest becomes text without its emphasis.
    while (block->kind == MarkdownBlock::Kind::quote) {
        ++depth;
        block = static_cast<const MarkdownQuote *>(block)->blocks[0].get();
    }
    EXPECT_EQ(depth, 15);
    EXPECT_EQ(markdownBlockText(*block), QStringLiteral("deep words"));

    QString lists;
    for (int level = 0; level < 12; ++level)
        lists += QString(level * 2, u' ') + QStringLiteral("- l%1\n").arg(level);
    const MarkdownDocument nested = markdownOf(lists);
    const MarkdownList *list = &blockAs<MarkdownList>(nested.blocks[0]);
    // Starts at 1 for the outer list. An item with a nested list has two blocks, its own text and
    // then the list, so the walk ends at the first item with only one.
    int lists15 = 1;
    while (list->items[0].blocks.size() > 1) {
        list = static_cast<const MarkdownList *>(list->items[0].blocks[1].get());
        ++lists15;
    }
    // ul at depths 1, 3, ..., 15; the li at 16 holds the rest as its plain text.
    EXPECT_EQ(lists15, 8);
    ASSERT_EQ(list->items.size(), 1u);
    // The eighth list holds item l7. The levels below it are joined without separators, since only
    // their text is left.
    EXPECT_EQ(markdownBlockText(*list->items[0].blocks[0]), QStringLiteral("l7l8l9l10l11"));
}

TEST(MarkdownDocument, FootnotesComeAsAnOrderedListAtTheEnd)
{
    const MarkdownDocument document =
        markdownOf(QStringLiteral("Text[^n].\n\n[^n]: The note.\n\nMore."));
    ASSERT_EQ(document.blocks.size(), 3u);
    // The note is defined ahead of "More." but comes out as the last block, and the list supplies
    // its number.
    const auto &notes = blockAs<MarkdownList>(document.blocks[2]);
    EXPECT_TRUE(notes.ordered);
    EXPECT_EQ(markdownBlockText(notes), QStringLiteral("1. The note."));
}

} // namespace
} // namespace orvo
