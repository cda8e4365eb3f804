#pragma once

namespace orvo {

class OrvoHomeState;
struct ChatDetailsCallbacks;

// The chat details' model profile and business setup callbacks. The records travel as JSON
// objects in the server's own keys: loadModelProfile takes {"bot_id"} and answers
// {"profiles": [...], "assignment": {...}}; assignModelProfile takes {"bot_id", "profile_id"
// (null for none), "reasoning_effort", "reasoning_effort_specified"} and answers the assignment.
void bindDetailsAccountCallbacks(OrvoHomeState &home, ChatDetailsCallbacks &callbacks);

} // namespace orvo
