/*
 * Draws a bot's avatar as a coloured circle with an initial, and shows its presence as a coloured
 * line of text. The avatar is updated by setBot; the presence line refreshes itself when its
 * snapshot changes or the bot id does.
 */
#include "ui/home/frame/frame_bot_avatar.h"

#include "core/text.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/frame_paint.h"
#include "ui/widgets/bot_presence.h"

#include <QPainter>

namespace orvo {
FrameBotAvatar::FrameBotAvatar(const Bot &bot, int size, QWidget *parent)
    : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setBot(bot);
}

void FrameBotAvatar::setBot(const Bot &bot)
{
    // fromRgba keeps the alpha held in the value, which the plain QColor constructor for a QRgb
    // drops.
    m_color = QColor::fromRgba(bot.colorValue);
    m_initial = frame_paint::initialOf(text::trimmed(bot.name));
    setAccessibleName(bot.name);
    update();
}

void FrameBotAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(rect());
    QFont font = design::font(design::TextRole::titleSmall);
    // Scales with the circle: a 38-pixel avatar gets a 19-pixel initial.
    font.setPixelSize(m_size / 2);
    painter.setFont(font);
    painter.setPen(design::color(design::Role::onAccent));
    painter.drawText(rect(), Qt::AlignCenter, m_initial);
}

FramePresenceLine::FramePresenceLine(BotPresenceSnapshot *snapshot, QString botId, QWidget *parent)
    : QLabel(parent), m_snapshot(snapshot), m_botId(std::move(botId))
{
    setObjectName(QStringLiteral("workspace-topbar-presence"));
    setTextFormat(Qt::PlainText);
    design::applyTextStyle(this, design::TextRole::topBarSubtitle);
    if (m_snapshot)
        connect(m_snapshot, &BotPresenceSnapshot::changed, this, &FramePresenceLine::refresh);
    refresh();
}

void FramePresenceLine::setBotId(const QString &botId)
{
    if (botId == m_botId)
        return;
    m_botId = botId;
    refresh();
}

// A null snapshot reads as unknown presence. The snapshot is held by plain pointer, so it has to
// outlive later calls.
void FramePresenceLine::refresh()
{
    const BotPresence presence =
        m_snapshot ? m_snapshot->presenceFor(m_botId) : BotPresence(BotPresenceState::unknown);
    setText(presence.label());
    frame_paint::setForeground(this, QColor::fromRgba(presence.colorValue()));
}

} // namespace orvo
