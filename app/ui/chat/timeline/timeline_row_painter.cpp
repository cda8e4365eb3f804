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
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace tl = chat::timeline;

namespace {

QFont timelineRowFont(double size, int weight = 400, bool italic = false)
{
    design::TextStyle style;
    style.size = size;
    style.weight = weight;
    QFont font = design::font(style);
    font.setItalic(italic);
    return font;
}

int timelineLineHeight(const QFont &font)
{
    return QFontMetrics(font).height();
}

int timelineTextWidth(const QFont &font, const QString &text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// Icons drawn on every frame of a scroll, rendered once per name, colour and size.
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

bool timelineSameBot(const BotPtr &a, const BotPtr &b)
{
    if (a == b)
        return true;
    return a && b && a->id == b->id && a->name == b->name;
}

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
    const QFont font = timelineRowFont(tl::peerFooterSize);
    const int buttonWidth = timelineTextWidth(font, QStringLiteral("View exchange")) + 12;
    const int textWidth = 18 + timelineTextWidth(font, timelinePeerLineText(peer, status)) + 4;
    const int left = std::min(line.left() + textWidth, line.right() + 1 - buttonWidth);
    return QRect(left, line.top(), buttonWidth, line.height());
}

} // namespace

// A rounded rectangle with one smaller corner at the bubble's tail.
QPainterPath timelineBubblePath(const QRectF &rect, bool tailRight)
{
    const double r = tl::bubbleRadius;
    const double t = tl::bubbleTailRadius;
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

bool TimelineRowInputs::operator==(const TimelineRowInputs &other) const
{
    const bool samePill = previousTime.has_value() == other.previousTime.has_value() &&
                          (!previousTime || !message || !other.message ||
                           needsDayPill(previousTime, message->createdAt) ==
                               needsDayPill(other.previousTime, other.message->createdAt));
    return message == other.message && peerMessages == other.peerMessages && samePill &&
           timelineSameBot(bot, other.bot) && showAuthor == other.showAuthor &&
           peerRunStatus == other.peerRunStatus && canRetry == other.canRetry &&
           searchQuery == other.searchQuery && isCurrentMatch == other.isCurrentMatch &&
           chips == other.chips;
}

// The message text with its spans, find highlights and links, wrapped to a width.
struct TimelineRowLayout::Text {
    struct Link {
        int start = 0;
        int length = 0;
        QString target;
    };
    QTextLayout layout;
    QList<Link> links;
    double naturalWidth = 0;
    double height = 0;
    QColor color;
};

TimelineRowLayout::~TimelineRowLayout() = default;

std::shared_ptr<const TimelineRowLayout> TimelineRowLayout::measure(const TimelineRowInputs &inputs,
                                                                    int width)
{
    std::shared_ptr<TimelineRowLayout> layout(new TimelineRowLayout);
    layout->m_inputs = inputs;
    layout->m_width = width;
    const ChatMessage &message = *inputs.message;
    layout->m_kind = timelineRowKind(message);
    layout->m_isUser = message.role == MessageRole::user;
    int y = 0;
    if (needsDayPill(inputs.previousTime, message.createdAt)) {
        y += tl::pillAbove;
        const int pillHeight =
            timelineLineHeight(timelineRowFont(tl::pillTextSize, 600)) + 2 * tl::pillPaddingY;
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
    layout->m_height += tl::rowGap;
    if (layout->m_pillKey)
        layout->m_parts.prepend({*layout->m_pillKey, layout->m_pill});
    return layout;
}

void TimelineRowLayout::measureSystemLine()
{
    const QFont font = timelineRowFont(tl::systemLineSize, 400, true);
    const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, m_width, 100000),
                                                         Qt::AlignHCenter | Qt::TextWordWrap,
                                                         m_inputs.message->content);
    m_systemText = QRect(0, m_rowTop, m_width, bounds.height());
    m_parts.append({QStringLiteral("chat-system-line-") + m_inputs.message->id, m_systemText});
    m_height = m_systemText.bottom() + 1;
}

