/*
 * Shows a conversation's bots as one or two child avatars, or paints a placeholder when there are
 * none. setInputs caps the count at two and has rebuildChildren replace the children when that
 * count changes; otherwise the existing ones just get new inputs. The fixed size follows the
 * count, so a parent that centres this view must place it again after setInputs.
 */
#include "ui/home/sidebar/conversation_avatar.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/home/sidebar/sidebar_metrics.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/bot_presence_views.h"

#include <QPainter>

namespace orvo {
namespace {

namespace sbm = design::metrics::sidebar;

// A selected row is filled with navigationIndicator, so the ring takes that colour to blend in.
QColor avatarRingColor(bool selected)
{
    return design::color(selected ? design::Role::navigationIndicator : design::Role::surface);
}

} // namespace

ConversationAvatar::ConversationAvatar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("conversation-avatar"));
    // Mouse events pass through to the parent, so a click on the picture counts as a click on the
    // row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // m_shown starts at -1, so even these empty inputs count as a change and give the view its
    // placeholder size.
    setInputs({});
}

void ConversationAvatar::setInputs(const ConversationAvatarInputs &inputs)
{
    m_inputs = inputs;
    const int shown = int(std::min<qsizetype>(m_inputs.bots.size(), 2));
    if (shown != m_shown)
        rebuildChildren(shown);
    if (shown == 1) {
        const Bot &bot = *m_inputs.bots.first();
        m_avatars.first()->setInputs({bot, sbm::conversationAvatar, false, m_inputs.animate});
        m_presence->setInputs({bot.id, bot.name, avatarRingColor(m_inputs.selected)});
    } else if (shown == 2) {
        for (int i = 0; i < 2; ++i)
            m_avatars[i]->setInputs({*m_inputs.bots[i], sbm::groupAvatar, false, m_inputs.animate});
    }
}

void ConversationAvatar::rebuildChildren(int shown)
{
    // A single avatar belongs to its presence view; a pair belongs to this view.
    if (m_presence)
        delete m_presence;
    else
        qDeleteAll(m_avatars);
    // Reset before the branches, because just the single-avatar case creates a new presence view.
    m_presence = nullptr;
    m_avatars.clear();
    m_shown = shown;
    if (shown == 1) {
        auto *avatar = new BotAvatar;
        m_avatars.append(avatar);
        m_presence = new BotPresenceAvatar(avatar, this);
        m_presence->move(0, 0);
        // Qt keeps a child hidden when it is added to a parent that is already visible, so a
        // rebuild has to show it explicitly.
        m_presence->show();
        setFixedSize(sbm::conversationAvatar, sbm::conversationAvatar);
    } else if (shown == 2) {
        setFixedSize(sbm::groupAvatarBox, sbm::groupAvatarBox);
        // The first at the left edge, the second at the right; they overlap in the middle.
        for (int i = 0; i < 2; ++i) {
            auto *avatar = new BotAvatar(this);
            avatar->setFixedSize(sbm::groupAvatar, sbm::groupAvatar);
            avatar->move(i == 0 ? 0 : sbm::groupAvatarBox - sbm::groupAvatar, sbm::groupAvatarTop);
            avatar->show();
            m_avatars.append(avatar);
        }
    } else {
        setFixedSize(2 * sbm::placeholderRadius, 2 * sbm::placeholderRadius);
    }
    update();
}

void ConversationAvatar::paintEvent(QPaintEvent *)
{
    if (m_shown != 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::color(design::Role::raisedSurface));
    painter.drawEllipse(rect());
    painter.setFont(design::iconFont(sbm::placeholderIcon));
    painter.setPen(design::color(design::Role::muted));
    painter.drawText(rect(), Qt::AlignCenter, design::iconGlyph(u"forum"));
}

} // namespace orvo
