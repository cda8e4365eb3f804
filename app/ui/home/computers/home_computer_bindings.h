#pragma once

namespace orvo {

class OrvoHomeState;
struct ChatPanelInputs;

// The chat panel's computer button: open, provision, start and refresh for its recipient.
void bindComputerActions(OrvoHomeState &home, ChatPanelInputs &inputs);

} // namespace orvo
