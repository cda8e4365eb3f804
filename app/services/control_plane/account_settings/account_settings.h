#pragma once

#include "services/control_plane/account_settings/model_profiles.h"
#include "services/control_plane/account_settings/provider_connections.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// The changes to a personal model profile; what is none is not sent.
struct AccountModelProfileChange {
    std::optional<QString> name = std::nullopt;
    std::optional<QString> connectionId = std::nullopt;
    std::optional<QString> model = std::nullopt;
    std::optional<bool> enabled = std::nullopt;
};

// The account settings of models: the provider connections with the owner's API keys, the
// server's catalogue of model profiles and the profile of each bot, and the account's personal
// profiles with its default. The account settings page and the chat details dialog reach them
// through the home workspace. Arguments are checked before any request; a reply that does not
// match what was asked is refused, never retried.
class AccountSettingsGateway {
public:
    virtual ~AccountSettingsGateway() = default;

    virtual QCoro::Task<QList<AccountProviderConnection>> listAccountProviderConnections() = 0;
    // An empty `apiKey` creates the connection without a key. The key is sent in this request
    // only and kept nowhere.
    virtual QCoro::Task<AccountProviderConnection>
    createAccountProviderConnection(QString provider, QString label, QString apiKey,
                                    bool enabled) = 0;
    virtual QCoro::Task<AccountProviderConnection>
    updateAccountProviderConnection(QString connectionId, std::optional<QString> label,
                                    std::optional<bool> enabled) = 0;
    virtual QCoro::Task<AccountProviderConnection>
    rotateAccountProviderConnectionKey(QString connectionId, QString apiKey) = 0;
    virtual QCoro::Task<> deleteAccountProviderConnection(QString connectionId) = 0;

    virtual QCoro::Task<QList<ModelProfile>> listModelProfiles() = 0;
    virtual QCoro::Task<BotModelProfileAssignment> getBotModelProfile(QString botId) = 0;
    // Without a profile the bot's own assignment is removed. The effort is sent only when
    // specified (none asks the bot to inherit the default effort), but is checked either way.
    virtual QCoro::Task<BotModelProfileAssignment>
    assignBotModelProfile(QString botId, std::optional<QString> profileId,
                          std::optional<QString> reasoningEffort = std::nullopt,
                          bool reasoningEffortSpecified = false) = 0;

    virtual QCoro::Task<QList<AccountModelProfile>> listAccountModelProfiles() = 0;
    virtual QCoro::Task<AccountModelProfile>
    createAccountModelProfile(QString connectionId, QString model, QString name) = 0;
    virtual QCoro::Task<AccountModelProfile>
    updateAccountModelProfile(QString profileId, AccountModelProfileChange change) = 0;
    virtual QCoro::Task<> deleteAccountModelProfile(QString profileId) = 0;
    // Without a profile the account returns to the server's default.
    virtual QCoro::Task<AccountModelDefault>
    setAccountDefaultModelProfile(std::optional<QString> profileId) = 0;
};

} // namespace orvo
