#pragma once

#include "ui/chat/chat_panel_inputs.h"

#include <QPointer>

namespace orvo {

class OrvoHomeState;

// The chat panel's inputs from the home's fields, with the callbacks bound to the home's
// operations; built on every home change. `chatAreaMaxWidth` is the widest the chat area may be,
// which decides whether the activity card fits beside the timeline.
ChatPanelInputs buildChatPanelInputs(OrvoHomeState &home, int chatAreaMaxWidth);

// The reaction callback of the chat panel and of the floating chat boxes: sets or removes the
// owner's reaction on `message`, while the home lives.
QCoro::Task<> reactThrough(QPointer<OrvoHomeState> owner, ChatMessagePtr message,
                           std::optional<QString> emoji);

} // namespace orvo
