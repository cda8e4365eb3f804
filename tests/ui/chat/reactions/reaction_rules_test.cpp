/*
 * Pins down the rules behind the reaction picker that need no widgets: the palette and its quick
 * selection, the position of a popup within its overlay, and how a failed pick is judged. Errors
 * are prepared as exception pointers by a small helper, so one table can cover server refusals,
 * the program's own errors and thrown values that are not exceptions. Palette order matters here,
 * because the grid shows it row by row.
 */
#include "ui/chat/reactions/reaction_rules.h"

#include "core/errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

TEST(ReactionRules, PaletteHoldsFortyEightEmojiInGridOrder)
{
    const QStringList &palette = chatReactionPalette();
    // Asserted first, because the fixed indexes below would be out of range in a shorter list.
    // With 8 emoji to a row, 48 make 6 rows, and the fourth starts at 3 * 8 = 24.
    ASSERT_EQ(palette.size(), 48);
    EXPECT_EQ(palette.first(), QStringLiteral("👍"));
    EXPECT_EQ(palette[7], QStringLiteral("🔥"));  // end of the first row
    EXPECT_EQ(palette[8], QStringLiteral("🎉"));  // start of the second
    EXPECT_EQ(palette[24], QStringLiteral("🚀")); // start of the fourth
    EXPECT_EQ(palette.last(), QStringLiteral("💬"));
    // Only the heart and the warning sign carry the presentation selector.
    EXPECT_EQ(palette[1], QString::fromUtf16(u"\u2764\uFE0F"));
    EXPECT_EQ(palette[13], QString::fromUtf16(u"\u26A0\uFE0F"));
    for (int i = 0; i < palette.size(); ++i) {
        if (i == 1 || i == 13)
            continue;
        // Counted in code points, because most emoji take two UTF-16 units and size() of the
        // string would give 2. The two skipped entries have a selector as their second code point.
        EXPECT_EQ(palette[i].toUcs4().size(), 1) << i;
    }
    // A set drops duplicates, so 48 left means that no emoji appears twice.
    EXPECT_EQ(QSet<QString>(palette.begin(), palette.end()).size(), 48);
}

TEST(ReactionRules, QuickRowIsThePaletteFirstSix)
{
    // Spelled out and not cut from the palette, so a reordered palette cannot change the quick row
    // unnoticed.
    EXPECT_EQ(
        quickChatReactions(),
        (QStringList{QStringLiteral("👍"), QString::fromUtf16(u"\u2764\uFE0F"), QStringLiteral("😂"),
                     QStringLiteral("😮"), QStringLiteral("😢"), QStringLiteral("🙏")}));
}

TEST(ReactionRules, MenuPositionKeepsThePointAndItsDistancesToTheFarEdges)
{
    // The expected values are x, y, and the distances to the right and bottom edges. For (100, 40)
    // in 800 by 600 those are 800 - 100 = 700 and 600 - 40 = 560.
    struct Case {
        QPoint point;
        QSize overlay;
        ChatMenuPosition expected;
    };
    const Case cases[] = {
        {{100, 40}, {800, 600}, {100, 40, 700, 560}},
        {{0, 0}, {800, 600}, {0, 0, 800, 600}},
        {{800, 600}, {800, 600}, {800, 600, 0, 0}},
        // A point outside the overlay gives negative distances; the menu system shifts the popup.
        {{900, -10}, {800, 600}, {900, -10, -100, 610}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chatMenuPosition(c.point, c.overlay), c.expected) << c.point.x() << c.point.y();
}

// Turns a throwing function into an exception pointer that stays valid after the handler ends. A
// function that returns normally gives null.
std::exception_ptr reactionRulesFailure(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ReactionRules, NotAllowedIsOnlyTheServerRefusalByItsCode)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool notAllowed;
        QString text;
    };
    const QString fallback = QString::fromUtf16(u"Orvo couldn\u2019t change the reaction.");
    const Case cases[] = {
        {"refusal", reactionRulesFailure([] {
             throw ControlPlaneException(QStringLiteral("Not allowed."), 409,
                                         QStringLiteral("reaction_not_allowed"));
         }),
         true, QStringLiteral("Not allowed.")},
        {"other code", reactionRulesFailure([] {
             // The same status 409 as the refusal above but another code, so the status alone must
             // not count as "not allowed".
             throw ControlPlaneException(QStringLiteral("The bot is busy."), 409,
                                         QStringLiteral("bot_busy"));
         }),
         false, QStringLiteral("The bot is busy.")},
        {"no code", reactionRulesFailure([] {
             // Built from a message alone: with no code it is no refusal, yet its sentence is
             // still shown.
             throw ControlPlaneException(QStringLiteral("Could not reach the Orvo server."));
         }),
         false, QStringLiteral("Could not reach the Orvo server.")},
        {"own error with the code as text",
         reactionRulesFailure([] { throw StateError(QStringLiteral("reaction_not_allowed")); }),
         false, QStringLiteral("reaction_not_allowed")},
        {"own error without text", reactionRulesFailure([] { throw StateError(QString()); }), false,
         fallback},
        {"fault", reactionRulesFailure([] { throw std::runtime_error("bad_function_call"); }),
         false, fallback},
        {"not an exception", reactionRulesFailure([] { throw 42; }), false, fallback},
        {"none", nullptr, false, fallback},
    };
    // Both functions see the same error. Texts meant for people pass through, while an empty text,
    // a standard exception, a thrown number and a null pointer all give the fallback sentence.
    for (const Case &c : cases) {
        EXPECT_EQ(isReactionNotAllowed(c.error), c.notAllowed) << c.name;
        EXPECT_EQ(reactionPickErrorText(c.error), c.text) << c.name;
    }
}

} // namespace
} // namespace orvo
