#pragma once

#include "models/chat_records.h"
#include "services/control_plane/computers/computers.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace orvo {

class BotPresenceSnapshot;
class BotAvatar;
class BotPresenceLabel;
class WorkspaceTopBar;
class WorkspaceTopBarAccessory;
class WorkspaceTopBarActions;

struct BotWorkspaceHeaderInputs {
    Bot bot;
    std::optional<RemoteComputer> computer;
    std::function<void()> onComputer;
    std::function<void()> onVoiceCall;
    QString voiceCallLabel;
    std::function<void()> onInfo;
    // The attention launcher beside the actions, when the home has one.
    std::function<QWidget *(QWidget *parent)> attentionLauncher;
};

// The top bar of a bot's workspace: its avatar, name, presence and description, and its actions.
class BotWorkspaceHeader : public QWidget {
    Q_OBJECT
public:
    explicit BotWorkspaceHeader(BotPresenceSnapshot *presence, QWidget *parent = nullptr);

    void setInputs(BotWorkspaceHeaderInputs inputs);
    WorkspaceTopBar *topBar() const { return m_bar; }

private:
    WorkspaceTopBarAccessory *m_accessory = nullptr;
    WorkspaceTopBar *m_bar = nullptr;
    BotAvatar *m_avatar = nullptr;
    BotPresenceLabel *m_presence = nullptr;
    WorkspaceTopBarActions *m_actions = nullptr;
};

} // namespace orvo
