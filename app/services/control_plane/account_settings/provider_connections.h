#pragma once

#include "core/json_fwd.h"

#include <QString>

namespace orvo {

// A connection of the account to a model provider, made with the owner's own API key. The key is
// write-only: the server reports only whether one is configured, and a reply that carries it is
// refused.
struct AccountProviderConnection {
    QString id;           // lower-cased UUID
    QString provider;     // "openrouter", "openai", "anthropic" or "deepseek"
    QString providerName; // the provider's display name
    QString label;
    bool enabled = false;
    bool apiKeyConfigured = false;

    // Fails with "The Orvo server returned an invalid provider connection.".
    static AccountProviderConnection fromJson(const Json &value);

    bool operator==(const AccountProviderConnection &other) const = default;
};

} // namespace orvo
