/*
 * Turns a message's reactions into chips in three steps: pick the visible reactions and their
 * bots, measure them into rectangles, then paint those rectangles. Measuring and painting take the
 * emoji's width and picture from one shared cache, so the glyph fits the space reserved for it;
 * avatars have a cache of their own. A layout keeps the positions it was measured with, so it has
 * to be measured again when the inputs or the area change.
 */
#include "ui/chat/reactions/reaction_chips_painter.h"

#include "models/chat/chat_decorations.h"
#include "ui/chat/reactions/reaction_metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/bot_avatar.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace orvo {

namespace rx = chat::reactions;

namespace {

// Null for the owner's reaction, for a reaction without a bot id and for a bot that is not in the
// list; the chip then has no avatar.
BotPtr reactingBot(const QList<BotPtr> &bots, const ChatReaction &reaction)
{
    if (reaction.reactor != ChatReaction::Reactor::bot || !reaction.botId)
        return nullptr;
    for (const BotPtr &bot : bots) {
        if (bot && bot->id == *reaction.botId)
            return bot;
    }
    return nullptr;
}

// A still picture of a bot's avatar, drawn once per bot, name and size.
QPixmap reactionAvatarPicture(const Bot &bot, int size)
{
    // The first call for a key builds a temporary BotAvatar widget, so it must run on the UI
    // thread. A change to a bot field other than id and name does not redraw a stored picture.
    static QHash<QString, QPixmap> pictures;
    const QString key =
        bot.id + QLatin1Char('/') + bot.name + QLatin1Char('/') + QString::number(size);
    auto found = pictures.constFind(key);
    if (found != pictures.cend())
        return *found;
    BotAvatar avatar;
    avatar.setInputs({bot, size});
    avatar.resize(size, size);
    avatar.setAttribute(Qt::WA_TranslucentBackground);
    const QPixmap picture = avatar.grab(QRect(0, 0, size, size));
    pictures.insert(key, picture);
    return picture;
}

// A chip's emoji, measured and drawn once per text and pixel ratio: a colour emoji is a bitmap
// that the font engine decodes again for every measure and every draw, and chips are painted
// with their row on every frame of a scroll.
struct ChipEmoji {
    int width = 0;
    QPixmap picture; // the chip's height, the emoji centred in it
};

int chipHeight(const QFontMetrics &metrics)
{
    // A font height of 16 gives 16 + 2 * 2 = 20; one of 12 gives way to the 14 pixel avatar and
    // yields 18.
    return std::max(metrics.height(), rx::chipAvatar) + 2 * rx::chipPaddingY;
}

// The reference points into the hash, and a later call that inserts another emoji may move the
// entry. Use it before the next call, or copy what is needed.
const ChipEmoji &chipEmoji(const QString &emoji, qreal pixelRatio)
{
    static QHash<QString, ChipEmoji> drawn;
    const QString key = emoji + QLatin1Char('/') + QString::number(pixelRatio);
    auto found = drawn.find(key);
    if (found != drawn.end())
        return *found;
    const QFont font = chatEmojiFont(rx::chipGlyph);
    const QFontMetrics metrics(font);
    ChipEmoji made;
    made.width = metrics.horizontalAdvance(emoji);
    // At least one pixel wide, because a painter cannot open on an empty pixmap.
    const QSize size(std::max(1, made.width), chipHeight(metrics));
    // The bitmap is sized in device pixels but drawn in logical ones: a 17 by 20 emoji at ratio 2
    // gets 34 by 40 pixels and still covers 17 by 20.
    made.picture = QPixmap(size * pixelRatio);
    made.picture.setDevicePixelRatio(pixelRatio);
    made.picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the picture is moved into the cache.
        QPainter painter(&made.picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font);
        painter.setPen(design::color(design::Role::text));
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, emoji);
    }
    return *drawn.insert(key, std::move(made));
}

} // namespace

QFont chatEmojiFont(double pixelSize)
{
    design::TextStyle style;
    style.size = pixelSize;
    QFont font = design::font(style);
    QStringList families = font.families();
    // The emoji family goes first and the design families stay behind it as fallback.
    families.prepend(QStringLiteral("Noto Color Emoji"));
    font.setFamilies(families);
    return font;
}

bool ReactionChipsInputs::operator==(const ReactionChipsInputs &other) const
{
    if (reactions != other.reactions || bots.size() != other.bots.size())
        return false;
    // Bots are compared by position and dereferenced unchecked, so the list must hold no null;
    // reactionChipsInputs adds none.
    for (int i = 0; i < bots.size(); ++i) {
        if (bots[i]->id != other.bots[i]->id || bots[i]->name != other.bots[i]->name)
            return false;
    }
    return true;
}

