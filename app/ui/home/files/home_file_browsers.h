#pragma once

#include "ui/files/file_browser.h"

namespace orvo {

class OrvoHomeState;

// The home's side of the file browsers: a bot's Files tab (its workspace, the scope selector in
// the action strip) and the files section at the shared pool or a bot's workspace (its own top
// bar, the scope left to the home's navigation, the storage callbacks, the first folder).
struct HomeFileBrowsers {
    static FileBrowserInputs tabInputs(OrvoHomeState &state, BotPtr bot, bool active);
    // None while the section is at "All files" or no bot has a computer.
    static std::optional<FileBrowserInputs> sectionInputs(OrvoHomeState &state, bool active);
};

} // namespace orvo
