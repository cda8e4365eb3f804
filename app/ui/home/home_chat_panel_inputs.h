#pragma once

#include "ui/chat/chat_panel_inputs.h"

namespace orvo {

class OrvoHomeState;

// The chat panel's inputs from the home's fields, with the callbacks bound to the home's
// operations; built on every home change. `chatAreaMaxWidth` is the widest the chat area may be,
// which decides whether the activity card fits beside the timeline.
ChatPanelInputs buildChatPanelInputs(OrvoHomeState &home, int chatAreaMaxWidth);

} // namespace orvo
