#include "ui/home/frame/bot_workspace_header.h"

#include "ui/home/frame/frame_bot_avatar.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/workspace_top_bar.h"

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
    m_bar = new WorkspaceTopBar(this);
    layout->addWidget(m_bar);
    m_avatar = new FrameBotAvatar(Bot{}, m::headerAvatarSize, m_bar);
    m_bar->setLeading(m_avatar);
    m_presence = new FramePresenceLine(presence, QString(), m_bar);
    m_bar->setPresenceLabel(m_presence);
    m_actions = new WorkspaceTopBarActions(m_bar);
    m_bar->setActions(m_actions);
}

void BotWorkspaceHeader::setInputs(BotWorkspaceHeaderInputs inputs)
{
    m_bar->setInputs({inputs.bot.name, inputs.bot.description});
    m_avatar->setBot(inputs.bot);
    m_presence->setBotId(inputs.bot.id);
    WorkspaceTopBarActionsInputs actions;
    actions.computer = std::move(inputs.computer);
    actions.onComputer = std::move(inputs.onComputer);
    actions.onInfo = std::move(inputs.onInfo);
    actions.infoLabel = QStringLiteral("Bot information");
    actions.onVoiceCall = std::move(inputs.onVoiceCall);
    actions.voiceCallLabel = std::move(inputs.voiceCallLabel);
    m_actions->setInputs(std::move(actions));
}

} // namespace orvo
