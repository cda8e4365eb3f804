/*
 * Checks that the design's text label gives the same heightForWidth() as a plain QLabel, before
 * and after a change to its text, font or spacing. Each parameter of the suite is one change,
 * applied to both labels through the common QLabel interface. Asking before the change matters: it
 * gives the label a chance to hold on to an old height, which the questions afterwards would
 * reveal.
 */
#include "ui/design/text_label.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace orvo {
namespace {

const QString kShort = QStringLiteral("Ready");
const QString kLong = QStringLiteral(
    "A preference the bots keep in mind when they plan a trip, book a table or write an email.");

// What a label's height at a width follows: each change is made to the design's label and to a
// plain label set up the same way, which measures afresh on every question.
struct LabelChange {
    const char *name;
    std::function<void(QLabel &)> apply;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LabelChange. Failures then print the name.
void PrintTo(const LabelChange &change, std::ostream *out)
{
    *out << change.name;
}

class TextLabelTest : public ::testing::TestWithParam<LabelChange> {
protected:
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }
};

// Copies the properties that affect the height. A design label that sets a further one needs it
// added here, or the two differ before any change.
std::unique_ptr<QLabel> plainLike(const QLabel &label)
{
    auto plain = std::make_unique<QLabel>(label.text());
    plain->setWordWrap(label.wordWrap());
    plain->setTextFormat(label.textFormat());
    plain->setFont(label.font());
    plain->setContentsMargins(label.contentsMargins());
    plain->setMargin(label.margin());
    plain->setIndent(label.indent());
    return plain;
}

TEST_P(TextLabelTest, AChangeIsMeasuredAgain)
{
    const std::unique_ptr<QLabel> label(
        design::textLabel(kLong, design::TextRole::bodySmall, nullptr));
    const std::unique_ptr<QLabel> plain = plainLike(*label);
    // Asked at two widths in turn, as a column asks at its width and at its narrowest.
    const int narrow = 90;
    const int wide = 400;
    ASSERT_EQ(label->heightForWidth(narrow), plain->heightForWidth(narrow));
    ASSERT_EQ(label->heightForWidth(wide), plain->heightForWidth(wide));
    const int before = label->heightForWidth(narrow);

    GetParam().apply(*label);
    GetParam().apply(*plain);

    // Guards the test itself: if the change left the plain label's height alone, a stale answer
    // would pass unnoticed.
    EXPECT_NE(plain->heightForWidth(narrow), before) << "the change does not move the height";
    EXPECT_EQ(label->heightForWidth(narrow), plain->heightForWidth(narrow));
    EXPECT_EQ(label->heightForWidth(wide), plain->heightForWidth(wide));
    // Asks for the narrow width again after the wide one, so an answer kept for the wrong width
    // would show.
    EXPECT_EQ(label->heightForWidth(narrow), plain->heightForWidth(narrow));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TextLabelTest,
    ::testing::Values(
        LabelChange{"text", [](QLabel &label) { label.setText(kShort); }},
        LabelChange{"font",
                    [](QLabel &label) {
                        QFont font = label.font();
                        // pixelSize() is -1 for a font set in points, where doubling makes no
                        // sense; 28 is used then. A 13 pixel font becomes 26.
                        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 2 : 28);
                        label.setFont(font);
                    }},
        LabelChange{"margins", [](QLabel &label) { label.setContentsMargins(0, 12, 0, 12); }},
        LabelChange{"margin", [](QLabel &label) { label.setMargin(9); }},
        LabelChange{"word wrap", [](QLabel &label) { label.setWordWrap(false); }}),
    [](const ::testing::TestParamInfo<LabelChange> &info) {
        // GoogleTest allows no spaces in parameter names, so "word wrap" is registered as
        // "word_wrap".
        std::string name = info.param.name;
        for (char &c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

} // namespace
} // namespace orvo
