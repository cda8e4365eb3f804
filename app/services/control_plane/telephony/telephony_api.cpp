/*
 * Turns the three account operations into GET, PUT and DELETE on one path through a shared helper.
 * Each reply is read as full settings, so a caller gets the resulting state after a save or
 * removal without a second request.
 */
#include "services/control_plane/telephony/telephony_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

TelephonyApi::TelephonyApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<AccountTelephonySettings> TelephonyApi::getAccountTelephony()
{
    QCoro::Task<AccountTelephonySettings> reading = call(QStringLiteral("GET"), std::nullopt);
    co_return co_await std::move(reading);
}

QCoro::Task<AccountTelephonySettings>
TelephonyApi::saveAccountTelephony(AccountTelephonyDraft draft)
{
    // This check must stay ahead of toJson(), which doesn't validate. As this is a coroutine, the
    // exception reaches the caller when the task is awaited, not at the call.
    if (const auto problem = draft.problem())
        throw ControlPlaneException(*problem);
    QCoro::Task<AccountTelephonySettings> saving = call(QStringLiteral("PUT"), draft.toJson());
    co_return co_await std::move(saving);
}

QCoro::Task<AccountTelephonySettings> TelephonyApi::deleteAccountTelephony()
{
    QCoro::Task<AccountTelephonySettings> deleting = call(QStringLiteral("DELETE"), std::nullopt);
    co_return co_await std::move(deleting);
}

// Arguments are taken by value so that they live in the coroutine's own frame across the
// suspension.
QCoro::Task<AccountTelephonySettings> TelephonyApi::call(QString method, std::optional<Json> body)
{
    QCoro::Task<Json> calling = m_request(
        std::move(method), QStringLiteral("/v1/account/telephony"), std::move(body), std::nullopt);
    const Json reply = co_await std::move(calling);
    co_return AccountTelephonySettings::fromPayload(reply);
}

} // namespace orvo
