/*
 * Implements two sidebar rows, one for a conversation and one for a bot, that paint their
 * background and text themselves and leave the avatars and the options button to child widgets.
 * setInputs stores the inputs, refreshes the avatar and requests a repaint, which lays out the
 * lines for the current width. In a conversation row, hover and the button's focus together decide
 * whether the options button shows. setInputs needs a non-null conversation or bot, as it
 * dereferences it.
 */
#include "ui/home/sidebar/conversation_row.h"

#include "models/chat/chat_days.h"
#include "models/chat/conversation_row_text.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/home/sidebar/conversation_avatar.h"
#include "ui/home/sidebar/sidebar_metrics.h"
#include "ui/home/sidebar/sidebar_popup_item.h"
#include "ui/home/sidebar/sidebar_rules.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/bot_presence_views.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace orvo {
namespace {

namespace sbm = design::metrics::sidebar;

void rowPaintBackground(QPainter &painter, const QRect &area, bool selected)
{
    if (!selected)
        return;
    QPainterPath path;
    path.addRoundedRect(QRectF(area), sbm::rowRadius, sbm::rowRadius);
    painter.fillPath(path, design::color(design::Role::navigationIndicator));
}

// Text wider than the area ends in an ellipsis, and a style without a colour of its own is drawn
// in the text role.
void rowPaintLine(QPainter &painter, const QRect &area, const QString &text,
                  const design::TextStyle &style, Qt::Alignment align = Qt::AlignLeft)
{
    const QFont font = design::font(style);
    painter.setFont(font);
    painter.setPen(design::color(style.color.value_or(design::Role::text)));
    painter.drawText(area, align | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(text, Qt::ElideRight, area.width()));
}

int rowLineHeight(const design::TextStyle &style)
{
    return QFontMetrics(design::font(style)).height();
}

// Matches the fill of rowPaintBackground, so that the ring around the presence dot merges with a
// selected row.
QColor botRowRingColor(bool selected)
{
    return design::color(selected ? design::Role::navigationIndicator : design::Role::surface);
}

} // namespace

// --- ConversationOptionsButton -----------------------------------------------------------------

ConversationOptionsButton::ConversationOptionsButton(QWidget *parent)
    : QAbstractButton(parent), m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("conversation-options"));
    setToolTip(QStringLiteral("Conversation options"));
    setAccessibleName(QStringLiteral("Conversation options"));
    // Focusable by pointer, skipped by keyboard traversal.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sbm::optionsButton, sbm::optionsButton);
    m_fade->setDuration(sbm::optionsFadeMillis);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
}

// Visibility and hover are separate: `shown` sets where the fade is heading, while `hovered` just
// picks the icon's colour. Repeated calls with the same target leave a running fade alone.
void ConversationOptionsButton::setShown(bool shown, bool hovered)
{
    m_hovered = hovered;
    const double target = shown ? 1.0 : 0.0;
    if (target != m_target) {
        m_target = target;
        m_fade->stop();
        // Starting from the present opacity avoids a jump when the fade turns round: hidden again
        // at 0.6, it runs from 0.6 down to 0.
        m_fade->setStartValue(m_opacity);
        m_fade->setEndValue(target);
        m_fade->start();
    }
    // Needed even without a new fade, since the hover colour may have changed.
    update();
}

QSize ConversationOptionsButton::sizeHint() const
{
    return QSize(sbm::optionsButton, sbm::optionsButton);
}

void ConversationOptionsButton::paintEvent(QPaintEvent *)
{
    // At zero opacity the button is unpainted but still in place, so it keeps taking clicks and
    // focus.
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    // Focus outranks hover, so a focused button stays in the accent colour under the pointer.
    const design::Role role = hasFocus()  ? design::Role::accent
                              : m_hovered ? design::Role::text
                                          : design::Role::muted;
    painter.setFont(design::iconFont(sbm::optionsIcon));
    painter.setPen(design::color(role));
    painter.drawText(rect(), Qt::AlignCenter, design::iconGlyph(u"expand_more"));
}

void ConversationOptionsButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // The row listens to this to keep the button visible while it has focus, even after the
    // pointer has left.
    emit focusChanged(true);
}

void ConversationOptionsButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    emit focusChanged(false);
}

// --- ConversationRow ---------------------------------------------------------------------------

