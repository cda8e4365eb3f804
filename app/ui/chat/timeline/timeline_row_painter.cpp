/*
 * Turns one timeline row into rectangles and shaped text, then paints it and answers hit tests
 * from that result. measure() copies the inputs, puts an optional day pill on top, lets the
 * message kind choose the measuring function and returns a layout that is const from then on.
 * Painting, link and text lookups and the accessible texts read that layout. Painting repeats some
 * width sums and offsets of the measuring code, so the two sides have to change together. Fonts
 * and icons come from static caches that all rows share and that have no locking.
 */
#include "ui/chat/timeline/timeline_row_painter.h"

#include "models/chat/chat_days.h"
#include "models/chat/chat_message_labels.h"
#include "models/chat/chat_text.h"
#include "ui/chat/chat_attachment_icon.h"
#include "ui/chat/search/chat_find_highlight.h"
#include "ui/chat/search/chat_find_rules.h"
#include "ui/chat/timeline/timeline_metrics.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStaticText>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace orvo {

namespace tl = chat::timeline;

namespace {

// A text style of the rows with its metrics, made once: rows are measured and painted on every
// scroll, and building a font and its metrics each time costs more than much of the text itself.
struct TimelineRowFace {
    double size;
    int weight;
    bool italic;
    QFont font;
    QFontMetricsF metrics;
    int lineHeight; // whole pixels, as rows stack them
};

// Searches the known faces for an exact match of size, weight and slant and adds one on a miss.
// The entries sit behind unique_ptr so that a returned reference survives growth of the vector;
// callers hold several at a time, and nothing is removed. Sizes compare as exact doubles, which
// works as long as callers pass the same constant or the same expression for the same style.
const TimelineRowFace &timelineRowFace(double size, int weight = 400, bool italic = false)
{
    // Rows are measured and painted on the UI thread only.
    static std::vector<std::unique_ptr<TimelineRowFace>> faces;
    for (const auto &face : faces) {
        if (face->size == size && face->weight == weight && face->italic == italic)
            return *face;
    }
    design::TextStyle style;
    style.size = size;
    style.weight = weight;
    QFont font = design::font(style);
    font.setItalic(italic);
    faces.push_back(std::make_unique<TimelineRowFace>(TimelineRowFace{
        size, weight, italic, font, QFontMetricsF(font), QFontMetrics(font).height()}));
    return *faces.back();
}

[[maybe_unused]] QFont timelineRowFont(double size, int weight = 400, bool italic = false)
{
    return timelineRowFace(size, weight, italic).font;
}

int timelineLineHeight(const TimelineRowFace &face)
{
    return face.lineHeight;
}

// Rounded up: a width of the rounded advance can fall short of the shaped text by a fraction of a
// pixel, and eliding to it would cut a label that fits.
int timelineTextWidth(const TimelineRowFace &face, const QString &text)
{
    return int(std::ceil(face.metrics.horizontalAdvance(text)));
}

// The lines of `text` wrapped at words to `width`, at most `maxLines`; the last one ends with an
// ellipsis when text is left over.
QStringList timelineWrappedLines(const QString &text, const TimelineRowFace &face, int width,
                                 int maxLines)
{
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), face.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last permitted line takes the whole rest of the text, not just what fits, so that
        // eliding can tell whether something is left over. With maxLines 2 this happens once one
        // line is stored. Without the rest, a longer text would end with no ellipsis.
        if (lines.size() + 1 == maxLines) {
            const QString rest = layout.text().mid(line.textStart());
            lines.append(face.metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(layout.text().mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // Spaces and the separator at a break belong to the line's character range. Left in place,
    // they would count when the caller measures the width of each line.
    for (QString &line : lines) {
        while (!line.isEmpty() && (line.back().isSpace() || line.back() == QChar::LineSeparator))
            line.chop(1);
    }
    return lines;
}

// Text shaped once when the row is measured, so that painting it on every frame of a scroll only
// draws its glyphs. With a wrap width it breaks at words.
QStaticText timelineStaticText(const QString &text, const QFont &font, double wrapWidth = -1,
                               Qt::Alignment alignment = Qt::AlignLeft)
{
    QStaticText shaped(text);
    // Plain text mode stops QStaticText from detecting rich text, so a message or name that
    // contains tags is shown literally.
    shaped.setTextFormat(Qt::PlainText);
    if (wrapWidth >= 0) {
        shaped.setTextWidth(wrapWidth);
        QTextOption option(alignment);
        option.setWrapMode(QTextOption::WordWrap);
        shaped.setTextOption(option);
    }
    // The font given here has to be the one set on the painter when the text is drawn. With
    // another font QStaticText lays the text out again during painting, and the saving is lost.
    shaped.prepare(QTransform(), font);
    return shaped;
}

// The single-line `text`, cut with an ellipsis to `width`, shaped.
QStaticText timelineElidedText(const TimelineRowFace &face, const QString &text, int width,
                               Qt::TextElideMode mode = Qt::ElideRight)
{
    return timelineStaticText(face.metrics.elidedText(text, mode, std::max(0, width)), face.font);
}

// Draws shaped text in `rect` with the horizontal `alignment`, centred vertically.
void timelineDrawText(QPainter &painter, const TimelineRowFace &face, const QStaticText &text,
                      const QRect &rect, Qt::Alignment alignment = Qt::AlignLeft)
{
    // The rectangle only positions the text and doesn't clip it, so callers must have elided or
    // wrapped it to fit. The right edge is computed as left plus width because QRect::right() is
    // one pixel less.
    const QSizeF size = text.size();
    double x = rect.left();
    if (alignment & Qt::AlignRight)
        x = rect.left() + rect.width() - size.width();
    else if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - size.width()) / 2;
    painter.setFont(face.font);
    painter.drawStaticText(QPointF(x, rect.top() + (rect.height() - size.height()) / 2), text);
}

// Two bot objects with equal id and name count as the same, so replacing a bot record by an equal
// one doesn't make the row's inputs differ. If just one side is null they differ.
bool timelineSameBot(const BotPtr &a, const BotPtr &b)
{
    if (a == b)
        return true;
    return a && b && a->id == b->id && a->name == b->name;
}

// An attachment line: the type icon, the name and details, and "Open" at its end.
int timelineAttachmentOpenWidth()
{
    return timelineTextWidth(timelineRowFace(tl::attachmentDetailSize, 600),
                             QStringLiteral("Open")) +
           20;
}

int timelineAttachmentTextLeft(const QRect &row)
{
    return row.left() + tl::attachmentIconSize + 8;
}

int timelineAttachmentTextWidth(const QRect &row)
{
    // What remains between the icon and the "Open" area, with 4 pixels to spare. For a row from 48
    // to 443 and an "Open" area of 46, the text starts at 88 and gets 443 - 46 - 88 - 4 = 305. The
    // floor of 10 keeps the width positive in a very narrow row.
    return std::max(10, row.right() - timelineAttachmentOpenWidth() -
                            timelineAttachmentTextLeft(row) - 4);
}

// Joins the parts with middle dots and ends with one that leads to the button, as in "Sent to
// teammate  ·  Waiting for reply  ·". Button placement, shaping and the accessible texts all call
// this, so the measured string is the one shown and read out.
QString timelinePeerLineText(const ChatMessage &peer, const std::optional<QString> &status)
{
    QString text = peerFooterText(peer);
    if (status)
        text += QStringLiteral("  \u00B7  ") + *status;
    return text + QStringLiteral("  \u00B7");
}

// The line of one peer note, at most 560 wide, and its "View exchange" button right after the text.
QRect timelinePeerButton(const QRect &line, const ChatMessage &peer,
                         const std::optional<QString> &status)
{
    const TimelineRowFace &face = timelineRowFace(tl::peerFooterSize);
    const int buttonWidth = timelineTextWidth(face, QStringLiteral("View exchange")) + 12;
    // The 18 pixels cover the 14 pixel icon and a gap of 4; paintPeerLine() starts the text at the
    // same offset.
    const int textWidth = 18 + timelineTextWidth(face, timelinePeerLineText(peer, status)) + 4;
    // The button follows the text until it would leave the line, then stays at the line's right
    // end and the text is elided instead. As right() is the last pixel inside, a line of 560
    // starting at 0 has right() 559, and a button of 90 starts at 560 - 90 = 470 at the latest.
    const int left = std::min(line.left() + textWidth, line.right() + 1 - buttonWidth);
    return QRect(left, line.top(), buttonWidth, line.height());
}

} // namespace

// Builds each icon once per name, colour and size. The colour enters the key with its alpha, so a
// translucent variant gets its own entry. Use the returned reference at once rather than keeping
// it: a later call with a new key inserts into the hash, which may move its entries.
const QIcon &timelineIcon(QStringView name, const QColor &color, int size)
{
    static QHash<QString, QIcon> icons;
    const QString key = name.toString() + QLatin1Char('/') + color.name(QColor::HexArgb) +
                        QLatin1Char('/') + QString::number(size);
    auto found = icons.find(key);
    if (found == icons.end())
        found = icons.insert(key, design::icon(name, color, size));
    return *found;
}

// A rounded rectangle with one smaller corner at the bubble's tail.
QPainterPath timelineBubblePath(const QRectF &rect, bool tailRight)
{
    const double r = tl::bubbleRadius;
    const double t = tl::bubbleTailRadius;
    // With tailRight the bottom right corner gets the radius 5 and the bottom left 16; without it
    // the two swap. Both top corners stay at 16.
    const double bl = tailRight ? r : t;
    const double br = tailRight ? t : r;
    QPainterPath path;
    path.moveTo(rect.left() + r, rect.top());
    path.lineTo(rect.right() - r, rect.top());
    path.quadTo(rect.right(), rect.top(), rect.right(), rect.top() + r);
    path.lineTo(rect.right(), rect.bottom() - br);
    path.quadTo(rect.right(), rect.bottom(), rect.right() - br, rect.bottom());
    path.lineTo(rect.left() + bl, rect.bottom());
    path.quadTo(rect.left(), rect.bottom(), rect.left(), rect.bottom() - bl);
    path.lineTo(rect.left(), rect.top() + r);
    path.quadTo(rect.left(), rect.top(), rect.left() + r, rect.top());
    path.closeSubpath();
    return path;
}

// The first match wins, so a message with both research and a peer message id is a research card.
// Other functions dereference research and alert on the strength of the kind alone, without a
// check of their own, so those kinds may be returned only when the field is set.
TimelineRowKind timelineRowKind(const ChatMessage &message)
{
    if (message.systemLine)
        return TimelineRowKind::systemLine;
    if (message.research)
        return TimelineRowKind::research;
    if (message.alert)
        return TimelineRowKind::ownerAlert;
    if (message.peerMessageId)
        return TimelineRowKind::peerNote;
    return TimelineRowKind::bubble;
}

// The key comes from the job or alert id, not from the message id, and is empty for rows without a
// card. measureCard() registers the card's rectangle under the same key, so partRect() finds it.
QString timelineCardKey(const ChatMessage &message)
{
    switch (timelineRowKind(message)) {
    case TimelineRowKind::research:
        return QStringLiteral("research-") + message.research->jobId;
    case TimelineRowKind::ownerAlert:
        return QStringLiteral("owner-alert-") + message.alert->alertId;
    default:
        return QString();
    }
}

bool TimelineRowInputs::operator==(const TimelineRowInputs &other) const
{
    // The same times need no day arithmetic, which reads the time zone: rows are compared on
    // every frame of a scroll.
    const bool sameTimes =
        previousTime == other.previousTime &&
        (message && other.message ? message->createdAt == other.message->createdAt
                                  : message == other.message);
    // Different times still count as equal if both sides reach the same decision about the pill,
    // so a shift of the previous message's time that doesn't alter that decision leaves the row
    // alone. A previous time on one side only counts as a difference without asking
    // needsDayPill().
    const bool samePill =
        sameTimes || (previousTime.has_value() == other.previousTime.has_value() &&
                      (!previousTime || !message || !other.message ||
                       needsDayPill(previousTime, message->createdAt) ==
                           needsDayPill(other.previousTime, other.message->createdAt)));
    // The width isn't among the inputs: code that reuses a layout has to compare the width it was
    // measured for as well.
    return message == other.message && peerMessages == other.peerMessages && samePill &&
           timelineSameBot(bot, other.bot) && showAuthor == other.showAuthor &&
           peerRunStatus == other.peerRunStatus && canRetry == other.canRetry &&
           searchQuery == other.searchQuery && isCurrentMatch == other.isCurrentMatch &&
           chips == other.chips && cardHeight == other.cardHeight;
}

// The message text with its spans, find highlights and links, wrapped to a width.
struct TimelineRowLayout::Text {
    // Start and length count characters of the text held by the layout, not of message.content, so
    // that linkAt() can compare them directly with cursor positions.
    struct Link {
        int start = 0;
        int length = 0;
        QString target;
    };
    QTextLayout layout;
    QList<Link> links;
    // The widest line, in fractions of a pixel. The bubble shrinks to this, rounded up, rather
    // than taking the full wrap width.
    double naturalWidth = 0;
    double height = 0;
    QColor color;
};

// The row's lines of text other than the message text, shaped when measured.
struct TimelineRowLayout::Shaped {
    QStaticText systemLine;
    QStaticText author;
    QStaticText contextLabel;
    QStaticText quoteAuthor;
    // One entry per wrapped line, so painting can stack them without wrapping again.
    QList<QStaticText> quoteExcerpt;
    struct Attachment {
        QStaticText name;
        QStaticText detail;
    };
    // Runs parallel to message.attachments and m_attachments; painting uses one index for all
    // three.
    QList<Attachment> attachments;
    QStaticText status;
    QStaticText clock;
    // Runs parallel to m_peerLines and m_exchanges, so the three have to grow together.
    QList<QStaticText> peerLines;
};

// Defined here because Text and Shaped are complete only in this file, and a unique_ptr needs the
// complete type to delete its object.
TimelineRowLayout::~TimelineRowLayout() = default;

// Fills the shared caches in small steps, one per call, and returns true as long as it did
// something. The first 13 calls prepare one text style each, the fourteenth makes the icons and
// later calls return false. The position is a static, so the work happens once per process,
// whichever caller asks.
bool TimelineRowLayout::warmUpStep()
{
    struct Style {
        double size;
        int weight;
        bool italic;
    };
    // Every text style of the rows, the message text first.
    static const Style styles[] = {
        {tl::textSize, 400, false},
        {tl::textSize, 700, false},
        {tl::timestampSize, 400, false},
        {tl::authorSize, 600, false},
        {tl::quoteSize, 600, false},
        {tl::quoteSize, 400, false},
        {tl::attachmentNameSize, 500, false},
        {tl::attachmentDetailSize, 400, false},
        {tl::attachmentDetailSize, 600, false},
        {tl::pillTextSize, 600, false},
        {tl::systemLineSize, 400, true},
        {tl::contextLabelSize, 400, false},
        {tl::peerFooterSize, 400, false},
    };
    static std::size_t next = 0;
    if (next < std::size(styles)) {
        const Style &style = styles[next++];
        const TimelineRowFace &face = timelineRowFace(style.size, style.weight, style.italic);
        // Shaping and drawing once loads the font and renders its common glyphs.
        const QString sample =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 "
                           ".,:;!?'\"()[]*#-/·•…");
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setFont(face.font);
        painter.drawStaticText(QPointF(0, 0), timelineStaticText(sample, face.font));
        return true;
    }
    // Name, colour and size have to equal those used when painting, because the icon cache keys on
    // all three. With any of them different, this would fill entries that painting doesn't look
    // up.
    if (next == std::size(styles)) {
        ++next;
        const QColor muted = design::color(design::Role::muted);
        const QColor accent = design::color(design::Role::accent);
        for (const QStringView name : {u"description", u"table_chart", u"article", u"slideshow",
                                       u"image", u"folder_zip", u"picture_as_pdf"})
            timelineIcon(name, muted, tl::attachmentIconSize);
        timelineIcon(u"open_in_new", accent, 14);
        timelineIcon(u"sync_alt", muted, 14);
        timelineIcon(u"error_outline", tl::palette::color(tl::palette::errorStatus), tl::ticksSize);
        timelineIcon(u"smart_toy", design::color(design::Role::text), tl::avatarSize - 10);
        return true;
    }
    return false;
}

