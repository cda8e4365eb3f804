/*
 * Checks how reaction chips are chosen, measured and painted, first on their own and then as part
 * of a timeline row. Reactions pass through reactionChipsInputs, which filters them by message
 * role and gathers the reacting bots; ReactionChipsLayout then turns the result into rectangles,
 * keys and tooltips, and paints them. Some tests fill the inputs by hand to reach combinations
 * that the role filter would drop. Sizes are mostly compared with each other and not with fixed
 * numbers, because text widths depend on the font.
 */
#include "support/test_bots.h"
#include "ui/chat/reactions/reaction_chips_painter.h"

#include "ui/chat/timeline/timeline_row_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The owner carries no bot id, hence std::nullopt.
ChatReaction chipsOwner(const QString &emoji)
{
    return {ChatReaction::Reactor::owner, std::nullopt, emoji};
}

ChatReaction chipsBot(const QString &bot, const QString &emoji)
{
    return {ChatReaction::Reactor::bot, bot, emoji};
}

// The id and bot stay the same for every role, so tests that compare roles vary only the role and
// the reactions. A test that needs a different id sets it afterwards.
ChatMessage chipsMessage(MessageRole role, QList<ChatReaction> reactions)
{
    ChatMessage message;
    message.id = QStringLiteral("run:6f1c2a1e-8a8c-4d8e-9b1a-2f0c7d3e4a5b:assistant");
    message.role = role;
    message.content = QStringLiteral("Done: the report is in your files.");
    message.botId = QStringLiteral("ada");
    message.reactions = std::move(reactions);
    return message;
}

// Keys in layout order, so comparing the lists checks the order as well as the selection.
QStringList chipsKeys(const ReactionChipsLayout &layout)
{
    QStringList keys;
    for (const ReactionChip &chip : layout.chips())
        keys.append(chip.key);
    return keys;
}

TEST(ReactionChipsPainter, ChipsShowTheReactionsTheMessageRoleAllows)
{
    // Each case gets both reactions. A user message keeps the bot's and an assistant message the
    // owner's, while a system or forwarded user message keeps neither.
    const QList<ChatReaction> both = {chipsOwner(QStringLiteral("👍")),
                                      chipsBot(QStringLiteral("bo"), QStringLiteral("🎉"))};
    const QList<BotPtr> bots = {test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada")),
                                test::namedBot(QStringLiteral("bo"), QStringLiteral("Bo"))};
    struct Case {
        const char *name;
        MessageRole role;
        bool forwarded;
        QStringList keys;
        // Counts the bots passed on for the chips, not the bots known. Two are known, yet the user
        // case expects 1, because only "bo" reacted.
        int reactingBots;
    };
    const Case cases[] = {
        {"user", MessageRole::user, false, {QStringLiteral("reaction-bot-bo")}, 1},
        {"forwarded user", MessageRole::user, true, {}, 0},
        {"assistant", MessageRole::assistant, false, {QStringLiteral("reaction-owner")}, 0},
        {"system", MessageRole::system, false, {}, 0},
    };
    for (const Case &c : cases) {
        ChatMessage message = chipsMessage(c.role, both);
        if (c.forwarded)
            message.forwardedFrom = QStringLiteral("ada");
        const ReactionChipsInputs inputs = reactionChipsInputs(message, bots);
        EXPECT_EQ(inputs.bots.size(), c.reactingBots) << c.name;
        // The area's height of 0 sets no limit: the chips flow downwards and the layout reports
        // its own extent.
        const auto layout = ReactionChipsLayout::measure(inputs, QRect(0, 0, 400, 0), false);
        EXPECT_EQ(chipsKeys(layout), c.keys) << c.name;
        EXPECT_EQ(layout.isEmpty(), c.keys.isEmpty()) << c.name;
    }
}

TEST(ReactionChipsPainter, TooltipsNameTheReactorAndKnownBotsGetAnAvatar)
{
    // Filled directly, so that owner and bot reactions stand side by side, which no single message
    // role yields.
    ReactionChipsInputs inputs;
    inputs.reactions = {chipsOwner(QStringLiteral("🔥")),
                        chipsBot(QStringLiteral("bo"), QStringLiteral("🔥")),
                        chipsBot(QStringLiteral("gone"), QStringLiteral("🔥"))};
    // "gone" is left out on purpose: a reaction from an unknown bot still gets a chip, with a
    // general tooltip, no bot and no avatar.
    inputs.bots = {test::namedBot(QStringLiteral("bo"), QStringLiteral("Bo"))};
    const auto layout = ReactionChipsLayout::measure(inputs, QRect(10, 50, 400, 0), false);
    ASSERT_EQ(layout.chips().size(), 3);
    const QList<ReactionChip> &chips = layout.chips();
    EXPECT_EQ(chips[0].toolTip, QStringLiteral("Your reaction"));
    EXPECT_EQ(chips[1].toolTip, QStringLiteral("Bo reacted"));
    EXPECT_EQ(chips[2].key, QStringLiteral("reaction-bot-gone"));
    EXPECT_EQ(chips[2].toolTip, QStringLiteral("Teammate reacted"));
    // The avatar of 14 after a gap of 4 widens the known bot's chip only.
    EXPECT_EQ(chips[1].rect.width() - chips[2].rect.width(), 18);
    EXPECT_EQ(chips[1].bot, inputs.bots[0]);
    EXPECT_FALSE(chips[2].bot);
    // One line from the area's start, 4 apart.
    EXPECT_EQ(chips[0].rect.topLeft(), QPoint(10, 50));
    // QRect::right() is the last column inside the rectangle, so the next free one is right() + 1.
    // A chip at 10 that is 30 wide ends at 39, and after the gap of 4 the next starts at 44.
    EXPECT_EQ(chips[1].rect.left(), chips[0].rect.right() + 1 + 4);
    EXPECT_EQ(chips[2].rect.top(), 50);
}