ConversationRow::ConversationRow(QWidget *parent)
    : QWidget(parent), m_avatar(new ConversationAvatar(this)),
      m_options(new ConversationOptionsButton(this))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(sbm::rowHeight);
    // The menu opens with its corner at the bottom left of the button.
    connect(m_options, &QAbstractButton::clicked, this,
            [this] { showMenu(m_options->mapToGlobal(QPoint(0, m_options->height()))); });
    connect(m_options, &ConversationOptionsButton::focusChanged, this, [this](bool focused) {
        if (focused == m_optionsFocused)
            return;
        m_optionsFocused = focused;
        m_options->setShown(m_hovered || m_optionsFocused, m_hovered);
    });
}

ConversationRow::~ConversationRow() = default;

// Runs in two stages, so that frequent calls with unchanged data stay cheap: first the inputs and
// the day are compared, then the time label. The title, preview and avatar are refreshed when one
// of these differs.
void ConversationRow::setInputs(ConversationRowInputs inputs)
{
    // Has to be compared before the move below replaces the old inputs. The callbacks are left
    // out, as they do not affect the picture.
    const bool visualsSame = m_inputs.conversation == inputs.conversation &&
                             m_inputs.bots == inputs.bots && m_inputs.selected == inputs.selected &&
                             m_inputs.muted == inputs.muted && m_inputs.unread == inputs.unread;
    // The label follows the conversation and the local day of `now` only.
    const bool sameDay = m_inputs.conversation && isSameLocalDay(m_inputs.now, inputs.now);
    // Stored even when the row looks the same, so that clicks and the menu use the latest
    // callbacks and the next call compares against the latest day.
    m_inputs = std::move(inputs);
    if (visualsSame && sameDay)
        return;
    const QString time = conversationRowTimeLabel(*m_inputs.conversation, m_inputs.now);
    // A new day can still give the same label, and then the cached texts remain right.
    if (visualsSame && time == m_timeLabel)
        return;
    m_title = conversationRowTitle(*m_inputs.conversation, m_inputs.bots);
    m_preview = conversationRowPreview(*m_inputs.conversation, m_inputs.bots);
    m_timeLabel = time;
    setAccessibleName(m_title);
    // Selection is passed twice: the first flag animates the avatar, the second picks its ring
    // colour.
    m_avatar->setInputs({conversationBots(*m_inputs.conversation, m_inputs.bots), m_inputs.selected,
                         m_inputs.selected});
    // The avatar's fixed size may just have changed with its number of bots, so it must be centred
    // again.
    placeChildren();
    update();
}

// Copies the three callbacks instead of capturing the row, so the result stays usable after the
// row is deleted or given other inputs. An unknown value or an empty callback does nothing.
std::function<void(const QString &)> ConversationRow::captureMenuAction() const
{
    return [mute = m_inputs.onToggleMute, read = m_inputs.onMarkRead,
            remove = m_inputs.onDelete](const QString &value) {
        if (value == QLatin1String("mute") && mute)
            mute();
        else if (value == QLatin1String("read") && read)
            read();
        else if (value == QLatin1String("delete") && remove)
            remove();
    };
}

void ConversationRow::showMenu(const QPoint &globalPos)
{
    QWidget *overlay = window();
    // Without a conversation there are no entries to build, and a window of empty size gives the
    // menu nothing to open over.
    if (!overlay || overlay->size().isEmpty() || !m_inputs.conversation)
        return;
    const std::function<void(const QString &)> action = captureMenuAction();
    // The menu belongs to the window, so that a choice still runs once the row is gone.
    auto *menu = new QMenu(overlay);
    menu->setObjectName(QStringLiteral("conversation-menu-") + m_inputs.conversation->id);
    // A missing onMarkRead is reported to conversationMenu here, which is why the loop below
    // disables just the mute and delete entries.
    const QList<sidebar::RowMenuEntry> entries = sidebar::conversationMenu(
        *m_inputs.conversation, m_inputs.muted, bool(m_inputs.onMarkRead));
    for (const sidebar::RowMenuEntry &entry : entries) {
        if (entry.divider()) {
            menu->addSeparator();
            continue;
        }
        QAction *line =
            SidebarPopupItem::addTo(menu, {entry.icon, entry.text, entry.destructive}, entry.value);
        // Without its operation an entry stays in its place but cannot be chosen.
        line->setEnabled(entry.value == QLatin1String("mute")     ? bool(m_inputs.onToggleMute)
                         : entry.value == QLatin1String("delete") ? bool(m_inputs.onDelete)
                                                                  : true);
    }
    // The menu is the connection's context, not the row, so deleting the row does not cut the
    // connection.
    connect(menu, &QMenu::triggered, menu,
            [action](QAction *chosen) { action(chosen->data().toString()); });
    // The deletion is deferred because a menu can hide before it reports the chosen action;
    // deleting it at once would lose the choice.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    m_menu = menu;
    // popup returns immediately, so the menu outlives this call and has to delete itself.
    menu->popup(globalPos);
}

