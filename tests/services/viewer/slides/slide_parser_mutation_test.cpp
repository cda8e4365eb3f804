#include "services/viewer/slides/slide_parser.h"

#include "services/viewer/slides/slide_text.h"
#include "support/slide_test_package.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

using test::SlideTestPackage;

// Damaged parts are read or refused with a sentence; nothing else escapes and nothing crashes
// (the suite runs under the sanitizers), and every presentation that is returned reads whole.
TEST(SlideMutation, DamagedPartsAreReadOrRefused)
{
    const SlideTestPackage base = test::slideMutationBase();
    const Presentation clean = parsePptx(base.bytes());
    ASSERT_EQ(clean.slides->size(), 2u);
    ASSERT_EQ(clean.partialNote, std::nullopt);

    std::mt19937_64 rng(61);
    int refused = 0;
    int read = 0;
    for (int round = 0; round < 400; ++round) {
        const QByteArray bytes = test::slideMutatedDeck(base, round, rng);
        try {
            const Presentation presentation = parsePptx(bytes);
            for (const SlideHandle &slide : *presentation.slides) {
                slideText(*slide);
                slideParagraphs(*slide);
            }
            ++read;
        } catch (const SlideRejected &rejected) {
            EXPECT_FALSE(rejected.message().isEmpty());
            ++refused;
        }
    }
    // Both outcomes occur, so the mutations reach past the package and the main part.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 10);
}

} // namespace
} // namespace orvo
