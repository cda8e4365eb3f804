#include "services/viewer/word/word_fonts.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(WordSystemFont, MapsOfficeFamiliesToKnownOnes)
{
    // Matching ignores case and outer spaces, as " COURIER new " shows. "PT Sans Serif" also
    // contains "Serif" yet stays with the sans family, while "Noto Serif" goes to Times New Roman.
    // An empty name still gives a family.
    const std::pair<const char *, const char *> cases[] = {
        {" COURIER new ", "Courier New"},
        {"Calibri", "Helvetica Neue"},
        {"Segoe UI", "Helvetica Neue"},
        {"PT Sans Serif", "Helvetica Neue"},
        {"", "Helvetica Neue"},
        {"Cambria", "Times New Roman"},
        {"Minion Pro", "Times New Roman"},
        {"Franklin Gothic Book", "Times New Roman"},
        {"Noto Serif", "Times New Roman"},
        {"Consolas", "Menlo"},
        {"Source Code Pro", "Menlo"},
        {"Lucida Console", "Menlo"},
        {"Garamond", "Hoefler Text"},
        {"Book Antiqua", "Palatino"},
        {"Symbol", "Symbol"},
    };
    for (const auto &[name, family] : cases)
        EXPECT_EQ(wordSystemFont(QString::fromUtf8(name)), QString::fromUtf8(family)) << name;
}

TEST(WordFontFallback, ChoosesTheListByExactName)
{
    const QStringList serif{"Liberation Serif", "DejaVu Serif", "Noto Serif", "Helvetica Neue"};
    const QStringList sans{"Liberation Sans", "DejaVu Sans", "Noto Sans", "Helvetica Neue"};
    const QStringList mono{"Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono",
                           "Helvetica Neue"};
    EXPECT_EQ(wordFontFallback("Hoefler Text"), serif);
    EXPECT_EQ(wordFontFallback("American Typewriter"), serif);
    EXPECT_EQ(wordFontFallback("Arial"), sans);
    EXPECT_EQ(wordFontFallback("Menlo"), mono);
    // This lookup is case-sensitive, so the lower-case name misses the mono list and gets the sans
    // one.
    EXPECT_EQ(wordFontFallback("menlo"), sans);
}

} // namespace
} // namespace orvo
