#pragma once

namespace orvo {

// The sections of the workspace; the index is the position of the section's page in the home's
// page stack, so the order is binding.
enum class OrvoSection {
    bots,
    files,
    contacts,
    calendar,
    scheduledTasks,
    activity,
    account,
    settings,
    home
};

// The tabs of a bot's workspace, in the order of the tab bar.
enum class BotWorkspaceTab { chat, files, email, calls, texts };

// What the files section shows.
enum class FilesLocation { allFiles, sharedPool, botWorkspace };

// The pages of the account profile and account settings sections.
enum class AccountProfileSection { profile, addresses, aboutMe };
enum class AccountSettingsSection {
    security,
    providers,
    storage,
    alerts,
    voice,
    knowledge,
    usage,
    localData,
    diagnostics
};

} // namespace orvo
