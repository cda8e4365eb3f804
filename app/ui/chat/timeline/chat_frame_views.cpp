/*
 * Builds the widgets that surround a chat's messages: a header with avatar, title and presence, a
 * greeting that invites a first message, and a row with three moving dots for a bot that is
 * typing. The header and the greeting take their data through setInputs and renew child widgets
 * from what they stored, while the typing row takes a bot through setBot. They share one avatar
 * helper, which falls back to a drawn placeholder when there is no bot. The typing row runs its
 * animation according to visibility and the reduced-motion setting, and its bubble reads the
 * current value when it paints.
 */
#include "ui/chat/timeline/chat_frame_views.h"

#include "ui/chat/timeline/timeline_metrics.h"
#include "ui/chat/timeline/timeline_row_painter.h"
#include "ui/design/icons.h"
#include "ui/design/motion_settings.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/workspace_top_bar.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/bot_presence_views.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace orvo {

namespace tl = chat::timeline;

namespace {

// The dark circle with a grey chat-bubble outline of an avatar without a bot.
class FrameEmptyAvatar : public QWidget {
public:
    FrameEmptyAvatar(int size, QStringView icon, QWidget *parent)
        : QWidget(parent), m_icon(icon.toString())
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tl::palette::color(tl::palette::botBubble));
        painter.drawEllipse(rect());
        const int icon = int(std::lround(width() * tl::emptyAvatarIconShare));
        design::icon(m_icon, design::color(design::Role::muted), icon)
            .paint(&painter, QRect((width() - icon) / 2, (height() - icon) / 2, icon, icon));
    }

private:
    QString m_icon;
};

// Gives a child of parent fixed to size by size, with or without a bot, so callers only have to
// place it. A null bot is allowed and yields the placeholder.
QWidget *frameBotAvatar(const BotPtr &bot, int size, bool animate, QWidget *parent)
{
    if (!bot)
        return new FrameEmptyAvatar(size, u"chat_bubble_outline", parent);
    auto *avatar = new BotAvatar(parent);
    avatar->setInputs({*bot, size, false, animate});
    avatar->setFixedSize(size, size);
    return avatar;
}

} // namespace

// --- HeaderAvatar ---------------------------------------------------------------------------------

HeaderAvatar::HeaderAvatar(QList<BotPtr> bots, std::optional<int> size, bool animate,
                           QWidget *parent)
    : QWidget(parent), m_bots(std::move(bots)),
      m_size(size.value_or(m_bots.size() == 1 ? tl::headerAvatarOne : tl::headerAvatarMany))
{
    // m_size was worked out from m_bots because the bots parameter had already been moved from, so
    // m_bots must be declared before m_size in the class. Without a given size, exactly one bot
    // selects headerAvatarOne; none or several select headerAvatarMany.
    setFixedSize(m_size, m_size);
    if (m_bots.isEmpty()) {
        new FrameEmptyAvatar(m_size, u"chat_bubble_outline", this);
    } else if (m_bots.size() == 1) {
        frameBotAvatar(m_bots.first(), m_size, animate, this)->move(0, 0);
    } else if (m_bots.size() >= 2) {
        // Only the first two bots are drawn, however many the list holds. Both are lowered by the
        // same amount, and the second starts at m_size - small so that its right edge meets the
        // widget's.
        const int small = int(std::lround(m_size * tl::headerPairShare));
        const int drop = int(std::lround(m_size * tl::headerPairDrop));
        // The second is created last, so it is drawn over the first.
        frameBotAvatar(m_bots[0], small, animate, this)->move(0, drop);
        frameBotAvatar(m_bots[1], small, animate, this)->move(m_size - small, drop);
    }
}

// --- ChatHeader -----------------------------------------------------------------------------------

ChatHeader::ChatHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-main-header"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_bar = new WorkspaceTopBar(this);
    column->addWidget(m_bar);
    m_actions = new WorkspaceTopBarActions;
    m_bar->setActions(m_actions);
}

QString ChatHeader::titleFor(const QList<BotPtr> &bots)
{
    // Each entry is dereferenced for its name, so the list must not hold a null bot, even though
    // the avatar helper accepts one.
    QStringList names;
    for (const BotPtr &bot : bots)
        names.append(bot->name);
    return names.join(QStringLiteral(", "));
}

QString ChatHeader::subtitleFor(const QList<BotPtr> &bots)
{
    return QString::number(bots.size()) + QStringLiteral(" teammates · send to one at a time");
}

