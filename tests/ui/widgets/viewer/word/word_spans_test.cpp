/*
 * Checks how Word text becomes styled spans: the pieces that find highlights cut from a run, the
 * pixel sizes of pictures and placeholders, the style of runs and paragraphs, and the cache of
 * built spans. The small builders make runs and paragraphs, which the tests pass through the span
 * functions and compare field by field. Offsets count characters of the paragraph's text, in which
 * a placeholder takes one position. Font sizes go in as points and come out as pixels at 4/3, so
 * 12 becomes 16.
 */
#include "ui/widgets/viewer/word/word_spans.h"

#include "support/word_model_paragraph.h"

#include <gtest/gtest.h>

#include <tuple>

namespace orvo {
namespace {

using SpanPiece = std::tuple<int, int, std::optional<std::uint32_t>>;

// Collects what the callback receives, in call order, so that a whole cut can be compared at once.
// A piece without a highlight arrives with an empty colour.
std::vector<SpanPiece> spanPieces(int start, int length, const std::vector<WordHighlight> &list)
{
    std::vector<SpanPiece> out;
    wordHighlightPieces(start, length, list,
                        [&](int from, int to, auto colour) { out.emplace_back(from, to, colour); });
    return out;
}

TEST(WordSpans, HighlightPiecesCoverTheWindowOnce)
{
    const std::optional<std::uint32_t> none;
    struct Case {
        int start;
        int length;
        std::vector<WordHighlight> highlights;
        std::vector<SpanPiece> pieces;
    };
    // Highlights use the paragraph's offsets, the pieces offsets from the window's start. With
    // start 3 and length 4 the window is 3 to 7, so the highlight 1 to 5 is clipped to 3 to 5 and
    // reported as 0 to 2. Ends are exclusive, which is why a highlight that only touches the
    // window colours nothing. The flag selects between the two highlight colours.
    const std::vector<Case> cases = {
        {0,
         10,
         {{2, 5, true}, {7, 12, false}},
         {{0, 2, none}, {2, 5, 0xFFFF9E3D}, {5, 7, none}, {7, 10, 0xFFFFE58A}}},
        {5, 5, {{0, 5, true}}, {{0, 5, none}}},   // ends at the window's start
        {5, 5, {{10, 14, true}}, {{0, 5, none}}}, // starts at its end
        {3, 4, {{1, 5, true}}, {{0, 2, 0xFFFF9E3D}, {2, 4, none}}},
        {0, 4, {}, {{0, 4, none}}},
        {0, 0, {}, {}},
    };
    for (const Case &item : cases)
        EXPECT_EQ(spanPieces(item.start, item.length, item.highlights), item.pieces)
            << item.start << "+" << item.length;
}

TEST(WordSpans, SizesOfPicturesPlaceholdersAndLabels)
{
    // The longer side is capped at 4096 and the other follows in proportion: 10000 by 5000 shrinks
    // by 0.4096 to 4096 by 2048. If either side is zero, the full square is used. For 20000 by 3
    // the height would be about 0.6, and it is kept at 1 so that the size never becomes empty.
    EXPECT_EQ(wordImageDecodeSize(10000, 5000), QSize(4096, 2048));
    EXPECT_EQ(wordImageDecodeSize(0, 0), QSize(4096, 4096));
    EXPECT_EQ(wordImageDecodeSize(300, 0), QSize(4096, 4096));
    EXPECT_EQ(wordImageDecodeSize(800, 600), QSize(800, 600));
    EXPECT_EQ(wordImageDecodeSize(20000, 3), QSize(4096, 1));
    // Points are scaled first and then fitted to the available width: 600 by 300 becomes 800 by
    // 400, which is halved to fit 400. A width limit of 0 means no limit, and a negative extent
    // counts as 0 without affecting the other side.
    EXPECT_EQ(wordExtentPx(600, 300, 4.0 / 3.0, 400), QSizeF(400, 200));
    EXPECT_EQ(wordExtentPx(30, 15, 4.0 / 3.0, 0), QSizeF(40, 20));
    EXPECT_EQ(wordExtentPx(-6, 3, 4.0 / 3.0, 100), QSizeF(0, 4));

    struct Case {
        double scale;
        double minimum;
        double size;
    };
    // The expected sizes follow from 9 points times the scale, raised to the minimum: 9 times 2 is
    // 18, 9 times 0.5 is 4.5 and becomes 8, and 9 times 4/3 is 12.
    for (const Case &item : std::vector<Case>{{2.0, 8, 18}, {0.5, 8, 8}, {4.0 / 3.0, 0, 12}}) {
        const WordTextStyle label =
            wordPlaceholderLabelStyle(wordPaperPalette(), item.scale, item.minimum);
        EXPECT_DOUBLE_EQ(label.size, item.size) << item.scale;
        EXPECT_EQ(label.families.front(), u"Helvetica Neue");
        EXPECT_EQ(label.height, 1.2);
        EXPECT_EQ(label.color, 0xFF757575u);
    }
}

// A palette that visibly recolours, so that a test sees which colours pass through it.
class WordSpansTestPalette : public WordPalette {
public:
    // The two branches give distinguishable results: text on a background turns into one fixed
    // colour, other text has its red, green and blue inverted while alpha stays. Black therefore
    // becomes white.
    std::uint32_t text(std::uint32_t color, std::optional<std::uint32_t> on) const override
    {
        return on ? 0xFF0000AA : color ^ 0x00FFFFFF;
    }
    std::uint32_t highlight(std::uint32_t) const override { return 0xFF00FF00; }
    std::optional<std::uint32_t> textOnHighlight() const override { return 0xFF000000; }
};

// Size and colour are set explicitly, so expectations do not depend on the defaults of a run's
// style.
WordTextRun spanRun(const QString &text, std::uint32_t color = 0xFF000000,
                    std::optional<QString> link = std::nullopt)
{
    WordTextRun run;
    run.text = text;
    run.style.color = color;
    run.style.size = 12;
    run.link = std::move(link);
    return run;
}

// Stands in for the caller's decision about which targets may be opened. An empty result means the
// run is drawn without a link, as with the file target below.
std::optional<QUrl> spanWebLinks(const std::optional<QString> &target)
{
    if (!target || !target->startsWith(u"http"))
        return std::nullopt;
    return QUrl(*target);
}

WordParagraph spanParagraph(std::vector<WordInline> inlines, WordParagraphStyle style = {})
{
    return *test::wordModelParagraph(std::move(inlines), style);
}

TEST(WordSpans, RunStylesLinksAndHighlights)
{
    WordRunStyle superscript;
    superscript.size = 12;
    superscript.bold = true;
    superscript.verticalAlign = WordVerticalAlign::superscript;
    const WordTextStyle base = wordBaseTextStyle(u"Times New Roman"_qs, 16);
    const WordTextStyle raised = wordTextStyle(superscript, base);
    // 12 points are 16 pixels, and a superscript is drawn at 0.65 of that, 10.4. Weight 700 comes
    // from the bold flag.
    EXPECT_DOUBLE_EQ(raised.size, 10.4);
    EXPECT_EQ(raised.weight, 700);
    EXPECT_EQ(raised.families, (QStringList{"Times New Roman", "Liberation Serif", "DejaVu Serif",
                                            "Noto Serif", "Helvetica Neue"}));

    // The texts take 6, 4 and 4 characters, so the placeholder sits at offset 14 and "tail" starts
    // at 15. Without highlights this gives four text runs and one separate box.
    const WordParagraph paragraph =
        spanParagraph({spanRun("black ", 0xFF000000, u"https://a.example/"_qs),
                       spanRun("red ", 0xFFFF0000, u"https://b.example/"_qs),
                       spanRun("file", 0xFF000000, u"file:///etc/hosts"_qs),
                       WordPlaceholderRun{"Chart", 30, 15}, spanRun("tail")});
    const WordSpan plain = wordParagraphSpan(paragraph, {}, 600, {}, spanWebLinks);
    ASSERT_EQ(plain.runs.size(), 4u);
    // A black link takes the link blue, while a link with a colour of its own, like the red one,
    // keeps it. Both are underlined.
    EXPECT_EQ(plain.runs[0].style.color, 0xFF0563C1u);
    EXPECT_TRUE(plain.runs[0].style.underline);
    EXPECT_EQ(plain.runs[0].link, QUrl(u"https://a.example/"_qs));
    EXPECT_EQ(plain.runs[1].style.color, 0xFFFF0000u);
    EXPECT_TRUE(plain.runs[1].style.underline);
    EXPECT_EQ(plain.runs[2].link, std::nullopt); // not openable: plain text
    EXPECT_FALSE(plain.runs[2].style.underline);
    EXPECT_TRUE(plain.hasLinkTarget);
    ASSERT_EQ(plain.boxes.size(), 1u);
    EXPECT_EQ(plain.boxes[0].position, 14);
    EXPECT_EQ(plain.boxes[0].size, QSizeF(40, 20));
    EXPECT_EQ(plain.text, paragraph.text);

    // The first paint field forces one text colour, and it wins even over the link blue.
    const WordSpan forced =
        wordParagraphSpan(paragraph, {0xFF8A8A8A, std::nullopt}, 600, {}, spanWebLinks);
    EXPECT_EQ(forced.runs[0].style.color, 0xFF8A8A8Au);

    // Offsets after the placeholder count it once, as the paragraph's text does.
    const WordSpansTestPalette dark;
    const WordSpan found = wordParagraphSpan(paragraph, {std::nullopt, std::nullopt, &dark}, 600,
                                             {{15, 17, false}}, spanWebLinks);
    ASSERT_EQ(found.runs.size(), 5u);
    // The link blue is chosen first and then passed through the palette, so the inverted blue is
    // expected here, not blue itself.
    EXPECT_EQ(found.runs[0].style.color, 0xFF0563C1u ^ 0x00FFFFFF);
    EXPECT_EQ(found.runs[2].style.color, 0xFFFFFFFFu);
    EXPECT_EQ(found.runs[3].start, 15);
    EXPECT_EQ(found.runs[3].length, 2);
    // The find highlight keeps its own colour: the palette's highlight() would have given green.
    // The highlight 15 to 17 splits "tail" in two, which is why there are five runs now.
    EXPECT_EQ(found.runs[3].style.background, 0xFFFFE58Au);
    EXPECT_EQ(found.runs[3].style.color, 0xFF000000u);
    EXPECT_EQ(found.runs[4].start, 17);
    EXPECT_EQ(found.runs[4].style.background, std::nullopt);
    EXPECT_EQ(found.runs[4].style.color, 0xFFFFFFFFu);
}

TEST(WordSpans, BaseStyleComesFromTheFirstTextRunTheLabelOrTheDefault)
{
    WordParagraphStyle exact;
    exact.lineSpacing = {WordLineRule::exact, 12};
    WordParagraphStyle atLeast;
    atLeast.lineSpacing = {WordLineRule::atLeast, 12};
    WordParagraphStyle wide;
    wide.lineSpacing = {WordLineRule::automatic, 1.5};
    WordListLabel label{"1.", {}};
    label.style.size = 15;
    label.style.fontFamily = u"Menlo"_qs;

    // The only inline is a placeholder, so there is no text run to take a style from and the list
    // label's is used: 15 points give 20 pixels.
    const WordParagraph labelled(std::vector<WordInline>{WordPlaceholderRun{}}, "\uFFFC", {},
                                 label);
    const WordTextStyle fromLabel = wordParagraphBaseStyle(labelled);
    EXPECT_EQ(fromLabel.families.front(), u"Menlo");
    EXPECT_DOUBLE_EQ(fromLabel.size, 20);
    EXPECT_EQ(fromLabel.height, 1.2);

    const WordTextStyle fallback = wordParagraphBaseStyle(*WordParagraph::empty());
    EXPECT_EQ(fallback.families.front(), u"Times New Roman");
    // With neither text nor label the size falls back to 10 points, which is 13.33 pixels.
    EXPECT_DOUBLE_EQ(fallback.size, 40.0 / 3.0);
    EXPECT_EQ(fallback.color, 0xFF000000u);

    const auto heightOf = [](WordParagraphStyle style) {
        return wordParagraphBaseStyle(spanParagraph({spanRun("a")}, style)).height;
    };
    // A line height factor exists only for automatic spacing, where the multiple is applied to the
    // usual 1.2, so 1.5 gives 1.8. The two rules in points leave it unset.
    EXPECT_EQ(heightOf(exact), std::nullopt);
    EXPECT_EQ(heightOf(atLeast), std::nullopt);
    EXPECT_DOUBLE_EQ(*heightOf(wide), 1.8);
    // The base colour stays black although the first run is red. The run carries its own colour.
    EXPECT_EQ(wordParagraphBaseStyle(spanParagraph({spanRun("a", 0xFFFF0000)})).color, 0xFF000000u);
}

TEST(WordSpans, TheCacheKeepsTheRecentlyUsedAndKeysEveryPaint)
{
    std::vector<WordParagraph> paragraphs;
    paragraphs.reserve(1025);
    for (int i = 0; i < 1025; ++i)
        paragraphs.push_back(spanParagraph({spanRun(QString::number(i))}));
    WordSpanCache cache;
    // Keeps the handles from the first pass, so that a later lookup can be told apart as a hit or
    // a rebuild.
    std::vector<WordSpanHandle> first;
    for (int i = 0; i < 1024; ++i)
        first.push_back(cache.spanFor(paragraphs[std::size_t(i)], {}, 600));
    EXPECT_EQ(cache.spanFor(paragraphs[0], {}, 600), first[0]); // read: now the most recent
    // The cache is full at 1024 entries, so this one pushes out the least recently used. Paragraph
    // 0 was just read, which leaves paragraph 1 as the oldest.
    cache.spanFor(paragraphs[1024], {}, 600);
    EXPECT_EQ(cache.length(), 1024u);
    EXPECT_EQ(cache.spanFor(paragraphs[0], {}, 600), first[0]);
    EXPECT_NE(cache.spanFor(paragraphs[1], {}, 600), first[1]); // dropped, built again

    WordSpanCache keyed;
    keyed.spanFor(paragraphs[0], {}, 600);
    keyed.spanFor(paragraphs[0], {std::nullopt, 0xFFEEEEEE}, 600); // in a shaded cell
    keyed.spanFor(paragraphs[0], {}, 300);
    // Repeats the first lookup and must not add an entry. The background and the width each make a
    // key of their own, hence three entries from four calls.
    keyed.spanFor(paragraphs[0], {}, 600);
    EXPECT_EQ(keyed.length(), 3u);
}

} // namespace
} // namespace orvo
