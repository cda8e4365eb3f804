#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace orvo {

class OrvoHomeState;
struct AccountSettingsPageInputs;

// Gives the settings page the builders of its hosted sections (security, usage, local data,
// diagnostics), each bound to the home's account guard of this build and its guarded runner.
// `clearDrafts` is the home's "clear drafts and sign out".
void addHostedSettingsPages(OrvoHomeState &home, AccountSettingsPageInputs &inputs,
                            std::function<QCoro::Task<>()> clearDrafts);

} // namespace orvo