void TimelineRowLayout::measureCard()
{
    m_card = QRect(0, m_rowTop, std::min(tl::cardWidth, m_width), tl::cardHeight);
    const ChatMessage &message = *m_inputs.message;
    const QString key = m_kind == TimelineRowKind::research
                            ? QStringLiteral("research-") + message.research->jobId
                            : QStringLiteral("owner-alert-") + message.alert->alertId;
    m_parts.append({key, m_card});
    m_height = m_card.bottom() + 1;
}

void TimelineRowLayout::measurePeerNote()
{
    const QRect line(0, m_rowTop, std::min(tl::peerFooterMaxWidth, m_width), tl::peerFooterHeight);
    m_peerLines.append(line);
    m_exchanges.append(
        timelinePeerButton(line, *m_inputs.message, peerRunStatusLabel(m_inputs.peerRunStatus)));
    m_height = line.bottom() + 1;
}

void TimelineRowLayout::measureBubbleRow()
{
    const ChatMessage &message = *m_inputs.message;
    const bool hasAttachments = !message.attachments.isEmpty();
    const int limit = hasAttachments ? tl::maxBubbleWidthWithAttachments : tl::maxBubbleWidth;
    const int columnLeft = m_isUser ? 0 : tl::avatarSize + tl::avatarGap;
    const int columnWidth = std::max(40, std::min(limit, m_width - columnLeft));
    const int innerMax = columnWidth - 2 * tl::bubblePaddingX;
    int y = m_rowTop;

    if (!m_isUser) {
        if (m_inputs.showAuthor) {
            const int h = timelineLineHeight(timelineRowFont(tl::authorSize, 600));
            m_author = QRect(columnLeft, y, columnWidth, h);
            y += h + 2;
        }
        m_avatar = QRect(0, y, tl::avatarSize, tl::avatarSize);
    }

    // Parts of the bubble, measured at the left edge of its content and placed afterwards.
    int natural = 0;
    int inner = tl::bubblePaddingY;
    QRect context;
    if (message.contextLabel && !message.contextLabel->isEmpty()) {
        const QFont font = timelineRowFont(tl::contextLabelSize);
        context =
            QRect(0, inner, std::min(innerMax, timelineTextWidth(font, *message.contextLabel)),
                  timelineLineHeight(font));
        natural = std::max(natural, context.width());
        inner += context.height() + tl::partGap;
    }
    QRect quote;
    if (message.replyTo) {
        const QFont bold = timelineRowFont(tl::quoteSize, 600);
        const QFont plain = timelineRowFont(tl::quoteSize);
        const int textMax = innerMax - tl::quoteBarWidth - 2 * tl::quotePadding;
        const QRect excerpt = QFontMetrics(plain).boundingRect(
            QRect(0, 0, textMax, 10000), Qt::TextWordWrap, message.replyTo->excerpt);
        const int excerptHeight = std::min(excerpt.height(), 2 * timelineLineHeight(plain));
        const int textWidth = std::min(
            textMax, std::max(timelineTextWidth(bold, message.replyTo->author), excerpt.width()));
        quote = QRect(0, inner, textWidth + tl::quoteBarWidth + 2 * tl::quotePadding,
                      timelineLineHeight(bold) + excerptHeight + 2 * tl::quotePadding);
        natural = std::max(natural, quote.width());
        inner += quote.height() + tl::partGap;
    }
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
                QTextCharFormat format = base;
                if (piece.match) {
                    const ChatFindMatchColors match = chatFindMatchColors(m_inputs.isCurrentMatch);
                    format.setForeground(match.text);
                    format.setBackground(match.background);
                }
                append(piece.text, format);
            }
            if (span.kind == ChatContentSpan::Kind::link)
                m_text->links.append({start, int(shown.size()) - start, span.target});
        }
        QTextLayout &layout = m_text->layout;
        // QTextLayout breaks lines only at the line separator, not at a line feed.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        layout.setText(shown);
        layout.setFont(timelineRowFont(tl::textSize));
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const double lineHeight = tl::textSize * tl::textLineHeight;
        double lineTop = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(innerMax);
            line.setPosition(QPointF(0, lineTop + (lineHeight - line.height()) / 2));
            lineTop += lineHeight;
            m_text->naturalWidth = std::max(m_text->naturalWidth, line.naturalTextWidth());
        }
        layout.endLayout();
        m_text->height = std::max(lineHeight, lineTop);
        natural = std::max(natural, int(std::ceil(m_text->naturalWidth)));
    }
    const int textTop = inner;
    if (m_text)
        inner += int(std::ceil(m_text->height));
    if (m_text && hasAttachments)
        inner += tl::textAttachmentGap;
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
    const QFont stamp = timelineRowFont(tl::timestampSize);
    int stampWidth = timelineTextWidth(stamp, clockText(message.createdAt));
    if (message.error)
        stampWidth += tl::ticksSize + 3 + timelineTextWidth(stamp, statusText()) + 8;
    else if (message.statusLabel)
        stampWidth += timelineTextWidth(stamp, *message.statusLabel) + 8;
    const bool ticks =
        m_isUser && message.receipt != MessageReceipt::none && message.addressable.value_or(true);
    if (ticks)
        stampWidth += tl::ticksGap + tl::ticksSize + 4;
    const int stampHeight = std::max(timelineLineHeight(stamp), tl::ticksSize);
    stampWidth = std::min(stampWidth, innerMax);
    natural = std::max(natural, stampWidth);
    const int stampTop = inner;
    inner += stampHeight + tl::bubblePaddingY;

    const int bubbleWidth = std::min(columnWidth, natural + 2 * tl::bubblePaddingX);
    const int bubbleLeft = m_isUser ? m_width - bubbleWidth : columnLeft;
    m_bubble = QRect(bubbleLeft, y, bubbleWidth, inner);
    const int contentLeft = bubbleLeft + tl::bubblePaddingX;
    const int contentWidth = bubbleWidth - 2 * tl::bubblePaddingX;
    // A user message without attachments has its parts at the end of the bubble.
    const bool alignEnd = m_isUser && !hasAttachments;
    m_alignEnd = alignEnd;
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
        const int textWidth = int(std::ceil(m_text->naturalWidth));
        const int x = alignEnd ? contentLeft + contentWidth - textWidth : contentLeft;
        m_text->layout.setPosition(QPointF(x, y + textTop));
    }
    for (int i = 0; i < m_attachments.size(); ++i) {
        m_attachments[i] =
            QRect(contentLeft, y + m_attachments[i].top(), contentWidth, tl::attachmentHeight);
        m_parts.append(
            {QStringLiteral("chat-attachment-%1-%2").arg(message.id).arg(i), m_attachments[i]});
    }
    const int stampLeft = m_isUser ? contentLeft + contentWidth - stampWidth : contentLeft;
    m_timestamp = QRect(stampLeft, y + stampTop, stampWidth, stampHeight);
    if (ticks)
        m_ticks = QRect(m_timestamp.right() + 1 - tl::ticksSize - 4, m_timestamp.top(),
                        tl::ticksSize + 4, tl::ticksSize);
    m_parts.append({QStringLiteral("message-bubble-") + message.id, m_bubble});
    m_parts.append({QStringLiteral("chat-hover-anchor-") + message.id, m_bubble});
    y = m_bubble.bottom() + 1;
    const int chipsLeft = m_isUser ? m_width - columnWidth : columnLeft + tl::chipsIndent;
    m_chips = ReactionChipsLayout::measure(
        m_inputs.chips,
        QRect(chipsLeft, y + tl::chipsAbove, columnWidth - (m_isUser ? 0 : tl::chipsIndent), 0),
        m_isUser);
    for (const ReactionChip &chip : m_chips.chips())
        m_parts.append({chip.key, chip.rect});
    y = m_chips.isEmpty() ? y : m_chips.bounds().bottom() + 1;

    if (!m_isUser) {
        for (int i = 0; i < m_inputs.peerMessages.size(); ++i) {
            const QRect line(columnLeft, y, std::min(tl::peerFooterMaxWidth, columnWidth),
                             tl::peerFooterHeight);
            m_peerLines.append(line);
            m_exchanges.append(timelinePeerButton(line, *m_inputs.peerMessages[i], std::nullopt));
            y += line.height();
        }
        if (m_inputs.canRetry) {
            const QFont label = timelineRowFont(tl::contextLabelSize + 2, 500);
            m_retry =
                QRect(columnLeft, y + 2, timelineTextWidth(label, QStringLiteral("Try again")) + 44,
                      tl::retryHeight);
            y = m_retry.bottom() + 1;
        }
    }
    m_height = std::max(y, m_avatar.isNull() ? 0 : m_avatar.bottom() + 1);
}