ReactionChipsInputs reactionChipsInputs(const ChatMessage &message, const QList<BotPtr> &bots)
{
    ReactionChipsInputs inputs;
    if (message.reactions.isEmpty())
        return inputs;
    inputs.reactions = visibleReactions(message);
    for (const ChatReaction &reaction : std::as_const(inputs.reactions)) {
        const BotPtr bot = reactingBot(bots, reaction);
        // A bot with several reactions is listed once.
        if (bot && !inputs.bots.contains(bot))
            inputs.bots.append(bot);
    }
    return inputs;
}

ReactionChipsLayout ReactionChipsLayout::measure(const ReactionChipsInputs &inputs, QRect area,
                                                 bool alignEnd)
{
    ReactionChipsLayout layout;
    if (inputs.reactions.isEmpty())
        return layout;
    const QFontMetrics metrics(chatEmojiFont(rx::chipGlyph));
    const int height = chipHeight(metrics);
    // Chips are placed line by line from the start, then each line is moved to the end.
    QList<QList<int>> lines{{}};
    int x = 0;
    int y = area.top();
    for (const ChatReaction &reaction : inputs.reactions) {
        ReactionChip chip;
        chip.reaction = reaction;
        const bool own = reaction.reactor == ChatReaction::Reactor::owner;
        const BotPtr bot = reactingBot(inputs.bots, reaction);
        chip.key = own ? QStringLiteral("reaction-owner")
                       : QStringLiteral("reaction-bot-") + reaction.botId.value_or(QString());
        chip.toolTip =
            own ? QStringLiteral("Your reaction")
                : (bot ? bot->name : QStringLiteral("Teammate")) + QStringLiteral(" reacted");
        // Must match the offsets used in paint. An emoji 17 wide gives 2 * 7 + 17 = 31, and a
        // known bot adds 4 + 14 for 49.
        int width = 2 * rx::chipPaddingX + chipEmoji(reaction.emoji, 1).width;
        if (bot) {
            chip.bot = bot;
            width += rx::chipAvatarGap + rx::chipAvatar;
        }
        // The gap after the last chip does not count. In a width of 100, chips of 45 start at 0
        // and 49 and end at 94; a third would start at 98 and wraps. With x at 0 nothing wraps, so
        // a chip wider than the area gets a line to itself.
        if (x > 0 && x + width > area.width()) {
            x = 0;
            y += height + rx::chipSpacing;
            lines.append(QList<int>());
        }
        chip.rect = QRect(area.left() + x, y, width, height);
        x += width + rx::chipSpacing;
        lines.last().append(int(layout.m_chips.size()));
        layout.m_chips.append(chip);
    }
    if (alignEnd) {
        for (const QList<int> &line : std::as_const(lines)) {
            if (line.isEmpty())
                continue;
            // Both right edges are inclusive, so they subtract directly: with an area from 0 to 99
            // and a line ending at 59, each of its chips moves by 40.
            const int shift = area.right() - layout.m_chips[line.last()].rect.right();
            for (int index : line)
                layout.m_chips[index].rect.translate(shift, 0);
        }
    }
    for (const ReactionChip &chip : std::as_const(layout.m_chips))
        layout.m_bounds = layout.m_bounds.united(chip.rect);
    return layout;
}

// A point in the gap between chips gives null. The result points into this layout and must not
// outlive it.
const ReactionChip *ReactionChipsLayout::chipAt(QPoint point) const
{
    for (const ReactionChip &chip : m_chips) {
        if (chip.rect.contains(point))
            return &chip;
    }
    return nullptr;
}

void ReactionChipsLayout::paint(QPainter &painter) const
{
    if (m_chips.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    for (const ReactionChip &chip : m_chips) {
        const bool own = chip.reaction.reactor == ChatReaction::Reactor::owner;
        painter.setPen(own ? QPen(rx::palette::color(rx::palette::ownChipBorder), 1)
                           : QPen(Qt::transparent));
        painter.setBrush(rx::palette::color(rx::palette::chipFill));
        // Half a pixel inwards puts the one pixel border on whole pixels inside the chip.
        painter.drawRoundedRect(QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, -0.5), rx::chipRadius,
                                rx::chipRadius);
        const ChipEmoji &drawn = chipEmoji(chip.reaction.emoji, pixelRatio);
        const QRect emoji(chip.rect.left() + rx::chipPaddingX, chip.rect.top(), drawn.width,
                          chip.rect.height());
        painter.drawPixmap(emoji.topLeft(), drawn.picture);
        // QRect::right() is the last pixel inside, hence the + 1. In a chip at 0 with an emoji 17
        // wide, the emoji covers 7 to 23 and the avatar 28 to 41, which leaves the padding of 7
        // before the end at 49.
        if (chip.bot)
            painter.drawPixmap(QRect(emoji.right() + 1 + rx::chipAvatarGap,
                                     chip.rect.center().y() - rx::chipAvatar / 2 + 1,
                                     rx::chipAvatar, rx::chipAvatar),
                               reactionAvatarPicture(*chip.bot, rx::chipAvatar));
    }
    painter.restore();
}

} // namespace orvo
