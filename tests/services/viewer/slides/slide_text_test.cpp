/*
 * Tests the two ways of reading text out of a slide: slideText, which joins it into one string,
 * and slideParagraphs, which lists the paragraph handles. The helpers build on one another, from
 * strings to paragraphs, a body, a box or table cell, and at last a Slide, so a case needs little
 * more than its strings. Both tests expect decorations, pictures and merged cells to add no text.
 */
#include "services/viewer/slides/slide_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

SlideParagraphHandle slideTextTestParagraph(const QString &text)
{
    std::vector<SlideRun> runs;
    // An empty string gives a paragraph without runs, but still a paragraph.
    if (!text.isEmpty())
        runs.push_back({text, SlideRunStyle()});
    return std::make_shared<const SlideParagraph>(
        std::move(runs), text, SlideAlign::start, 0, 0, SlideSpacing::percent(1),
        SlideSpacing::points(0), SlideSpacing::points(0), std::nullopt, SlideRunStyle());
}

SlideTextBodyHandle slideTextTestBody(const QStringList &texts)
{
    std::vector<SlideParagraphHandle> paragraphs;
    for (const QString &text : texts)
        paragraphs.push_back(slideTextTestParagraph(text));
    return std::make_shared<const SlideTextBody>(std::move(paragraphs));
}

SlideShapeHandle slideTextTestBox(const QStringList &texts, bool decoration = false)
{
    SlideShapePlacement placement;
    placement.decoration = decoration;
    // No strings at all gives a null text body, while {""} gives a body with one empty paragraph.
    // The "empty box" case uses both, since neither may leave a blank line in the result.
    return std::make_shared<const SlideAutoShape>(
        placement, SlideGeometry::rect, 0.16667, std::nullopt, nullptr, std::nullopt,
        texts.isEmpty() ? nullptr : slideTextTestBody(texts));
}

SlideShapeHandle slideTextTestPicture()
{
    return std::make_shared<const SlidePicture>(SlideShapePlacement(), nullptr, SlideCrop(),
                                                std::nullopt, QStringLiteral("Image"));
}

SlideTableCell slideTextTestCell(const QStringList &texts, bool merged = false)
{
    SlideTableCell cell;
    cell.text = slideTextTestBody(texts);
    // A merged cell keeps its strings, so the tests can prove that covered text is skipped and not
    // merely missing.
    cell.merged = merged;
    return cell;
}

SlideShapeHandle slideTextTestTable(std::vector<std::vector<SlideTableCell>> rows)
{
    std::vector<SlideTableRow> tableRows;
    for (auto &cells : rows)
        tableRows.emplace_back(20, std::move(cells));
    return std::make_shared<const SlideTable>(SlideShapePlacement(), std::vector<double>{50, 50},
                                              std::move(tableRows));
}

Slide slideTextTestSlide(std::vector<SlideShapeHandle> shapes)
{
    return Slide(std::move(shapes), 0xFFFFFFFF, nullptr, {}, false);
}

TEST(SlideText, JoinsTheSlidesOwnBlocks)
{
    // Paragraphs, shapes and table rows are parted by a newline, cells by a tab, and paragraphs
    // inside one cell by a space. A merged cell yields an empty field but keeps its tab, so A
    // beside a merged B gives "A\t".
    const struct {
        const char *label;
        std::vector<SlideShapeHandle> shapes;
        const char *text;
    } cases[] = {
        {"boxes",
         {slideTextTestBox({"first", "second"}), slideTextTestBox({"third"})},
         "first\nsecond\nthird"},
        {"picture between",
         {slideTextTestBox({"first", "second"}), slideTextTestPicture(),
          slideTextTestBox({"third"})},
         "first\nsecond\nthird"},
        {"empty box",
         {slideTextTestBox({"a"}), slideTextTestBox({}), slideTextTestBox({""}),
          slideTextTestBox({"b"})},
         "a\nb"},
        {"decorations", {slideTextTestBox({"footer"}, true), slideTextTestBox({"own"})}, "own"},
        {"only decorations", {slideTextTestBox({"footer"}, true)}, ""},
        {"table",
         {slideTextTestTable({{slideTextTestCell({"A"}), slideTextTestCell({"B"})},
                              {slideTextTestCell({"C"}), slideTextTestCell({"D"})}})},
         "A\tB\nC\tD"},
        {"merged",
         {slideTextTestTable({{slideTextTestCell({"A"}), slideTextTestCell({"B"}, true)},
                              {slideTextTestCell({"C"}), slideTextTestCell({"D"})}})},
         "A\t\nC\tD"},
        {"cell paragraphs", {slideTextTestTable({{slideTextTestCell({"P", "Q"})}})}, "P Q"},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(slideText(slideTextTestSlide(testCase.shapes)), QString::fromUtf8(testCase.text))
            << testCase.label;
}

TEST(SlideParagraphs, GivesTheModelsOwnParagraphs)
{
    const SlideShapeHandle box = slideTextTestBox({"first", "second"});
    const SlideShapeHandle table =
        slideTextTestTable({{slideTextTestCell({"P", "Q"}), slideTextTestCell({"covered"}, true)}});
    const Slide slide = slideTextTestSlide(
        {slideTextTestBox({"footer"}, true), box, slideTextTestPicture(), table});
    const std::vector<SlideParagraphHandle> paragraphs = slideParagraphs(slide);
    // The casts are unchecked and hold because the helpers above made these very shapes.
    const auto &boxParagraphs = *static_cast<const SlideAutoShape &>(*box).text->paragraphs;
    const auto &cell = static_cast<const SlideTable &>(*table).rows->at(0).cells->at(0);
    // The four are first, second, P and Q. A mismatch ends the test here, before the indexing
    // below.
    ASSERT_EQ(paragraphs.size(), 4u);
    // Handles are compared, not strings, so a copy with equal text would fail.
    EXPECT_EQ(paragraphs[0], boxParagraphs[0]);
    EXPECT_EQ(paragraphs[1], boxParagraphs[1]);
    EXPECT_EQ(paragraphs[2], cell.text->paragraphs->at(0));
    EXPECT_EQ(paragraphs[3]->text, QStringLiteral("Q"));
    EXPECT_TRUE(slideParagraphs(slideTextTestSlide({slideTextTestBox({"x"}, true)})).empty());
}

} // namespace
} // namespace orvo
