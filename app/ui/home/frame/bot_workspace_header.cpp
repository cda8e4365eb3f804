/*
 * Puts together the header of a bot's workspace: a top bar with the bot's avatar, presence label
 * and action buttons. The constructor creates the widgets and places them in the bar once;
 * setInputs then only hands new values to them, so switching bots rebuilds nothing here. The
 * attention launcher takes a detour through the accessory that wraps the bar.
 */
#include "ui/home/frame/bot_workspace_header.h"

#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/workspace_top_bar.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/bot_presence_views.h"

#include <QBoxLayout>

namespace orvo {
namespace {
namespace m = design::metrics::frame;
} // namespace

BotWorkspaceHeader::BotWorkspaceHeader(BotPresenceSnapshot *presence, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bot-workspace-header"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_bar = new WorkspaceTopBar;
    // The bar takes its launcher from an accessory, as the pages' own bars do.
    m_accessory = new WorkspaceTopBarAccessory(m_bar, this);
    layout->addWidget(m_accessory);
    // The avatar and the presence label read the bots' presences from this scope.
    if (presence)
        new BotPresenceScope(presence, this);
    m_avatar = new BotAvatar(m_bar);
    m_bar->setLeading(m_avatar);
    m_presence = new BotPresenceLabel(m_bar);
    m_presence->setObjectName(QStringLiteral("workspace-topbar-presence"));
    m_bar->setPresenceLabel(m_presence);
    m_actions = new WorkspaceTopBarActions(m_bar);
    m_bar->setActions(m_actions);
}

// The inputs are taken by value and used up: the callbacks and labels are moved out, while the bot
// is only read because three widgets need it.
void BotWorkspaceHeader::setInputs(BotWorkspaceHeaderInputs inputs)
{
    m_bar->setInputs({inputs.bot.name, inputs.bot.description});
    m_avatar->setInputs({inputs.bot, m::headerAvatarSize, false, /*animate=*/true});
    m_presence->setInputs({inputs.bot.id, std::nullopt});
    WorkspaceTopBarActionsInputs actions;
    actions.computer = std::move(inputs.computer);
    actions.onComputer = std::move(inputs.onComputer);
    actions.onInfo = std::move(inputs.onInfo);
    actions.infoLabel = QStringLiteral("Bot information");
    actions.onVoiceCall = std::move(inputs.onVoiceCall);
    actions.voiceCallLabel = std::move(inputs.voiceCallLabel);
    m_actions->setInputs(std::move(actions));
    m_accessory->setLauncher(std::move(inputs.attentionLauncher));
    // Must follow setLauncher, because the bar fetches its launcher from the accessory and would
    // otherwise pick up the previous one.
    m_bar->refreshLauncher();
}

} // namespace orvo
