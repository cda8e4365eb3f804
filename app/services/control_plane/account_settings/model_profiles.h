#pragma once

#include "core/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>

// Model profiles: the server's catalogue, the profile a bot thinks with, the account's personal
// profiles (each on one of its provider connections) and the account's default.
namespace orvo {

// "minimal", "low", "medium", "high", "xhigh" or "max".
bool isReasoningEffort(const QString &effort);

namespace model_profiles {

// The value when it is one of the six efforts; none otherwise. Never fails.
std::optional<QString> reasoningEffort(const Json &value);
// Every element when all are efforts, in order with repeats; an empty list for anything else,
// so one unknown effort empties the list. Never fails.
QStringList reasoningEfforts(const Json &value);
// 1 to 200 printable ASCII characters without the blank, unchanged; otherwise fails with "The
// model ID is invalid.".
QString modelId(const QString &model);

} // namespace model_profiles

// One entry of the server's catalogue.
struct ModelProfile {
    QString id; // lower-cased UUID
    QString name;
    QString provider;
    QString model;
    bool enabled = false;
    bool available = false;
    bool isDefault = false;
    bool reasoningCapabilitiesVerified = false;
    QStringList reasoningEfforts;
    std::optional<QString> defaultReasoningEffort;

    // Fails with "The Orvo server returned an invalid model profile.".
    static ModelProfile fromJson(const Json &value);
    // The server's keys, as fromJson reads them.
    Json toJson() const;

    bool operator==(const ModelProfile &other) const = default;
};

// The profile that a bot uses.
struct BotModelProfileAssignment {
    QString botId;
    std::optional<QString> profileId;         // the profile in use, lower-cased
    std::optional<QString> assignedProfileId; // the bot's own assignment; none when it inherits
    bool isDefault = false;
    bool available = false;
    std::optional<QString> name;
    bool reasoningCapabilitiesVerified = false;
    QStringList reasoningEfforts;
    std::optional<QString> defaultReasoningEffort;
    std::optional<QString> reasoningEffort; // set for this bot; none when it inherits

    // Fails with "The Orvo server returned an invalid model assignment.".
    static BotModelProfileAssignment fromJson(const Json &value);
    // The server's keys, as fromJson reads them.
    Json toJson() const;

    bool operator==(const BotModelProfileAssignment &other) const = default;
};

// A personal model profile of the account, bound to one provider connection.
struct AccountModelProfile {
    QString id; // lower-cased UUID
    QString name;
    QString connectionId; // lower-cased UUID
    QString providerName;
    QString model;
    bool enabled = false;
    bool isDefault = false;

    // Not an object: "The Orvo server returned an invalid model profile."; any other broken rule,
    // an "api_key" member among them: "The Orvo server returned an invalid account model
    // profile.".
    static AccountModelProfile fromJson(const Json &value);

    bool operator==(const AccountModelProfile &other) const = default;
};

// The account's default profile: both fields none (no default) or both set.
struct AccountModelDefault {
    std::optional<QString> profileId;     // lower-cased UUID
    std::optional<QString> defaultSource; // "personal" (the account's own) or "shared"

    // Fails with "The Orvo server returned an invalid account model default.".
    static AccountModelDefault fromJson(const Json &value);

    bool operator==(const AccountModelDefault &other) const = default;
};

} // namespace orvo