void ChatHeader::setInputs(ChatHeaderInputs inputs)
{
    // Both comparisons have to run before the move replaces m_inputs. The recipient counts as
    // unchanged only while the bar is visible, so a call made before it is shown still sets the
    // presence label.
    const bool sameBots = inputs.bots == m_inputs.bots;
    const bool sameRecipient = inputs.recipient == m_inputs.recipient && m_bar->isVisible();
    m_inputs = std::move(inputs);
    m_bar->setInputs({titleFor(m_inputs.bots), subtitleFor(m_inputs.bots)});
    // An empty list on the first call equals the initial inputs, so the child lookup catches the
    // case where no avatar has been made yet. With unchanged bots the existing avatar stays, and
    // so does its running animation.
    if (!sameBots || !findChild<HeaderAvatar *>())
        m_bar->setLeading(new HeaderAvatar(m_inputs.bots, std::nullopt, true, m_bar));
    if (!sameRecipient) {
        if (m_inputs.recipient) {
            auto *presence = new BotPresenceLabel(m_bar);
            presence->setObjectName(QStringLiteral("chat-header-presence"));
            presence->setInputs({m_inputs.recipient->id, m_inputs.recipient->name});
            m_bar->setPresenceLabel(presence);
        } else {
            m_bar->setPresenceLabel(nullptr);
        }
    }
    // The lambdas capture copies of the handlers instead of this, so they do not depend on
    // m_inputs later. With an empty handler the action does nothing.
    const auto computer = m_inputs.onComputer;
    const auto details = m_inputs.onDetails;
    m_actions->setInputs({m_inputs.computer,
                          [computer] {
                              if (computer)
                                  computer();
                          },
                          [details] {
                              if (details)
                                  details();
                          },
                          QStringLiteral("Chat details"),
                          {},
                          QStringLiteral("Start voice call")});
}

// --- ChatWelcome ----------------------------------------------------------------------------------

ChatWelcome::ChatWelcome(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-welcome"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Neither the viewport nor the content fills its background, so whatever lies behind the
    // greeting shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("chat-welcome-title"));
    // Plain text makes any markup in a bot's name appear as typed; the note does the same for the
    // description.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_note = new QLabel(content);
    m_note->setObjectName(QStringLiteral("chat-welcome-note"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    m_note->setMaximumWidth(tl::welcomeNoteMaxWidth);
    design::TextStyle note;
    note.size = tl::welcomeNoteSize;
    note.lineHeight = tl::textLineHeight;
    m_note->setFont(design::font(note));
    QPalette notePalette = m_note->palette();
    notePalette.setColor(QPalette::WindowText, design::color(design::Role::muted));
    m_note->setPalette(notePalette);
    // The scroll area takes ownership of content here, after the layout has been installed on it.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    rebuild();
}

void ChatWelcome::setInputs(ChatWelcomeInputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

void ChatWelcome::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the height crosses the limit. As rebuild() updates m_compact itself,
    // further resizes on the same side cost nothing.
    if ((height() < tl::welcomeCompactBelow) != m_compact)
        rebuild();
}

void ChatWelcome::rebuild()
{
    m_compact = height() < tl::welcomeCompactBelow;
    const int inset = m_compact ? tl::welcomeInsetCompact : tl::welcomeInset;
    m_column->setContentsMargins(inset, inset, inset, inset);
    // Deleting a layout item does not delete its widget, so the title and note labels survive and
    // are added again below. The avatar is the one widget made anew, hence its separate delete.
    while (QLayoutItem *item = m_column->takeAt(0))
        delete item;
    delete m_avatar;
    const int size = m_compact ? tl::welcomeAvatarCompact : tl::welcomeAvatar;
    QWidget *content = m_title->parentWidget();
    // A holder keeps the key: the bot avatar names itself after its motion.
    m_avatar = new QWidget(content);
    m_avatar->setObjectName(QStringLiteral("chat-welcome-avatar"));
    m_avatar->setFixedSize(size, size);
    if (m_inputs.isGroup)
        new HeaderAvatar(m_inputs.bots, size, false, m_avatar);
    else
        frameBotAvatar(m_inputs.recipient, size, false, m_avatar);
    m_column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_column->addSpacing(m_compact ? tl::welcomeAvatarGapCompact : tl::welcomeAvatarGap);

    design::TextStyle title;
    title.size = m_compact ? tl::welcomeTitleSizeCompact : tl::welcomeTitleSize;
    title.weight = 600;
    m_title->setFont(design::font(title));
    if (m_inputs.isGroup)
        m_title->setText(QStringLiteral("Start the conversation"));
    else if (m_inputs.recipient)
        m_title->setText(QStringLiteral("Say hello to ") + m_inputs.recipient->name);
    else
        m_title->setText(QStringLiteral("Start a chat"));
    m_column->addWidget(m_title);

    if (m_inputs.isGroup)
        m_note->setText(QString::number(m_inputs.bots.size()) +
                        QStringLiteral(" teammates in this chat. Choose one recipient below for "
                                       "each message."));
    else if (m_inputs.recipient)
        m_note->setText(m_inputs.recipient->description);
    else
        m_note->setText(QStringLiteral("Choose a teammate to begin."));
    // In compact form the note is hidden and also left out of the layout, but it remains a child
    // of content and returns when the height grows again.
    m_note->setVisible(!m_compact);
    if (!m_compact) {
        m_column->addSpacing(tl::welcomeNoteGap);
        m_column->addWidget(m_note, 0, Qt::AlignHCenter);
    }
}

// --- ThinkingRow ----------------------------------------------------------------------------------

ThinkingDot thinkingDot(int index, double value)
{
    // Each dot lags the one before it by a third of the cycle. fmod keeps the sign of its first
    // argument, so a negative result is lifted into 0 to 1: index 1 at value 0 gives -0.333, then
    // 0.667.
    double phase = std::fmod(value - index / 3.0, 1.0);
    if (phase < 0)
        phase += 1;
    // The weight is 1 at phase 0 and 0 at phase 0.5. Phase 0 gives shift -1.0 (raised) and opacity
    // 0.85; phase 0.5 gives 1.2 (lowered) and 0.35; phase 0.667 has weight 0.25 and gives 0.65 and
    // 0.475. Values 0 and 1 yield the same picture, so the loop has no jump.
    const double weight = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * phase);
    return {1.2 - 2.2 * weight, 0.35 + 0.5 * weight};
}

namespace {

class ThinkingBubble : public QWidget {
public:
    ThinkingBubble(const ThinkingRow *row, QWidget *parent) : QWidget(parent), m_row(row)
    {
        setObjectName(QStringLiteral("chat-typing-indicator"));
        setFixedSize(tl::thinkingBubbleWidth, tl::thinkingBubbleHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tl::palette::color(tl::palette::botBubble));
        painter.drawPath(timelineBubblePath(QRectF(rect()), false));
        // Three dots and the two gaps between them are centred as one group; dot.shift then moves
        // each dot vertically around the middle line.
        const double total = 3 * tl::dotDiameter + 2 * tl::dotGap;
        const double left = (width() - total) / 2;
        for (int i = 0; i < 3; ++i) {
            const ThinkingDot dot = thinkingDot(i, m_row->value());
            QColor color = design::color(design::Role::muted);
            color.setAlphaF(dot.opacity);
            painter.setBrush(color);
            painter.drawEllipse(QRectF(left + i * (tl::dotDiameter + tl::dotGap),
                                       (height() - tl::dotDiameter) / 2.0 + dot.shift,
                                       tl::dotDiameter, tl::dotDiameter));
        }
    }

private:
    // The row is also the bubble's parent and deletes it, so this pointer needs no ownership.
    const ThinkingRow *m_row;
};

} // namespace

ThinkingRow::ThinkingRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-thinking-row"));
    // The bubble must exist before setBot(), which writes its accessible name.
    m_bubble = new ThinkingBubble(this, this);
    m_bubble->move(tl::avatarSize + tl::avatarGap, 0);
    connect(&design::MotionSettings::instance(), &design::MotionSettings::changed, this,
            &ThinkingRow::syncMotion);
    setBot(nullptr);
}