QString TimelineRowLayout::statusText() const
{
    const ChatMessage &message = *m_inputs.message;
    if (message.error)
        return message.statusLabel.value_or(QStringLiteral("Run failed"));
    return message.statusLabel.value_or(QString());
}

std::optional<QRect> TimelineRowLayout::partRect(const QString &key) const
{
    for (const TimelineRowPart &part : m_parts) {
        if (part.key == key)
            return part.rect;
    }
    return std::nullopt;
}

std::optional<QString> TimelineRowLayout::linkAt(QPoint point) const
{
    if (!m_text || m_text->links.isEmpty())
        return std::nullopt;
    const QPointF local = QPointF(point) - m_text->layout.position();
    for (int i = 0; i < m_text->layout.lineCount(); ++i) {
        const QTextLine line = m_text->layout.lineAt(i);
        if (local.y() < line.y() || local.y() > line.y() + line.height())
            continue;
        if (local.x() < 0 || local.x() > line.naturalTextWidth())
            return std::nullopt;
        const int position = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        for (const Text::Link &link : m_text->links) {
            if (position >= link.start && position < link.start + link.length)
                return link.target;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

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

void TimelineRowLayout::paint(QPainter &painter, const Instant &now) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const ChatMessage &message = *m_inputs.message;
    if (m_pillKey) {
        const QFont font = timelineRowFont(tl::pillTextSize, 600);
        const QString label = chatDayLabel(message.createdAt, now);
        const int w = timelineTextWidth(font, label) + 2 * tl::pillPaddingX;
        const QRectF body(m_pill.center().x() - w / 2.0, m_pill.top(), w, m_pill.height());
        painter.setPen(QPen(tl::palette::color(tl::palette::pillBorder), 1));
        painter.setBrush(tl::palette::color(tl::palette::pillFill));
        painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), body.height() / 2,
                                body.height() / 2);
        painter.setFont(font);
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(body, Qt::AlignCenter, label);
    }
    switch (m_kind) {
    case TimelineRowKind::systemLine:
        painter.setFont(timelineRowFont(tl::systemLineSize, 400, true));
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(m_systemText, Qt::AlignHCenter | Qt::TextWordWrap, message.content);
        break;
    case TimelineRowKind::research:
    case TimelineRowKind::ownerAlert:
        break; // the card's stand-in widget draws itself
    case TimelineRowKind::peerNote:
        paintPeerLine(painter, message, m_peerLines.value(0),
                      peerRunStatusLabel(m_inputs.peerRunStatus));
        break;
    case TimelineRowKind::bubble:
        paintBubble(painter);
        m_chips.paint(painter);
        for (int i = 0; i < m_inputs.peerMessages.size() && i < m_peerLines.size(); ++i)
            paintPeerLine(painter, *m_inputs.peerMessages[i], m_peerLines[i], std::nullopt);
        break;
    }
    painter.restore();
}

