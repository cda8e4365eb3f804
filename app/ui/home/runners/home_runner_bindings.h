#pragma once

namespace orvo {

class OrvoHomeState;
struct ChatDetailsCallbacks;

// The chat details' runners: the memory dialog's, and texting and mail under the guard of the
// build that hands them over.
void bindDetailsRunners(OrvoHomeState &home, ChatDetailsCallbacks &callbacks);

} // namespace orvo