QSize ThinkingRow::sizeHint() const
{
    return {tl::avatarSize + tl::avatarGap + tl::thinkingBubbleWidth,
            tl::thinkingBubbleHeight + tl::thinkingBelow};
}

void ThinkingRow::setBot(BotPtr bot)
{
    // Compared before the move below. A missing avatar also counts as a change, which is how the
    // constructor's setBot(nullptr) gets its placeholder although m_bot is already null.
    const bool changed = !m_avatar || bot != m_bot;
    m_bot = std::move(bot);
    const QString label =
        (m_bot ? m_bot->name : QStringLiteral("Teammate")) + QStringLiteral(" is typing");
    m_bubble->setAccessibleName(label);
    m_bubble->setToolTip(QString());
    if (changed) {
        delete m_avatar;
        m_avatar = frameBotAvatar(m_bot, tl::avatarSize, false, this);
        if (!m_bot)
            m_avatar->setObjectName(QStringLiteral("chat-thinking-robot"));
        // Centred on the bubble's height, not the row's, because sizeHint() adds spare room below
        // the bubble.
        m_avatar->move(0, (tl::thinkingBubbleHeight - tl::avatarSize) / 2);
        // No layout manages this avatar, and a child created under a parent that is already
        // visible stays hidden until shown.
        m_avatar->show();
    }
}

bool ThinkingRow::isAnimating() const
{
    return m_animation != nullptr;
}

void ThinkingRow::syncMotion()
{
    // The single place that decides whether the dots move. It can be called repeatedly: nothing
    // happens when the animation already matches the wanted state.
    const bool allowed = isVisible() && !design::MotionSettings::instance().reducedMotion();
    if (allowed && !m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->setDuration(tl::thinkingCycleMillis);
        // Loops until the animation is deleted.
        m_animation->setLoopCount(-1);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_value = v.toDouble();
            m_bubble->update();
        });
        m_animation->start();
    } else if (!allowed && m_animation) {
        delete m_animation;
        m_animation = nullptr;
        // Value 0 gives the still picture: the first dot raised and the other two level with each
        // other. The update is needed because no further valueChanged will trigger a repaint.
        m_value = 0;
        m_bubble->update();
    }
}

void ThinkingRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt updates the visible state before it delivers show and hide events, so isVisible() in
    // syncMotion() already has the new answer. A hidden row therefore keeps no timer running.
    syncMotion();
}

void ThinkingRow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncMotion();
}

} // namespace orvo
