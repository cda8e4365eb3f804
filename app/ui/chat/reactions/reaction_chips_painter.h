#pragma once

#include "models/chat_records.h"

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

class QPainter;

// The reaction chips under a bubble, measured and painted without a widget, so the timeline's
// row painter draws them with the row (measuring touches no widget; painting is the UI thread's): a wrapping line of chips, the owner's with an accent
// border, a bot's with its avatar after the emoji.
//   const auto chips = ReactionChipsLayout::measure(inputs, QRect(left, top, width, 0), alignEnd);
//   chips.paint(painter);
namespace orvo {

// The font emoji are drawn in: the colour emoji font at `pixelSize`.
QFont chatEmojiFont(double pixelSize);

// What the chips of one message show: its visible reactions and the conversation's bots that
// reacted (for names and avatars).
struct ReactionChipsInputs {
    QList<ChatReaction> reactions;
    QList<BotPtr> bots;

    // Bots compare by id and name, so a new copy of the same bot measures nothing again.
    bool operator==(const ReactionChipsInputs &other) const;
};

// The chips of `message` under the timeline: visibleReactions and the reacting bots of `bots`.
ReactionChipsInputs reactionChipsInputs(const ChatMessage &message, const QList<BotPtr> &bots);

// One chip: its key ("reaction-owner", "reaction-bot-<id>"), place and tooltip.
struct ReactionChip {
    QString key;
    QRect rect;
    ChatReaction reaction;
    QString toolTip;
    BotPtr bot; // a reacting bot that is known: its avatar follows the emoji
};

class ReactionChipsLayout {
public:
    // Chips wrap within `area`'s width from its top; aligned to its right edge when `alignEnd`.
    static ReactionChipsLayout measure(const ReactionChipsInputs &inputs, QRect area,
                                       bool alignEnd);

    bool isEmpty() const { return m_chips.isEmpty(); }
    const QList<ReactionChip> &chips() const { return m_chips; }
    // The chips' bounding box; null without chips.
    QRect bounds() const { return m_bounds; }
    const ReactionChip *chipAt(QPoint point) const;

    void paint(QPainter &painter) const;

private:
    QList<ReactionChip> m_chips;
    QRect m_bounds;
};

} // namespace orvo