TEST(ReactionChipsPainter, ChipsWrapAndAlignToTheEnd)
{
    ReactionChipsInputs inputs;
    // The same emoji three times and no known bots, so there are no avatars and all three chips
    // are equally wide.
    for (const QString &bot : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        inputs.reactions.append(chipsBot(bot, QStringLiteral("👀")));
    // Measured in an area wide enough for one line, just to learn the chip width under the current
    // font.
    const auto one = ReactionChipsLayout::measure(inputs, QRect(0, 0, 1000, 0), false);
    // For a chip 30 wide the area below is 2 * 30 + 4 = 64. Two chips fill it exactly, and a third
    // would need 98, so it wraps.
    const int chip = one.chips()[0].rect.width();
    // Room for two chips per line.
    const QRect area(100, 0, 2 * chip + 4, 0);
    const auto start = ReactionChipsLayout::measure(inputs, area, false);
    const auto end = ReactionChipsLayout::measure(inputs, area, true);
    for (const ReactionChipsLayout *layout : {&start, &end}) {
        const QList<ReactionChip> &chips = layout->chips();
        EXPECT_EQ(chips[0].rect.top(), chips[1].rect.top());
        // The second line starts 4 under the first; the + 1 is there because bottom() is the last
        // row inside the chip.
        EXPECT_EQ(chips[2].rect.top(), chips[0].rect.bottom() + 1 + 4);
        EXPECT_EQ(layout->bounds().bottom(), chips[2].rect.bottom());
    }
    // The first line fills the whole width, so both alignments look the same there. Only the third
    // chip, alone on its line, tells them apart: at the left edge for start and at the right edge
    // for end.
    EXPECT_EQ(start.chips()[2].rect.left(), 100);
    EXPECT_EQ(end.chips()[1].rect.right(), area.right());
    EXPECT_EQ(end.chips()[2].rect.right(), area.right());
}

TEST(ReactionChipsPainter, RowPlacesChipsFourUnderTheBubbleAndGrowsByThem)
{
    const QList<BotPtr> bots = {test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada"))};
    TimelineRowInputs plain;
    plain.message = std::make_shared<const ChatMessage>(chipsMessage(MessageRole::assistant, {}));
    plain.previousTime = plain.message->createdAt;
    // A copy of the plain row, so the two differ only in the message's reactions and the chips,
    // and any extra height comes from those.
    TimelineRowInputs reacted = plain;
    reacted.message = std::make_shared<const ChatMessage>(
        chipsMessage(MessageRole::assistant, {chipsOwner(QStringLiteral("🚀"))}));
    reacted.chips = reactionChipsInputs(*reacted.message, bots);
    EXPECT_FALSE(plain == reacted);

    const auto without = TimelineRowLayout::measure(plain, 700);
    const auto with = TimelineRowLayout::measure(reacted, 700);
    // The part is looked up by the message id, as the row names its bubble after it.
    const QRect bubble = *with->partRect(QStringLiteral("message-bubble-") + reacted.message->id);
    const std::optional<QRect> chip = with->partRect(QStringLiteral("reaction-owner"));
    ASSERT_TRUE(chip);
    // The 4 is the free space between bubble and chip. A bubble whose last row is 99 puts the chip
    // at 104.
    EXPECT_EQ(chip->top(), bubble.bottom() + 1 + 4);
    EXPECT_EQ(chip->left(), bubble.left() + 3);
    // The row grows by the chip and that same gap: a chip 24 high adds 28.
    EXPECT_EQ(with->height() - without->height(), chip->height() + 4);

    // The user's own message: the chips end where the bubble ends.
    TimelineRowInputs mine = plain;
    ChatMessage user =
        chipsMessage(MessageRole::user, {chipsBot(QStringLiteral("ada"), QStringLiteral("👍"))});
    user.id = QStringLiteral("run:6f1c2a1e-8a8c-4d8e-9b1a-2f0c7d3e4a5b:user");
    mine.message = std::make_shared<const ChatMessage>(user);
    // Built from the user message itself, so the role filter keeps the bot's reaction and the key
    // names "ada".
    mine.chips = reactionChipsInputs(user, bots);
    const auto right = TimelineRowLayout::measure(mine, 700);
    const std::optional<QRect> botChip = right->partRect(QStringLiteral("reaction-bot-ada"));
    ASSERT_TRUE(botChip);
    EXPECT_EQ(botChip->right(), right->bubbleRect().right());

    // The chips are painted: the owner's accent border shows under the bubble.
    QImage image(700, with->height(), QImage::Format_ARGB32);
    // Black has a red value of 0, so the full red expected below can only come from something
    // painted there.
    image.fill(Qt::black);
    QPainter painter(&image);
    with->paint(painter, plain.message->createdAt);
    painter.end();
    // Samples the middle of the chip's top edge, where the border runs.
    EXPECT_EQ(image.pixelColor(chip->center().x(), chip->top()).red(), 0xFF);
}

// The chips' emoji are drawn once and reused: each chip still shows its own emoji, in its place,
// at the painter's pixel ratio.
TEST(ReactionChipsPainter, EachChipShowsItsOwnEmojiAtEveryPixelRatio)
{
    const QList<ChatReaction> reactions = {chipsOwner(QStringLiteral("🚀")),
                                           chipsBot(QStringLiteral("bo"), QStringLiteral("👍"))};
    // No bots are passed, so the chips have no avatars and the only picture inside them is the
    // emoji. The pixel count below relies on that.
    const auto layout = ReactionChipsLayout::measure(
        reactionChipsInputs(chipsMessage(MessageRole::user, reactions), {}), QRect(0, 0, 400, 0),
        false);
    ASSERT_EQ(layout.chips().size(), 1); // a user message shows the bot's reaction only
    const auto owners = ReactionChipsLayout::measure(
        reactionChipsInputs(chipsMessage(MessageRole::assistant, reactions), {}),
        QRect(0, 0, 400, 0), false);
    ASSERT_EQ(owners.chips().size(), 1);

    const QColor background(Qt::black);
    const auto paintedAt = [&](const ReactionChipsLayout &chips, qreal ratio) {
        // The image is allocated in device pixels, then told its ratio, so the painter goes on
        // working in layout coordinates. At ratio 2 an area 400 wide becomes 800 pixels. The area
        // starts at y 0, so bottom() + 1 is the full height.
        QImage image(QSize(400, chips.bounds().bottom() + 1) * ratio,
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(background);
        QPainter painter(&image);
        chips.paint(painter);
        // Painting has to end before the image is returned and its pixels are read.
        painter.end();
        return image;
    };
    // The emoji's pixels: inside the chip, neither the background nor the chip's fill.
    const auto emojiPixels = [&](const QImage &image, const ReactionChip &chip, qreal ratio) {
        // Moving in by 3 on every side leaves the border out, which would otherwise be counted as
        // emoji.
        const QRect inside = chip.rect.adjusted(3, 3, -3, -3);
        // The corner of the inset area is taken as the chip's fill, which holds as long as the
        // emoji does not reach that far.
        const QColor fill = image.pixelColor(QPoint(inside.left(), inside.top()) * ratio);
        int count = 0;
        // Walks over device pixels, so the rectangle is scaled first and a larger ratio visits
        // more of them.
        for (int y = int(inside.top() * ratio); y <= int(inside.bottom() * ratio); ++y) {
            for (int x = int(inside.left() * ratio); x <= int(inside.right() * ratio); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += pixel != fill && pixel != background;
            }
        }
        return count;
    };
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage thumb = paintedAt(layout, ratio);
        const QImage rocket = paintedAt(owners, ratio);
        const ReactionChip &thumbChip = layout.chips().first();
        // The threshold grows with the area: 20 pixels at ratio 1 and 80 at ratio 2.
        EXPECT_GT(emojiPixels(thumb, thumbChip, ratio), 20 * ratio * ratio) << ratio;
        EXPECT_GT(emojiPixels(rocket, owners.chips().first(), ratio), 20 * ratio * ratio) << ratio;
        // Both pictures are cut with the thumb chip's rectangle, so the crops have equal size and
        // can differ only in content.
        EXPECT_NE(
            thumb.copy(QRect(thumbChip.rect.topLeft() * ratio, thumbChip.rect.size() * ratio)),
            rocket.copy(QRect(thumbChip.rect.topLeft() * ratio, thumbChip.rect.size() * ratio)))
            << "two emoji drew the same picture at " << ratio;
        // The emoji has been drawn by now, so this paint exercises the reuse and has to match the
        // first pixel for pixel.
        EXPECT_EQ(paintedAt(layout, ratio), thumb) << "a second paint differs at " << ratio;
    }
}

} // namespace
} // namespace orvo
