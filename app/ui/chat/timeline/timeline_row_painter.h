#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "ui/chat/reactions/reaction_chips_painter.h"
#include "ui/chat/timeline/timeline_entries.h"

#include <QList>
#include <QRect>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>

class QColor;
class QIcon;
class QPainter;
class QPainterPath;
class QRectF;
class QTextLayout;

// Measures and paints one timeline row (its day pill included) without any widget: a system line,
// a research or owner-alert card's place, a lone peer note, or a bubble row with its context label,
// quoted reply, text, attachments, timestamp, peer notes and retry place. A measured layout is
// immutable and shared, so the timeline keeps it per row id and width and re-lays out only a row
// whose inputs changed.
//   auto layout = TimelineRowLayout::measure(inputs, width);
//   layout->paint(painter, now);
namespace orvo {

// The outline of a message bubble: radius 16, and 5 at the tail's corner (bottom right for the
// user's, bottom left for all others).
QPainterPath timelineBubblePath(const QRectF &rect, bool tailRight);

// An icon of the rows (and their ticks), rendered once per name, colour and size: rows paint
// their icons on every frame of a scroll.
const QIcon &timelineIcon(QStringView name, const QColor &color, int size);

enum class TimelineRowKind { systemLine, research, ownerAlert, peerNote, bubble };

// First match wins: system line, research, owner alert, peer note, bubble.
TimelineRowKind timelineRowKind(const ChatMessage &message);

// The key of the card a research or owner-alert row hosts ("research-<job>",
// "owner-alert-<id>"); empty for other rows.
QString timelineCardKey(const ChatMessage &message);

// Everything one row shows, fixed for one build.
struct TimelineRowInputs {
    ChatMessagePtr message; // the folded message
    QList<ChatMessagePtr> peerMessages;
    std::optional<Instant> previousTime; // none for the first row shown: it carries a pill
    BotPtr bot;                          // the conversation's bot of the message, or none
    bool showAuthor = false;
    std::optional<QString> peerRunStatus;
    bool canRetry = false;
    QString searchQuery;
    bool isCurrentMatch = false;
    ReactionChipsInputs chips; // under a bubble
    int cardHeight = 0;        // the hosted card's height once it was measured; 0 before

    bool operator==(const TimelineRowInputs &other) const;
};

// A selected stretch of a row's message text, in UTF-16 positions of the shown text; empty when
// both ends meet.
struct TimelineTextRange {
    int anchor = 0;
    int cursor = 0;
    int start() const { return std::min(anchor, cursor); }
    int end() const { return std::max(anchor, cursor); }
    bool isEmpty() const { return anchor == cursor; }
};

// A painted part that a test, the hover bar or the message menu finds by its key.
struct TimelineRowPart {
    QString key;
    QRect rect;
};

class TimelineRowLayout {
public:
    // Readies one more of the fonts, glyphs and icons that rows use, so that the first rows of
    // the process do not pay for them; false once all are ready. Each step takes a millisecond or
    // two, for the idle time before a conversation opens.
    static bool warmUpStep();

    static std::shared_ptr<const TimelineRowLayout> measure(const TimelineRowInputs &inputs,
                                                            int width);
    ~TimelineRowLayout();

    const TimelineRowInputs &inputs() const { return m_inputs; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    TimelineRowKind kind() const { return m_kind; }
    // The row without its day pill starts here.
    int rowTop() const { return m_rowTop; }
    std::optional<QString> dayPillKey() const { return m_pillKey; }

    // Places of the real controls the row widget puts over the painting.
    QRect avatarRect() const { return m_avatar; }
    QRect cardRect() const { return m_card; }
    QRect ticksRect() const { return m_ticks; }
    QRect retryRect() const { return m_retry; }
    // One per peer note: the place of its "View exchange" button.
    const QList<QRect> &exchangeRects() const { return m_exchanges; }

    // The status text of the timestamp row: the error's label ("Run failed" without one), else the
    // status label, else empty.
    QString statusText() const;
    // Whether the bubble's parts stand at its end (a user message without attachments).
    bool alignsEnd() const { return m_alignEnd; }
    QRect bubbleRect() const { return m_bubble; }
    QRect timestampRect() const { return m_timestamp; }
    bool hasText() const { return m_text != nullptr; }

    const QList<TimelineRowPart> &parts() const { return m_parts; }
    const ReactionChipsLayout &reactionChips() const { return m_chips; }
    std::optional<QRect> partRect(const QString &key) const;

    // What a click at `point` opens: a link's target, or none.
    std::optional<QString> linkAt(QPoint point) const;
    // The attachment under `point`, by index.
    std::optional<int> attachmentAt(QPoint point) const;
    bool quoteContains(QPoint point) const;

    // The message text as shown (spans joined, markup gone): what a selection selects in.
    int textLength() const;
    // The place in the message text nearest to `point`, clamped to the text's lines; none for a
    // row without text, or, when `insideBubbleOnly`, for a point outside the bubble.
    std::optional<int> textPositionAt(QPoint point, bool insideBubbleOnly = true) const;
    // The shown text of `range`, with its line breaks.
    QString textOf(const TimelineTextRange &range) const;

    // What a screen reader reads for the row. The name: the day pill's label when the row carries
    // one, then the author and the time ("Nova, 1:30 PM"); a system line, card or peer note is
    // named by its text. The text: the quoted reply, the message as shown, its files and status.
    QString accessibleName(const Instant &now) const;
    QString accessibleText() const;

    // `now` gives the day pill's label; `selection` is drawn in the palette's selection colours.
    void paint(QPainter &painter, const Instant &now,
               const TimelineTextRange &selection = {}) const;

private:
    TimelineRowLayout() = default;
    struct Text;
    struct Shaped;

    void measureSystemLine();
    void measureCard();
    void measurePeerNote();
    void measureBubbleRow();
    void paintBubble(QPainter &painter, const TimelineTextRange &selection) const;
    void shapePeerLine(const ChatMessage &peer, QRect line, const std::optional<QString> &status);
    void paintPeerLine(QPainter &painter, const ChatMessage &peer, QRect line,
                       const std::optional<QString> &status) const;

    TimelineRowInputs m_inputs;
    TimelineRowKind m_kind = TimelineRowKind::bubble;
    int m_width = 0;
    int m_height = 0;
    int m_rowTop = 0;
    std::optional<QString> m_pillKey;
    QRect m_pill;
    QRect m_avatar;
    QRect m_author;
    QRect m_bubble;
    QRect m_contextLabel;
    QRect m_quote;
    QRect m_ticks;
    QRect m_timestamp;
    QRect m_card;
    QRect m_retry;
    QRect m_systemText;
    QList<QRect> m_attachments;
    QList<QRect> m_peerLines;
    QList<QRect> m_exchanges;
    QList<TimelineRowPart> m_parts;
    ReactionChipsLayout m_chips;
    std::unique_ptr<Text> m_text; // the message text, laid out
    std::unique_ptr<Shaped> m_shaped;
    bool m_isUser = false;
    bool m_alignEnd = false;
};

} // namespace orvo