// Coordinates are relative to the row's own top left corner, with the pill included. The message
// must not be null, since it is dereferenced at once. The pill comes before the kind is handled
// because m_rowTop, where each measuring function starts, depends on it.
std::shared_ptr<const TimelineRowLayout> TimelineRowLayout::measure(const TimelineRowInputs &inputs,
                                                                    int width)
{
    std::shared_ptr<TimelineRowLayout> layout(new TimelineRowLayout);
    layout->m_shaped = std::make_unique<Shaped>();
    layout->m_inputs = inputs;
    layout->m_width = width;
    const ChatMessage &message = *inputs.message;
    layout->m_kind = timelineRowKind(message);
    layout->m_isUser = message.role == MessageRole::user;
    int y = 0;
    if (needsDayPill(inputs.previousTime, message.createdAt)) {
        y += tl::pillAbove;
        // The pill takes part in the row's height. With a text line of 16 it is 16 + 2 * 4 = 24
        // high, and the row's content starts at 4 + 24 + 14 = 42.
        const int pillHeight =
            timelineLineHeight(timelineRowFace(tl::pillTextSize, 600)) + 2 * tl::pillPaddingY;
        layout->m_pill = QRect(0, y, width, pillHeight);
        layout->m_pillKey = QStringLiteral("chat-day-pill-") + dayKey(message.createdAt);
        y += pillHeight + tl::pillBelow;
    }
    layout->m_rowTop = y;
    switch (layout->m_kind) {
    case TimelineRowKind::systemLine:
        layout->measureSystemLine();
        break;
    case TimelineRowKind::research:
    case TimelineRowKind::ownerAlert:
        layout->measureCard();
        break;
    case TimelineRowKind::peerNote:
        layout->measurePeerNote();
        break;
    case TimelineRowKind::bubble:
        layout->measureBubbleRow();
        break;
    }
    // The space below the row is part of its height, so rows can be stacked edge to edge.
    layout->m_height += tl::rowGap;
    if (layout->m_pillKey)
        layout->m_parts.prepend({*layout->m_pillKey, layout->m_pill});
    return layout;
}

