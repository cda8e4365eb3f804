#pragma once

#include "ui/files/shared_files_page.h"

namespace orvo {

class OrvoHomeState;

// The home's side of the "All files" page: its inputs, with the four attachment callbacks that
// run one control-plane call each (withControlPlane, so a 401 ends the session) and refuse with
// "Your Orvo session has ended." when the session or the bot is no longer the home's.
struct HomeSharedFiles {
    static SharedFilesPageInputs inputs(OrvoHomeState &state, bool active);
};

} // namespace orvo
