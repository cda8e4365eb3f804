#include "ui/widgets/viewer/slides/slide_view.h"

#include "support/slide_test_package.h"
#include "support/slide_view_screen.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

// The reader's damaged decks in the real view: each one shows its sentence with the detail, or
// it opens and pages to the end, finds, shows and chooses its thumbnails, folds its notes and
// copies the slide text, without a crash (the suite runs under the sanitizers).
TEST(SlideBadInput, MutatedDecksShowTheirSentenceOrPageToTheEnd)
{
    const test::SlideTestPackage base = test::slideMutationBase();
    std::mt19937_64 rng(63);
    int refused = 0;
    int opened = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        test::SlideViewScreen screen(QStringLiteral("damaged.pptx"),
                                     test::slideMutatedDeck(base, round, rng));
        ASSERT_TRUE(screen.settle());
        if (screen.view.error()) {
            ++refused;
            const QStringList texts = screen.labels();
            EXPECT_TRUE(texts.contains(*screen.view.error()));
            EXPECT_TRUE(
                texts.contains(QStringLiteral("The original file is still available with Save.")));
            continue;
        }
        ++opened;
        screen.walk();
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(opened, 15);
    EXPECT_GT(refused, 3);
}

} // namespace
} // namespace orvo