void TimelineRowLayout::measureSystemLine()
{
    const TimelineRowFace &face = timelineRowFace(tl::systemLineSize, 400, true);
    // The height of 100000 leaves the width as the only limit, so the result is the height of the
    // wrapped text. The static text below has to use the same font and width, or the painted lines
    // would not match the reserved height.
    const QRect bounds = QFontMetrics(face.font).boundingRect(QRect(0, 0, m_width, 100000),
                                                              Qt::AlignHCenter | Qt::TextWordWrap,
                                                              m_inputs.message->content);
    m_systemText = QRect(0, m_rowTop, m_width, bounds.height());
    m_shaped->systemLine =
        timelineStaticText(m_inputs.message->content, face.font, m_width, Qt::AlignHCenter);
    m_parts.append({QStringLiteral("chat-system-line-") + m_inputs.message->id, m_systemText});
    // QRect::bottom() is the last pixel inside the rectangle, hence the + 1 here and in the other
    // heights: top 42 and height 16 give bottom 57 and a height of 58.
    m_height = m_systemText.bottom() + 1;
}

void TimelineRowLayout::measureCard()
{
    // A positive height from the inputs replaces the placeholder of 96. cardHeight is also part of
    // the inputs' comparison, so a newly reported height makes them unequal to those of the old
    // layout.
    m_card = QRect(0, m_rowTop, std::min(tl::cardWidth, m_width),
                   m_inputs.cardHeight > 0 ? m_inputs.cardHeight : tl::cardHeight);
    m_parts.append({timelineCardKey(*m_inputs.message), m_card});
    m_height = m_card.bottom() + 1;
}

void TimelineRowLayout::measurePeerNote()
{
    const QRect line(0, m_rowTop, std::min(tl::peerFooterMaxWidth, m_width), tl::peerFooterHeight);
    const std::optional<QString> status = peerRunStatusLabel(m_inputs.peerRunStatus);
    m_peerLines.append(line);
    // The button has to be appended before the text is shaped, because shapePeerLine() takes the
    // last button as the end of the text.
    m_exchanges.append(timelinePeerButton(line, *m_inputs.message, status));
    shapePeerLine(*m_inputs.message, line, status);
    m_height = line.bottom() + 1;
}

