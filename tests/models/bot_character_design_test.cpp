/*
 * Checks that a bot's design follows from a hash of its id and from nothing else, so a bot keeps
 * its look when it is renamed or recoloured.
 */
#include "models/bot_character_design.h"
#include "models/chat_records.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(BotCharacterDesign, HashIsFnv1aOfTheUtf8BytesAndPicksTheDesign)
{
    struct Case {
        QString id;
        std::uint32_t hash;
        BotCharacterDesign design;
    };
    // The empty id leaves the hash at its starting value, 2166136261, because no byte is mixed in.
    // These numbers must stay as they are: a different hash would give existing bots another
    // design.
    const Case cases[] = {
        {QString(), 2166136261u, {5, 3, 1}},
        {QStringLiteral("a"), 3826002220u, {5, 1, 0}},
        // Two-byte UTF-8 ("é" is C3 A9): 0x811c9dc5 ^ 0xC3, * 16777619, ^ 0xA9, * 16777619.
        {QString::fromUtf16(u"\u00E9"), 0x1E9DE8C1u, {2, 2, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BotCharacterDesign::stableHash(c.id), c.hash) << c.id.toStdString();
        EXPECT_EQ(BotCharacterDesign::fromId(c.id), c.design) << c.id.toStdString();
    }
}

TEST(BotCharacterDesign, DependsOnTheIdAloneAndItsExactBytes)
{
    Bot bot;
    bot.id = QStringLiteral("a");
    bot.name = QStringLiteral("Ada");
    // Name and colour both change while the id is carried over, so the design must stay {5, 1, 0}.
    const Bot renamed = bot.copyWith({.name = QStringLiteral("Other"), .colorValue = 0xFF000000u});
    EXPECT_EQ(BotCharacterDesign::fromBot(bot), (BotCharacterDesign{5, 1, 0}));
    EXPECT_EQ(BotCharacterDesign::fromBot(renamed), BotCharacterDesign::fromBot(bot));
    // The id is hashed without folding case.
    EXPECT_NE(BotCharacterDesign::stableHash(QStringLiteral("A")),
              BotCharacterDesign::stableHash(QStringLiteral("a")));
}

} // namespace
} // namespace orvo
