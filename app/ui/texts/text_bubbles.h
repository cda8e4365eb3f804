#pragma once

#include "ui/mail/painted_rows.h"

namespace orvo {

// What one bubble of an opened text thread shows.
struct TextBubbleFace {
    enum class Side { bot, owner, contact };

    QString key; // "texts-message-" + the message's place in the thread
    Side side = Side::contact;
    bool failed = false;
    QString body;
    QString meta; // the sender label, the time and the status label, joined with " · "

    QString spoken() const { return body + QStringLiteral(", ") + meta; }
    QString description() const { return {}; }
    QString copied() const { return body; }
    bool operator==(const TextBubbleFace &other) const = default;
};

using TextBubblesModel = mail_parts::FaceRowsModel<TextBubbleFace>;

// Paints a bubble: the bot's and the owner's at the right, the other party's at the left, at most
// 520 wide, with the muted line under it on the same side.
class TextBubbleDelegate : public mail_parts::FaceRowDelegate<TextBubbleFace> {
public:
    using FaceRowDelegate::FaceRowDelegate;

    bool opensByKey(int row) const override;
    bool opensAt(int row, const QRect &rect, const QPoint &point) const override;
    std::optional<SelectableText> selectableText(int row, const QRect &rect) const override;

protected:
    int estimate(int row, int width) const override;
    int measure(int row, int width) const override;
    void paintRow(QPainter &painter, int row, const QRect &rect, const State &state) const override;
};

} // namespace orvo