// Works in two passes. The first sizes the parts from top to bottom relative to the bubble and
// records the widest in natural; the second fixes the bubble's width and moves the parts to their
// final places. One pass would not do, as a user bubble sits at the right and its left edge
// depends on its widest part. Chips, peer notes and the retry button are then stacked below the
// bubble.
void TimelineRowLayout::measureBubbleRow()
{
    const ChatMessage &message = *m_inputs.message;
    const bool hasAttachments = !message.attachments.isEmpty();
    const int limit = hasAttachments ? tl::maxBubbleWidthWithAttachments : tl::maxBubbleWidth;
    const int columnLeft = m_isUser ? 0 : tl::avatarSize + tl::avatarGap;
    // For a bot row 700 wide without attachments this is min(610, 700 - 36) = 610, and 586 remain
    // inside the padding. At a width of 500 it is 464, with 440 inside. The floor of 40 leaves 16
    // for the content however narrow the row gets.
    const int columnWidth = std::max(40, std::min(limit, m_width - columnLeft));
    const int innerMax = columnWidth - 2 * tl::bubblePaddingX;
    int y = m_rowTop;

    if (!m_isUser) {
        if (m_inputs.showAuthor) {
            const TimelineRowFace &face = timelineRowFace(tl::authorSize, 600);
            const int h = timelineLineHeight(face);
            m_author = QRect(columnLeft, y, columnWidth, h);
            m_shaped->author = timelineElidedText(
                face, m_inputs.bot ? m_inputs.bot->name : QStringLiteral("Teammate"),
                m_author.width());
            y += h + 2;
        }
        // By now y has moved past the author line, so the avatar and the bubble share their top
        // edge. User rows leave m_avatar null, which the height at the end tests for.
        m_avatar = QRect(0, y, tl::avatarSize, tl::avatarSize);
    }

    // Parts of the bubble, measured at the left edge of its content and placed afterwards.
    int natural = 0;
    // Counts down from the top of the bubble, starting below its padding; it ends up as the
    // bubble's height.
    int inner = tl::bubblePaddingY;
    QRect context;
    if (message.contextLabel && !message.contextLabel->isEmpty()) {
        const TimelineRowFace &face = timelineRowFace(tl::contextLabelSize);
        context =
            QRect(0, inner, std::min(innerMax, timelineTextWidth(face, *message.contextLabel)),
                  timelineLineHeight(face));
        m_shaped->contextLabel = timelineElidedText(face, *message.contextLabel, context.width());
        natural = std::max(natural, context.width());
        inner += context.height() + tl::partGap;
    }
    QRect quote;
    if (message.replyTo) {
        const TimelineRowFace &bold = timelineRowFace(tl::quoteSize, 600);
        const TimelineRowFace &plain = timelineRowFace(tl::quoteSize);
        // The bar and the padding on both sides take 3 + 2 * 7 = 17 pixels, so an inner width of
        // 586 leaves 569 for quoted text. The rectangle below adds the same 17 again.
        const int textMax = innerMax - tl::quoteBarWidth - 2 * tl::quotePadding;
        const QStringList excerpt =
            timelineWrappedLines(message.replyTo->excerpt, plain, textMax, 2);
        int textWidth = timelineTextWidth(bold, message.replyTo->author);
        for (const QString &line : excerpt) {
            textWidth = std::max(textWidth, timelineTextWidth(plain, line));
            m_shaped->quoteExcerpt.append(timelineStaticText(line, plain.font));
        }
        // The author's name hasn't been limited yet and may be wider than the quote allows, so the
        // cap comes before the name is elided to the result.
        textWidth = std::min(textMax, textWidth);
        m_shaped->quoteAuthor = timelineElidedText(bold, message.replyTo->author, textWidth);
        quote = QRect(0, inner, textWidth + tl::quoteBarWidth + 2 * tl::quotePadding,
                      timelineLineHeight(bold) + int(excerpt.size()) * timelineLineHeight(plain) +
                          2 * tl::quotePadding);
        natural = std::max(natural, quote.width());
        inner += quote.height() + tl::partGap;
    }
    // Text is left out only for an empty message with attachments. An empty message without them
    // still gets a text block of at least one line, 13 * 1.45 = 18.85 high, so its bubble keeps
    // its height.
    const bool hasText = !(message.content.isEmpty() && hasAttachments);
    if (hasText) {
        m_text = std::make_unique<Text>();
        m_text->color =
            tl::palette::color(message.error ? tl::palette::errorText : tl::palette::bubbleText);
        QString shown;
        QList<QTextLayout::FormatRange> formats;
        const auto append = [&](const QString &piece, QTextCharFormat format) {
            if (piece.isEmpty())
                return;
            // The range is recorded before the piece is added, so the current length is its start.
            // Swapping the two lines would shift each format behind its own text.
            formats.append({int(shown.size()), int(piece.size()), format});
            shown += piece;
        };
        for (const ChatContentSpan &span : chatContentSpans(message.content)) {
            QTextCharFormat base;
            if (span.kind == ChatContentSpan::Kind::bold)
                base.setFontWeight(700);
            const int start = int(shown.size());
            if (span.kind == ChatContentSpan::Kind::link) {
                base.setForeground(tl::palette::color(tl::palette::link));
                base.setFontUnderline(true);
            }
            for (const SearchTextPiece &piece :
                 highlightSearchText(span.text, m_inputs.searchQuery)) {
                // A match starts from the span's own format and replaces its colours only: a bold
                // word stays bold and a link stays underlined while highlighted.
                QTextCharFormat format = base;
                if (piece.match) {
                    const ChatFindMatchColors match = chatFindMatchColors(m_inputs.isCurrentMatch);
                    format.setForeground(match.text);
                    format.setBackground(match.background);
                }
                append(piece.text, format);
            }
            // The length is taken after all pieces have been added, so a link that the find splits
            // into several pieces remains one target. A link text of 8 characters that starts at 6
            // is stored as 6 and 8.
            if (span.kind == ChatContentSpan::Kind::link)
                m_text->links.append({start, int(shown.size()) - start, span.target});
        }
        QTextLayout &layout = m_text->layout;
        // QTextLayout breaks lines only at the line separator, not at a line feed.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // The replacement swaps one character for one, so the format ranges and link positions
        // collected above stay valid. textOf() turns the separators back into line feeds.
        layout.setText(shown);
        layout.setFont(timelineRowFace(tl::textSize).font);
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        // Without the cache the layout drops its shaped glyphs at endLayout() and shapes the
        // whole text again on every paint of the row.
        layout.setCacheEnabled(true);
        const double lineHeight = tl::textSize * tl::textLineHeight;
        double lineTop = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Lines wrap at the widest the bubble may be. The bubble later shrinks to the widest
            // line, which therefore can't cause a new break.
            line.setLineWidth(innerMax);
            line.setPosition(QPointF(0, lineTop + (lineHeight - line.height()) / 2));
            lineTop += lineHeight;
            m_text->naturalWidth = std::max(m_text->naturalWidth, line.naturalTextWidth());
        }
        layout.endLayout();
        m_text->height = std::max(lineHeight, lineTop);
        natural = std::max(natural, int(std::ceil(m_text->naturalWidth)));
    }
    // Kept because inner moves on below; the text layout gets its position only once the bubble
    // has been placed.
    const int textTop = inner;
    if (m_text)
        inner += int(std::ceil(m_text->height));
    if (m_text && hasAttachments)
        inner += tl::textAttachmentGap;
    // Attachment rows use the full inner width, so natural rises to the maximum and the bubble
    // fills its column. Two rows take 48 + 1 + 48 = 97 pixels, and painting draws the divider on
    // that extra one.
    for (int i = 0; i < message.attachments.size(); ++i) {
        if (i > 0)
            inner += 1; // the divider
        m_attachments.append(QRect(0, inner, innerMax, tl::attachmentHeight));
        inner += tl::attachmentHeight;
        natural = innerMax;
    }
    if (m_text || hasAttachments)
        inner += tl::timestampGap;

    // The timestamp row: status, clock and ticks.
    const TimelineRowFace &stamp = timelineRowFace(tl::timestampSize);
    const QString clock = clockText(message.createdAt);
    const int clockWidth = timelineTextWidth(stamp, clock);
    // Adds up what the row would like to have. An error takes precedence over a plain status label
    // and also needs room for its icon and a gap of 3. Ticks add 4 + 12 + 4 = 20.
    int stampWidth = clockWidth;
    if (message.error)
        stampWidth += tl::ticksSize + 3 + timelineTextWidth(stamp, statusText()) + 8;
    else if (message.statusLabel)
        stampWidth += timelineTextWidth(stamp, *message.statusLabel) + 8;
    // A message that doesn't say whether it is addressable counts as addressable. Bot rows have no
    // ticks.
    const bool ticks =
        m_isUser && message.receipt != MessageReceipt::none && message.addressable.value_or(true);
    if (ticks)
        stampWidth += tl::ticksGap + tl::ticksSize + 4;
    const int stampHeight = std::max(timelineLineHeight(stamp), tl::ticksSize);
    // A long status can't widen the bubble beyond its column; the status text is elided to what is
    // left further down.
    stampWidth = std::min(stampWidth, innerMax);
    natural = std::max(natural, stampWidth);
    const int stampTop = inner;
    inner += stampHeight + tl::bubblePaddingY;

    // A user bubble ends at the row's right edge: with a row width of 700 and a widest part of 100
    // it is 124 wide and starts at 576. A bot bubble starts right of the avatar instead.
    const int bubbleWidth = std::min(columnWidth, natural + 2 * tl::bubblePaddingX);
    const int bubbleLeft = m_isUser ? m_width - bubbleWidth : columnLeft;
    m_bubble = QRect(bubbleLeft, y, bubbleWidth, inner);
    const int contentLeft = bubbleLeft + tl::bubblePaddingX;
    const int contentWidth = bubbleWidth - 2 * tl::bubblePaddingX;
    // A user message without attachments has its parts at the end of the bubble.
    const bool alignEnd = m_isUser && !hasAttachments;
    m_alignEnd = alignEnd;
    // Turns a part measured from the bubble's top at x 0 into row coordinates. With content from
    // 588, 100 wide, a part 60 wide goes to 628 when aligned to the end and to 588 otherwise.
    const auto place = [&](const QRect &part) {
        const int x = alignEnd ? contentLeft + contentWidth - part.width() : contentLeft;
        return QRect(x, y + part.top(), part.width(), part.height());
    };
    if (!context.isNull()) {
        m_contextLabel = place(context);
        m_parts.append({QStringLiteral("context-label-") + message.id, m_contextLabel});
    }
    if (!quote.isNull()) {
        m_quote = place(quote);
        m_parts.append({QStringLiteral("reply-quote-") + message.replyTo->messageId, m_quote});
    }
    if (m_text) {
        // The text moves as one block by its widest line, and the lines inside it stay left
        // aligned. The position is stored in the layout itself, which is why painting draws it at
        // the origin and hit tests subtract it.
        const int textWidth = int(std::ceil(m_text->naturalWidth));
        const int x = alignEnd ? contentLeft + contentWidth - textWidth : contentLeft;
        m_text->layout.setPosition(QPointF(x, y + textTop));
    }
    for (int i = 0; i < m_attachments.size(); ++i) {
        m_attachments[i] =
            QRect(contentLeft, y + m_attachments[i].top(), contentWidth, tl::attachmentHeight);
        m_parts.append(
            {QStringLiteral("chat-attachment-%1-%2").arg(message.id).arg(i), m_attachments[i]});
        const ChatAttachmentRef &attachment = message.attachments[i];
        // Names can be elided only now, since the available width depends on the placed row.
        const int nameWidth = timelineAttachmentTextWidth(m_attachments[i]);
        m_shaped->attachments.append(
            {timelineElidedText(timelineRowFace(tl::attachmentNameSize, 500), attachment.filename,
                                nameWidth),
             timelineStaticText(chatAttachmentType(attachment.filename) + QStringLiteral("  ·  ") +
                                    formatAttachmentSize(attachment.sizeBytes),
                                timelineRowFace(tl::attachmentDetailSize).font)});
    }
    // The timestamp goes to the right end in each user bubble, also in one with attachments, so
    // this tests m_isUser and not alignEnd.
    const int stampLeft = m_isUser ? contentLeft + contentWidth - stampWidth : contentLeft;
    m_timestamp = QRect(stampLeft, y + stampTop, stampWidth, stampHeight);
    if (ticks)
        m_ticks = QRect(m_timestamp.right() + 1 - tl::ticksSize - 4, m_timestamp.top(),
                        tl::ticksSize + 4, tl::ticksSize);
    m_shaped->clock = timelineStaticText(clock, stamp.font);
    const int ticksWidth = m_ticks.isNull() ? 0 : tl::ticksGap + m_ticks.width();
    // The stamp width reserved 8 beside the status but only 6 are taken off here, which leaves 2
    // spare so that rounding doesn't elide a status that fits. With a status of 40 and a clock of
    // 30, the row is 78 wide and the status gets 78 - 30 - 6 = 42.
    const int statusWidth = std::max(0, m_timestamp.width() - clockWidth - ticksWidth - 6);
    if (message.error)
        m_shaped->status =
            timelineElidedText(stamp, statusText(), std::max(0, statusWidth - tl::ticksSize - 3));
    else if (message.statusLabel)
        m_shaped->status = timelineElidedText(stamp, *message.statusLabel, statusWidth);
    m_parts.append({QStringLiteral("message-bubble-") + message.id, m_bubble});
    m_parts.append({QStringLiteral("chat-hover-anchor-") + message.id, m_bubble});
    y = m_bubble.bottom() + 1;
    // Chips may spread over the whole column, not just the bubble, which can be much narrower. For
    // a bot the indent moves the left edge and is taken off the width too, so the right edge stays
    // in the column.
    const int chipsLeft = m_isUser ? m_width - columnWidth : columnLeft + tl::chipsIndent;
    m_chips = ReactionChipsLayout::measure(
        m_inputs.chips,
        QRect(chipsLeft, y + tl::chipsAbove, columnWidth - (m_isUser ? 0 : tl::chipsIndent), 0),
        m_isUser);
    for (const ReactionChip &chip : m_chips.chips())
        m_parts.append({chip.key, chip.rect});
    // Without chips y stays at the bubble's edge, so the gap above the chips isn't reserved
    // either.
    y = m_chips.isEmpty() ? y : m_chips.bounds().bottom() + 1;

    // Peer notes and the retry button belong to bot rows only. These notes carry no run status,
    // unlike a note that forms a row of its own. Each button again has to be appended before its
    // line is shaped.
    if (!m_isUser) {
        for (int i = 0; i < m_inputs.peerMessages.size(); ++i) {
            const QRect line(columnLeft, y, std::min(tl::peerFooterMaxWidth, columnWidth),
                             tl::peerFooterHeight);
            m_peerLines.append(line);
            m_exchanges.append(timelinePeerButton(line, *m_inputs.peerMessages[i], std::nullopt));
            shapePeerLine(*m_inputs.peerMessages[i], line, std::nullopt);
            y += line.height();
        }
        if (m_inputs.canRetry) {
            const TimelineRowFace &label = timelineRowFace(tl::contextLabelSize + 2, 500);
            m_retry =
                QRect(columnLeft, y + 2, timelineTextWidth(label, QStringLiteral("Try again")) + 44,
                      tl::retryHeight);
            y = m_retry.bottom() + 1;
        }
    }
    // The avatar counts as well, so it stays inside the row even if the content beside it ends
    // higher.
    m_height = std::max(y, m_avatar.isNull() ? 0 : m_avatar.bottom() + 1);
}

