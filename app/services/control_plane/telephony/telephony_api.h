/*
 * Declares the network-backed telephony gateway, which keeps no settings between calls and holds
 * only the requester that its operations share.
 */
#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/telephony/telephony.h"

namespace orvo {

// The account's SIP connection over a gateway's JSON call.
class TelephonyApi final : public TelephonyGateway {
public:
    explicit TelephonyApi(ControlPlaneRequester request);

    QCoro::Task<AccountTelephonySettings> getAccountTelephony() override;
    QCoro::Task<AccountTelephonySettings>
    saveAccountTelephony(AccountTelephonyDraft draft) override;
    QCoro::Task<AccountTelephonySettings> deleteAccountTelephony() override;

private:
    // The one place that knows the path and how a reply is read; an absent body is for GET and
    // DELETE.
    QCoro::Task<AccountTelephonySettings> call(QString method, std::optional<Json> body);

    ControlPlaneRequester m_request;
};

} // namespace orvo