void TimelineRowLayout::paintBubble(QPainter &painter) const
{
    const ChatMessage &message = *m_inputs.message;
    if (!m_isUser && m_inputs.showAuthor) {
        painter.setFont(timelineRowFont(tl::authorSize, 600));
        painter.setPen(design::color(design::Role::muted));
        const QString author = m_inputs.bot ? m_inputs.bot->name : QStringLiteral("Teammate");
        painter.drawText(
            m_author, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(painter.font()).elidedText(author, Qt::ElideRight, m_author.width()));
    }
    const std::uint32_t fill = message.error
                                   ? tl::palette::errorBubble
                                   : (m_isUser ? tl::palette::userBubble : tl::palette::botBubble);
    const QPainterPath path =
        timelineBubblePath(QRectF(m_bubble).adjusted(0.5, 0.5, -0.5, -0.5), m_isUser);
    painter.setBrush(tl::palette::color(fill));
    if (message.error)
        painter.setPen(QPen(tl::palette::color(tl::palette::errorBorder), tl::errorBorderWidth));
    else if (m_inputs.isCurrentMatch)
        painter.setPen(QPen(design::color(design::Role::accent), tl::matchBorderWidth));
    else
        painter.setPen(Qt::NoPen);
    painter.drawPath(path);

    const QColor muted = design::color(design::Role::muted);
    if (!m_contextLabel.isNull()) {
        painter.setFont(timelineRowFont(tl::contextLabelSize));
        painter.setPen(muted);
        painter.drawText(
            m_contextLabel, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(painter.font())
                .elidedText(*message.contextLabel, Qt::ElideRight, m_contextLabel.width()));
    }
    if (!m_quote.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tl::palette::color(tl::palette::quoteFill));
        painter.drawRoundedRect(m_quote, tl::quoteRadius, tl::quoteRadius);
        painter.setBrush(tl::palette::color(tl::palette::quoteBar));
        painter.drawRect(QRect(m_quote.left(), m_quote.top(), tl::quoteBarWidth, m_quote.height()));
        const QRect text = m_quote.adjusted(tl::quoteBarWidth + tl::quotePadding, tl::quotePadding,
                                            -tl::quotePadding, -tl::quotePadding);
        const QFont bold = timelineRowFont(tl::quoteSize, 600);
        painter.setFont(bold);
        painter.setPen(design::color(design::Role::text));
        const int authorHeight = timelineLineHeight(bold);
        painter.drawText(
            QRect(text.left(), text.top(), text.width(), authorHeight),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(bold).elidedText(message.replyTo->author, Qt::ElideRight, text.width()));
        painter.setFont(timelineRowFont(tl::quoteSize));
        painter.setPen(muted);
        painter.drawText(text.adjusted(0, authorHeight, 0, 0), Qt::AlignLeft | Qt::TextWordWrap,
                         message.replyTo->excerpt);
    }
    if (m_text) {
        painter.setPen(m_text->color);
        m_text->layout.draw(&painter, QPointF(0, 0));
    }
    for (int i = 0; i < m_attachments.size(); ++i) {
        const QRect row = m_attachments[i];
        const ChatAttachmentRef &attachment = message.attachments[i];
        if (i > 0) {
            painter.setPen(QPen(design::color(design::Role::outline), 1));
            painter.drawLine(row.left(), row.top() - 1, row.right(), row.top() - 1);
        }
        const QIcon icon =
            timelineIcon(chatAttachmentIcon(attachment.filename), muted, tl::attachmentIconSize);
        icon.paint(&painter, QRect(row.left(), row.center().y() - tl::attachmentIconSize / 2,
                                   tl::attachmentIconSize, tl::attachmentIconSize));
        const QFont openFont = timelineRowFont(tl::attachmentDetailSize, 600);
        const int openWidth = timelineTextWidth(openFont, QStringLiteral("Open")) + 20;
        const int textLeft = row.left() + tl::attachmentIconSize + 8;
        const int textWidth = std::max(10, row.right() - openWidth - textLeft - 4);
        const QFont nameFont = timelineRowFont(tl::attachmentNameSize, 500);
        painter.setFont(nameFont);
        painter.setPen(design::color(design::Role::text));
        const int nameHeight = timelineLineHeight(nameFont);
        drawChatFindLine(painter, QRect(textLeft, row.top() + 6, textWidth, nameHeight), nameFont,
                         attachment.filename, m_inputs.searchQuery, m_inputs.isCurrentMatch);
        painter.setFont(timelineRowFont(tl::attachmentDetailSize));
        painter.setPen(muted);
        painter.drawText(QRect(textLeft, row.top() + 6 + nameHeight, textWidth, nameHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         chatAttachmentType(attachment.filename) + QStringLiteral("  ·  ") +
                             formatAttachmentSize(attachment.sizeBytes));
        painter.setFont(openFont);
        painter.setPen(design::color(design::Role::accent));
        const QRect open(row.right() - openWidth, row.top(), openWidth, row.height());
        painter.drawText(open.adjusted(0, 0, -18, 0), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("Open"));
        timelineIcon(u"open_in_new", design::color(design::Role::accent), 14)
            .paint(&painter, QRect(open.right() - 14, open.center().y() - 7, 14, 14));
    }

    // The timestamp row; the ticks are a widget of their own over it.
    const QFont stamp = timelineRowFont(tl::timestampSize);
    painter.setFont(stamp);
    int x = m_timestamp.left();
    const int clockWidth = timelineTextWidth(stamp, clockText(message.createdAt));
    const int ticksWidth = m_ticks.isNull() ? 0 : tl::ticksGap + m_ticks.width();
    const int statusWidth = std::max(0, m_timestamp.width() - clockWidth - ticksWidth - 6);
    if (message.error) {
        const QColor statusColor = tl::palette::color(tl::palette::errorStatus);
        timelineIcon(u"error_outline", statusColor, tl::ticksSize)
            .paint(&painter, QRect(x, m_timestamp.center().y() - tl::ticksSize / 2, tl::ticksSize,
                                   tl::ticksSize));
        x += tl::ticksSize + 3;
        painter.setPen(statusColor);
        const int w = std::max(0, statusWidth - tl::ticksSize - 3);
        painter.drawText(QRect(x, m_timestamp.top(), w, m_timestamp.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(stamp).elidedText(statusText(), Qt::ElideRight, w));
        x += w + 6;
    } else if (message.statusLabel) {
        painter.setPen(muted);
        painter.drawText(
            QRect(x, m_timestamp.top(), statusWidth, m_timestamp.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(stamp).elidedText(*message.statusLabel, Qt::ElideRight, statusWidth));
        x += statusWidth + 6;
    }
    painter.setPen(m_isUser ? tl::palette::color(tl::palette::userTimestamp) : muted);
    painter.drawText(QRect(x, m_timestamp.top(), clockWidth, m_timestamp.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, clockText(message.createdAt));
}

void TimelineRowLayout::paintPeerLine(QPainter &painter, const ChatMessage &peer, QRect line,
                                      const std::optional<QString> &status) const
{
    const QColor muted = design::color(design::Role::muted);
    const QFont font = timelineRowFont(tl::peerFooterSize);
    timelineIcon(u"sync_alt", muted, 14)
        .paint(&painter, QRect(line.left(), line.center().y() - 7, 14, 14));
    const int buttonLeft = m_exchanges.value(int(m_peerLines.indexOf(line)), line).left();
    const QString text = timelinePeerLineText(peer, status);
    painter.setFont(font);
    painter.setPen(muted);
    const QRect textRect(line.left() + 18, line.top(), std::max(0, buttonLeft - line.left() - 20),
                         line.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(text, Qt::ElideMiddle, textRect.width()));
}

} // namespace orvo