// A failed message has a status text even without a label, while other messages may have an empty
// one. Measuring, shaping and the accessible text all use this, so they agree on the wording.
QString TimelineRowLayout::statusText() const
{
    const ChatMessage &message = *m_inputs.message;
    if (message.error)
        return message.statusLabel.value_or(QStringLiteral("Run failed"));
    return message.statusLabel.value_or(QString());
}

// Searches what measuring registered. A part the row doesn't have, such as a quote, was not added
// and gives no rectangle.
std::optional<QRect> TimelineRowLayout::partRect(const QString &key) const
{
    for (const TimelineRowPart &part : m_parts) {
        if (part.key == key)
            return part.rect;
    }
    return std::nullopt;
}

// Finds the line under the point first and then the character in it. Lines lower than their slot
// leave narrow gaps between them, and a point in such a gap hits no link.
std::optional<QString> TimelineRowLayout::linkAt(QPoint point) const
{
    if (!m_text || m_text->links.isEmpty())
        return std::nullopt;
    const QPointF local = QPointF(point) - m_text->layout.position();
    for (int i = 0; i < m_text->layout.lineCount(); ++i) {
        const QTextLine line = m_text->layout.lineAt(i);
        if (local.y() < line.y() || local.y() > line.y() + line.height())
            continue;
        // The empty space to the right of a short line is no link, even if the line ends with one.
        if (local.x() < 0 || local.x() > line.naturalTextWidth())
            return std::nullopt;
        // This mode gives the character under the point rather than the nearest gap between two.
        // With the nearest gap, the right half of a link's last character would already count as
        // the position after the link.
        const int position = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        for (const Text::Link &link : m_text->links) {
            if (position >= link.start && position < link.start + link.length)
                return link.target;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The index is also valid for message.attachments. The divider pixel between two rows belongs to
// neither.
std::optional<int> TimelineRowLayout::attachmentAt(QPoint point) const
{
    for (int i = 0; i < m_attachments.size(); ++i) {
        if (m_attachments[i].contains(point))
            return i;
    }
    return std::nullopt;
}

bool TimelineRowLayout::quoteContains(QPoint point) const
{
    return !m_quote.isNull() && m_quote.contains(point);
}

// Counts UTF-16 units of the displayed text, the same positions that selections and
// textPositionAt() use.
int TimelineRowLayout::textLength() const
{
    return m_text ? int(m_text->layout.text().size()) : 0;
}

// Gives a position between characters, as a selection needs it. If insideBubbleOnly is set, a
// point outside the bubble gives none. Otherwise the point is clamped: above the text it gives 0,
// below it the text's length, so a point beyond the bubble still has a position.
std::optional<int> TimelineRowLayout::textPositionAt(QPoint point, bool insideBubbleOnly) const
{
    if (!m_text || m_text->layout.lineCount() == 0)
        return std::nullopt;
    if (insideBubbleOnly && !m_bubble.contains(point))
        return std::nullopt;
    const QPointF local = QPointF(point) - m_text->layout.position();
    const QTextLine first = m_text->layout.lineAt(0);
    const QTextLine last = m_text->layout.lineAt(m_text->layout.lineCount() - 1);
    if (local.y() < first.y())
        return 0;
    if (local.y() > last.y() + last.height())
        return textLength();
    for (int i = 0; i < m_text->layout.lineCount(); ++i) {
        const QTextLine line = m_text->layout.lineAt(i);
        // Takes the first line that ends at or below the point, so a point in the gap between two
        // lines goes to the lower one, where linkAt() would find nothing.
        if (local.y() <= line.y() + line.height() || i + 1 == m_text->layout.lineCount())
            return line.xToCursor(local.x(), QTextLine::CursorBetweenCharacters);
    }
    return textLength();
}

QString TimelineRowLayout::textOf(const TimelineTextRange &range) const
{
    if (!m_text || range.isEmpty())
        return QString();
    // A range that reaches past the text is cut rather than refused: 3 to 50 in a text of 10 gives
    // the characters 3 to 9.
    const int start = std::clamp(range.start(), 0, textLength());
    const int end = std::clamp(range.end(), 0, textLength());
    QString text = m_text->layout.text().mid(start, end - start);
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

QString TimelineRowLayout::accessibleName(const Instant &now) const
{
    const ChatMessage &message = *m_inputs.message;
    QString name;
    switch (m_kind) {
    case TimelineRowKind::systemLine:
        name = message.content;
        break;
    case TimelineRowKind::research:
        name = QStringLiteral("Research: ") + message.research->title;
        break;
    case TimelineRowKind::ownerAlert:
        name = message.alert->title;
        break;
    case TimelineRowKind::peerNote:
        name = timelinePeerLineText(message, peerRunStatusLabel(m_inputs.peerRunStatus));
        break;
    case TimelineRowKind::bubble: {
        const QString author =
            m_isUser ? QStringLiteral("You")
                     : (m_inputs.bot ? m_inputs.bot->name : QStringLiteral("Teammate"));
        name = author + QStringLiteral(", ") + clockText(message.createdAt);
        break;
    }
    }
    // A row with a pill names its day first, as the pill stands above it. The label depends on the
    // current time, so it is worked out on each call and not stored when measuring.
    if (m_pillKey)
        name = chatDayLabel(message.createdAt, now) + QStringLiteral(", ") + name;
    return name;
}

QString TimelineRowLayout::accessibleText() const
{
    const ChatMessage &message = *m_inputs.message;
    QStringList parts;
    switch (m_kind) {
    case TimelineRowKind::systemLine:
    case TimelineRowKind::peerNote:
        return message.content.isEmpty() ? QString() : chatPlainText(message.content);
    // A card's message carries its heading and text ("Research: …", "Title: message"), which
    // is what the card shows; the bare title or message is the fallback.
    case TimelineRowKind::research:
        return message.content.isEmpty() ? message.research->title : chatPlainText(message.content);
    case TimelineRowKind::ownerAlert:
        return message.content.isEmpty() ? message.alert->message : chatPlainText(message.content);
    case TimelineRowKind::bubble:
        break;
    }
    // The parts of a bubble follow in the order quote, text, files, peer notes and status, each
    // starting on a line of its own. Parts the row lacks add no empty line.
    if (message.replyTo)
        parts.append(QStringLiteral("Reply to ") + message.replyTo->author + QStringLiteral(": ") +
                     message.replyTo->excerpt);
    if (m_text)
        parts.append(textOf({0, textLength()}));
    for (const ChatAttachmentRef &attachment : message.attachments)
        parts.append(QStringLiteral("File: ") + attachment.filename);
    for (const ChatMessagePtr &peer : m_inputs.peerMessages)
        parts.append(timelinePeerLineText(*peer, std::nullopt));
    if (const QString status = statusText(); !status.isEmpty())
        parts.append(status);
    return parts.join(QLatin1Char('\n'));
}

void TimelineRowLayout::paint(QPainter &painter, const Instant &now,
                              const TimelineTextRange &selection) const
{
    // Paired with restore() at the end, so the pens, brushes, fonts and render hint set here don't
    // reach what the caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const ChatMessage &message = *m_inputs.message;
    if (m_pillKey) {
        const TimelineRowFace &face = timelineRowFace(tl::pillTextSize, 600);
        const QString label = chatDayLabel(message.createdAt, now);
        const int w = timelineTextWidth(face, label) + 2 * tl::pillPaddingX;
        // Measuring fixed only the pill's height and spans the whole row. The width follows the
        // label, which depends on now, so the label can change without a new layout.
        const QRectF body(m_pill.center().x() - w / 2.0, m_pill.top(), w, m_pill.height());
        painter.setPen(QPen(tl::palette::color(tl::palette::pillBorder), 1));
        painter.setBrush(tl::palette::color(tl::palette::pillFill));
        // Half a pixel of inset puts the one pixel border on pixel centres, where it is drawn
        // sharp instead of spread over two rows of pixels.
        painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), body.height() / 2,
                                body.height() / 2);
        painter.setFont(face.font);
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(body, Qt::AlignCenter, label);
    }
    switch (m_kind) {
    case TimelineRowKind::systemLine:
        painter.setFont(timelineRowFace(tl::systemLineSize, 400, true).font);
        painter.setPen(design::color(design::Role::muted));
        painter.drawStaticText(m_systemText.topLeft(), m_shaped->systemLine);
        break;
    case TimelineRowKind::research:
    case TimelineRowKind::ownerAlert:
        break; // the hosted card draws itself
    case TimelineRowKind::peerNote:
        paintPeerLine(painter, message, m_peerLines.value(0),
                      peerRunStatusLabel(m_inputs.peerRunStatus));
        break;
    case TimelineRowKind::bubble:
        paintBubble(painter, selection);
        m_chips.paint(painter);
        for (int i = 0; i < m_inputs.peerMessages.size() && i < m_peerLines.size(); ++i)
            paintPeerLine(painter, *m_inputs.peerMessages[i], m_peerLines[i], std::nullopt);
        break;
    }
    painter.restore();
}

// Paints the background first and then the parts on top of it, at the places and under the same
// conditions that measureBubbleRow() used. A part added there needs its counterpart here.
void TimelineRowLayout::paintBubble(QPainter &painter, const TimelineTextRange &selection) const
{
    const ChatMessage &message = *m_inputs.message;
    if (!m_isUser && m_inputs.showAuthor) {
        painter.setPen(design::color(design::Role::muted));
        timelineDrawText(painter, timelineRowFace(tl::authorSize, 600), m_shaped->author, m_author);
    }
    const std::uint32_t fill = message.error
                                   ? tl::palette::errorBubble
                                   : (m_isUser ? tl::palette::userBubble : tl::palette::botBubble);
    const QPainterPath path =
        timelineBubblePath(QRectF(m_bubble).adjusted(0.5, 0.5, -0.5, -0.5), m_isUser);
    painter.setBrush(tl::palette::color(fill));
    // The error border wins over the border of the current find match, so a failed message that is
    // the current match keeps its error look.
    if (message.error)
        painter.setPen(QPen(tl::palette::color(tl::palette::errorBorder), tl::errorBorderWidth));
    else if (m_inputs.isCurrentMatch)
        painter.setPen(QPen(design::color(design::Role::accent), tl::matchBorderWidth));
    else
        painter.setPen(Qt::NoPen);
    painter.drawPath(path);

    const QColor muted = design::color(design::Role::muted);
    if (!m_contextLabel.isNull()) {
        painter.setPen(muted);
        timelineDrawText(painter, timelineRowFace(tl::contextLabelSize), m_shaped->contextLabel,
                         m_contextLabel);
    }
    if (!m_quote.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tl::palette::color(tl::palette::quoteFill));
        painter.drawRoundedRect(m_quote, tl::quoteRadius, tl::quoteRadius);
        painter.setBrush(tl::palette::color(tl::palette::quoteBar));
        painter.drawRect(QRect(m_quote.left(), m_quote.top(), tl::quoteBarWidth, m_quote.height()));
        // Takes off the bar and the padding that measuring added, which leaves exactly the width
        // the excerpt was fitted to.
        const QRect text = m_quote.adjusted(tl::quoteBarWidth + tl::quotePadding, tl::quotePadding,
                                            -tl::quotePadding, -tl::quotePadding);
        const TimelineRowFace &bold = timelineRowFace(tl::quoteSize, 600);
        painter.setPen(design::color(design::Role::text));
        const int authorHeight = timelineLineHeight(bold);
        timelineDrawText(painter, bold, m_shaped->quoteAuthor,
                         QRect(text.left(), text.top(), text.width(), authorHeight));
        const TimelineRowFace &plain = timelineRowFace(tl::quoteSize);
        painter.setPen(muted);
        int lineTop = text.top() + authorHeight;
        for (const QStaticText &line : m_shaped->quoteExcerpt) {
            timelineDrawText(painter, plain, line,
                             QRect(text.left(), lineTop, text.width(), plain.lineHeight));
            lineTop += plain.lineHeight;
        }
    }
    if (m_text) {
        // The pen colours text without a foreground of its own; links and find matches bring
        // theirs in their formats.
        painter.setPen(m_text->color);
        QList<QTextLayout::FormatRange> selections;
        // The selection is passed as an extra format at drawing time and isn't stored in the
        // layout, so a changed selection needs a repaint but no new measuring.
        if (!selection.isEmpty()) {
            QTextCharFormat selected;
            const QPalette palette = QGuiApplication::palette();
            selected.setBackground(palette.color(QPalette::Highlight));
            selected.setForeground(palette.color(QPalette::HighlightedText));
            selections.append({selection.start(), selection.end() - selection.start(), selected});
        }
        m_text->layout.draw(&painter, QPointF(0, 0), selections);
    }
    const TimelineRowFace &nameFace = timelineRowFace(tl::attachmentNameSize, 500);
    const TimelineRowFace &detailFace = timelineRowFace(tl::attachmentDetailSize);
    const TimelineRowFace &openFace = timelineRowFace(tl::attachmentDetailSize, 600);
    // Shaped once for all rows. It can stay static because the face it uses comes from the cache
    // and doesn't change.
    static const QStaticText open = timelineStaticText(QStringLiteral("Open"), openFace.font);
    for (int i = 0; i < m_attachments.size(); ++i) {
        const QRect row = m_attachments[i];
        const ChatAttachmentRef &attachment = message.attachments[i];
        if (i > 0) {
            painter.setPen(QPen(design::color(design::Role::outline), 1));
            painter.drawLine(row.left(), row.top() - 1, row.right(), row.top() - 1);
        }
        const QIcon &icon =
            timelineIcon(chatAttachmentIcon(attachment.filename), muted, tl::attachmentIconSize);
        icon.paint(&painter, QRect(row.left(), row.center().y() - tl::attachmentIconSize / 2,
                                   tl::attachmentIconSize, tl::attachmentIconSize));
        const int openWidth = timelineAttachmentOpenWidth();
        const int textLeft = timelineAttachmentTextLeft(row);
        const int textWidth = timelineAttachmentTextWidth(row);
        const int nameHeight = timelineLineHeight(nameFace);
        painter.setPen(design::color(design::Role::text));
        const QRect nameRect(textLeft, row.top() + 6, textWidth, nameHeight);
        // The name shaped when measuring has no highlights, so it serves only without a query.
        // With one, the file name is drawn from the original text on each paint. A query of spaces
        // alone counts as none.
        if (m_inputs.searchQuery.trimmed().isEmpty())
            timelineDrawText(painter, nameFace, m_shaped->attachments[i].name, nameRect);
        else
            drawChatFindLine(painter, nameRect, nameFace.font, attachment.filename,
                             m_inputs.searchQuery, m_inputs.isCurrentMatch);
        painter.setPen(muted);
        timelineDrawText(painter, detailFace, m_shaped->attachments[i].detail,
                         QRect(textLeft, row.top() + 6 + nameHeight, textWidth, nameHeight));
        painter.setPen(design::color(design::Role::accent));
        // The area is the word's width plus 20: the 18 at its right hold the 14 pixel icon and the
        // gap, and 2 remain before the word.
        const QRect openRect(row.right() - openWidth, row.top(), openWidth, row.height());
        timelineDrawText(painter, openFace, open, openRect.adjusted(0, 0, -18, 0), Qt::AlignRight);
        timelineIcon(u"open_in_new", design::color(design::Role::accent), 14)
            .paint(&painter, QRect(openRect.right() - 14, openRect.center().y() - 7, 14, 14));
    }

    // The timestamp row; the ticks are a widget of their own over it.
    const TimelineRowFace &stamp = timelineRowFace(tl::timestampSize);
    int x = m_timestamp.left();
    const int clockWidth = int(std::ceil(m_shaped->clock.size().width()));
    const int ticksWidth = m_ticks.isNull() ? 0 : tl::ticksGap + m_ticks.width();
    // Has to give the same result as the sum in measureBubbleRow(), to which the status was
    // elided. In a row 98 wide with a clock of 30 and ticks of 20 the status gets 42; the clock
    // then runs from 48 to 78 and the ticks from 82 to 98.
    const int statusWidth = std::max(0, m_timestamp.width() - clockWidth - ticksWidth - 6);
    if (message.error) {
        const QColor statusColor = tl::palette::color(tl::palette::errorStatus);
        timelineIcon(u"error_outline", statusColor, tl::ticksSize)
            .paint(&painter, QRect(x, m_timestamp.center().y() - tl::ticksSize / 2, tl::ticksSize,
                                   tl::ticksSize));
        x += tl::ticksSize + 3;
        painter.setPen(statusColor);
        const int w = std::max(0, statusWidth - tl::ticksSize - 3);
        timelineDrawText(painter, stamp, m_shaped->status,
                         QRect(x, m_timestamp.top(), w, m_timestamp.height()));
        x += w + 6;
    } else if (message.statusLabel) {
        painter.setPen(muted);
        timelineDrawText(painter, stamp, m_shaped->status,
                         QRect(x, m_timestamp.top(), statusWidth, m_timestamp.height()));
        x += statusWidth + 6;
    }
    painter.setPen(m_isUser ? tl::palette::color(tl::palette::userTimestamp) : muted);
    timelineDrawText(painter, stamp, m_shaped->clock,
                     QRect(x, m_timestamp.top(), clockWidth, m_timestamp.height()));
}

// The text of a peer note's line ends where its "View exchange" button starts.
void TimelineRowLayout::shapePeerLine(const ChatMessage &peer, QRect line,
                                      const std::optional<QString> &status)
{
    // The last button must be the one of this line. For a text of 200 the button starts at 222,
    // and 222 - 20 = 202 are allowed, so a text that fits stays whole. If the button was held at
    // the line's end, the text is cut in the middle, which keeps the status at its end readable.
    const int buttonLeft = m_exchanges.isEmpty() ? line.left() : m_exchanges.last().left();
    m_shaped->peerLines.append(
        timelineElidedText(timelineRowFace(tl::peerFooterSize), timelinePeerLineText(peer, status),
                           std::max(0, buttonLeft - line.left() - 20), Qt::ElideMiddle));
}

void TimelineRowLayout::paintPeerLine(QPainter &painter, const ChatMessage &peer, QRect line,
                                      const std::optional<QString> &status) const
{
    Q_UNUSED(peer);
    Q_UNUSED(status);
    const QColor muted = design::color(design::Role::muted);
    timelineIcon(u"sync_alt", muted, 14)
        .paint(&painter, QRect(line.left(), line.center().y() - 7, 14, 14));
    // The rectangle serves to find the line's index, which works because the lines of a row are
    // stacked and so differ in their top edge. For an unknown line the icon is all that gets
    // painted.
    const int index = int(m_peerLines.indexOf(line));
    if (index < 0 || index >= m_shaped->peerLines.size())
        return;
    const int buttonLeft = m_exchanges.value(index, line).left();
    painter.setPen(muted);
    timelineDrawText(painter, timelineRowFace(tl::peerFooterSize), m_shaped->peerLines[index],
                     QRect(line.left() + 18, line.top(), std::max(0, buttonLeft - line.left() - 20),
                           line.height()));
}

} // namespace orvo
