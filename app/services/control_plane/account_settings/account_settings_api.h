/*
 * Declares the gateway implementation that sends each operation as a JSON request through one
 * requester handed in at construction. Callers are meant to hold it as an AccountSettingsGateway,
 * whose comments describe what each operation accepts and returns.
 */
#pragma once

#include "services/control_plane/account_settings/account_settings.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// Provider connections and model profiles over a gateway's JSON call.
class AccountSettingsApi final : public AccountSettingsGateway {
public:
    // Explicit, so a bare requester does not silently convert into a gateway.
    explicit AccountSettingsApi(ControlPlaneRequester request);

    QCoro::Task<QList<AccountProviderConnection>> listAccountProviderConnections() override;
    // Strings are taken by value because these methods are coroutines: a reference to a caller's
    // temporary could dangle once the method suspends.
    QCoro::Task<AccountProviderConnection> createAccountProviderConnection(QString provider,
                                                                           QString label,
                                                                           QString apiKey,
                                                                           bool enabled) override;
    QCoro::Task<AccountProviderConnection>
    updateAccountProviderConnection(QString connectionId, std::optional<QString> label,
                                    std::optional<bool> enabled) override;
    QCoro::Task<AccountProviderConnection>
    rotateAccountProviderConnectionKey(QString connectionId, QString apiKey) override;
    QCoro::Task<> deleteAccountProviderConnection(QString connectionId) override;

    QCoro::Task<QList<ModelProfile>> listModelProfiles() override;
    QCoro::Task<BotModelProfileAssignment> getBotModelProfile(QString botId) override;
    // Default arguments of a virtual method come from the static type of the call, not from the
    // override that runs. These must stay equal to the ones in the base class, or the same call
    // would differ by pointer type.
    QCoro::Task<BotModelProfileAssignment>
    assignBotModelProfile(QString botId, std::optional<QString> profileId,
                          std::optional<QString> reasoningEffort = std::nullopt,
                          bool reasoningEffortSpecified = false) override;

    QCoro::Task<QList<AccountModelProfile>> listAccountModelProfiles() override;
    QCoro::Task<AccountModelProfile> createAccountModelProfile(QString connectionId, QString model,
                                                               QString name) override;
    QCoro::Task<AccountModelProfile>
    updateAccountModelProfile(QString profileId, AccountModelProfileChange change) override;
    QCoro::Task<> deleteAccountModelProfile(QString profileId) override;
    QCoro::Task<AccountModelDefault>
    setAccountDefaultModelProfile(std::optional<QString> profileId) override;

private:
    // The methods use it only to start their request, before their co_await; what follows the
    // await works on locals and parameters.
    ControlPlaneRequester m_request;
};

} // namespace orvo
