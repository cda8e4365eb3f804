#pragma once

namespace orvo {

class OrvoHomeState;
struct ChatDetailsCallbacks;

// The chat details' server callbacks of the account area: the model profile, teaching, skill,
// connector, peer activity and business setup operations of the home. Each refuses with "Your
// Orvo session has ended." once the home is gone.
void bindDetailsAccountCallbacks(OrvoHomeState &home, ChatDetailsCallbacks &callbacks);

} // namespace orvo