QSize ConversationRow::sizeHint() const
{
    return QSize(sbm::popupMinWidth, sbm::rowHeight);
}

void ConversationRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void ConversationRow::placeChildren()
{
    m_avatar->move(sbm::rowPadding, (height() - m_avatar->height()) / 2);
    const int right = width() - sbm::rowPadding;
    const int timeBottom = sbm::rowPadding + rowLineHeight(sbm::rowTime);
    // Sits directly under the time label, but is lifted if it would pass the row's bottom edge.
    // Say the label ends at 28 and the button is 30 high: a row of 64 gives min(28, 34) = 28, a
    // row of 50 gives min(28, 20) = 20.
    m_options->move(right - m_options->width(),
                    std::min(timeBottom, height() - m_options->height()));
}

void ConversationRow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    rowPaintBackground(painter, rect(), m_inputs.selected);
    // A moving avatar repaints its square of the row some sixty times a second; the row's text
    // lies beside it, and laying it out for a paint that cannot reach it is work for nothing.
    const int left = sbm::rowPadding + m_avatar->width() + sbm::rowGap;
    if (event->rect().right() < left)
        return;

    const int right = width() - sbm::rowPadding;
    const int trailingLeft = right - sbm::rowTrailingWidth;
    const QRect timeRect(trailingLeft, sbm::rowPadding, sbm::rowTrailingWidth,
                         rowLineHeight(sbm::rowTime));
    // A copy, so that the accent colour of a selected row does not change the shared style.
    design::TextStyle time = sbm::rowTime;
    if (m_inputs.selected)
        time.color = design::Role::accent;
    rowPaintLine(painter, timeRect, m_timeLabel, time, Qt::AlignRight);

    // The space between the avatar and the time column, less half a gap. Say the row is 288 wide,
    // with padding 8, a 40 wide avatar, gap 12 and a 60 wide time column: left is 60, trailingLeft
    // is 220 and the column is 220 - 6 - 60 = 154. A very narrow row gives 0 instead of a negative
    // width.
    const int columnWidth = std::max(0, trailingLeft - sbm::rowGap / 2 - left);
    const design::TextStyle &titleStyle = m_inputs.selected ? sbm::rowTitleSelected : sbm::rowTitle;
    const int titleHeight = rowLineHeight(titleStyle);
    const int previewHeight = rowLineHeight(sbm::rowPreview);
    const int top = (height() - titleHeight - sbm::rowLineGap - previewHeight) / 2;

    // The badges follow the title, which gives up its width first.
    const QString count = QString::number(m_inputs.unread);
    const QFontMetrics pillMetrics(design::font(sbm::pillText));
    // At least as wide as it is high, so a short count gets a circle. With height 16 and padding
    // 4, a 7 wide digit gives max(16, 15) = 16, and a 21 wide number gives 29.
    const int pillWidth =
        std::max(sbm::pillHeight, pillMetrics.horizontalAdvance(count) + 2 * sbm::pillPadding);
    int badges = 0;
    if (m_inputs.muted)
        badges += sbm::badgeGap + sbm::muteIcon;
    if (m_inputs.unread > 0)
        badges += sbm::badgeGap + pillWidth;
    // Rounded up, so that a title that fits is never cut by the fraction of a pixel.
    const QFontMetricsF titleMetrics(design::font(titleStyle));
    // The badges' width is reserved first. In a column of 154 with 38 for badges, the title gets
    // at most 116: one measuring 100.2 takes 101 + 1 = 102 and the badges follow it closely, while
    // one measuring 140 is cut to 116.
    const int titleWidth = std::min(int(std::ceil(titleMetrics.horizontalAdvance(m_title))) + 1,
                                    std::max(0, columnWidth - badges));
    rowPaintLine(painter, QRect(left, top, titleWidth, titleHeight), m_title, titleStyle);
    // From here x moves past each badge drawn, by the same gaps and widths that were added to
    // `badges`; the two sums must stay in step, or the pill would run into the time column.
    int x = left + titleWidth;
    if (m_inputs.muted) {
        x += sbm::badgeGap;
        painter.setFont(design::iconFont(sbm::muteIcon));
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(QRect(x, top, sbm::muteIcon, titleHeight), Qt::AlignCenter,
                         design::iconGlyph(u"notifications_off"));
        x += sbm::muteIcon;
    }
    if (m_inputs.unread > 0) {
        x += sbm::badgeGap;
        const QRectF pill(x, top + (titleHeight - sbm::pillHeight) / 2.0, pillWidth,
                          sbm::pillHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(design::color(design::Role::accent));
        painter.drawRoundedRect(pill, sbm::pillHeight / 2.0, sbm::pillHeight / 2.0);
        painter.setFont(design::font(sbm::pillText));
        painter.setPen(design::color(design::Role::onAccent));
        painter.drawText(pill, Qt::AlignCenter, count);
    }
    // The preview may use the whole column, since the badges stand on the title's line.
    rowPaintLine(painter,
                 QRect(left, top + titleHeight + sbm::rowLineGap, columnWidth, previewHeight),
                 m_preview, sbm::rowPreview);
}

void ConversationRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must fall inside the row, so dragging off it before letting go cancels the
    // selection. Left clicks on the options button are taken by the button and do not select the
    // row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_inputs.onSelect)
        m_inputs.onSelect();
}

void ConversationRow::contextMenuEvent(QContextMenuEvent *event)
{
    // Opens at the pointer, unlike the options button, which opens the same menu below itself.
    showMenu(event->globalPos());
}

void ConversationRow::enterEvent(QEnterEvent *)
{
    setHovered(true);
}

void ConversationRow::leaveEvent(QEvent *)
{
    // Moving onto the options button does not lead here: it is a child of the row, and Qt sends
    // the parent no leave event for that.
    setHovered(false);
}

void ConversationRow::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    // A button that still has focus stays visible when the hover ends, and just loses its hover
    // colour.
    m_options->setShown(m_hovered || m_optionsFocused, m_hovered);
}

// --- BotSidebarRow -----------------------------------------------------------------------------

BotSidebarRow::BotSidebarRow(QWidget *parent)
    : QWidget(parent), m_avatar(new BotAvatar), m_presence(new BotPresenceAvatar(m_avatar, this))
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(sbm::botRowHeight);
}

void BotSidebarRow::setInputs(BotSidebarRowInputs inputs)
{
    // The last condition makes a row that has no bot yet count as changed, so the first call fills
    // it in.
    const bool same =
        m_inputs.bot == inputs.bot && m_inputs.selected == inputs.selected && m_inputs.bot;
    // Stored before the early return, so that an unchanged row still gets the latest onTap.
    m_inputs = std::move(inputs);
    if (same)
        return;
    const Bot &bot = *m_inputs.bot;
    setAccessibleName(bot.name);
    m_avatar->setInputs({bot, sbm::botRowAvatar, false, m_inputs.selected});
    m_presence->setInputs({bot.id, bot.name, botRowRingColor(m_inputs.selected)});
    // Placed here as well as in resizeEvent, because new inputs can arrive without a resize.
    m_presence->move(sbm::rowPadding, (height() - m_presence->height()) / 2);
    update();
}

QSize BotSidebarRow::sizeHint() const
{
    return QSize(sbm::popupMinWidth, sbm::botRowHeight);
}

void BotSidebarRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_presence->move(sbm::rowPadding, (height() - m_presence->height()) / 2);
}

void BotSidebarRow::paintEvent(QPaintEvent *)
{
    // Until the first setInputs there is no bot to read a name or description from.
    if (!m_inputs.bot)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    rowPaintBackground(painter, rect(), m_inputs.selected);
    const design::TextStyle &titleStyle = m_inputs.selected ? sbm::rowTitleSelected : sbm::rowTitle;
    const int left = sbm::rowPadding + m_presence->width() + sbm::rowGap;
    // With no time column or badges in this row, both lines run to the right padding.
    const int columnWidth = std::max(0, width() - sbm::rowPadding - left);
    const int titleHeight = rowLineHeight(titleStyle);
    const int descriptionHeight = rowLineHeight(sbm::rowPreview);
    // Centres the two lines and their gap as one block: with heights 18 and 16 and a gap of 2, a
    // row of 56 gives (56 - 36) / 2 = 10.
    const int top = (height() - titleHeight - sbm::rowLineGap - descriptionHeight) / 2;
    rowPaintLine(painter, QRect(left, top, columnWidth, titleHeight), m_inputs.bot->name,
                 titleStyle);
    rowPaintLine(painter,
                 QRect(left, top + titleHeight + sbm::rowLineGap, columnWidth, descriptionHeight),
                 m_inputs.bot->description, sbm::rowPreview);
}

void BotSidebarRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_inputs.onTap)
        m_inputs.onTap();
}

} // namespace orvo
