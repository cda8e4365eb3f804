/*
 * Fetches the account's storage report through the injected requester and tells three outcomes
 * apart: no report, a reply without a "storage" object, which throws, and a report that
 * AccountStorage::fromJson reads.
 */
#include "services/control_plane/account_storage/account_storage_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/optional_reply.h"

namespace orvo {

AccountStorageApi::AccountStorageApi(ControlPlaneRequester request) : m_request(std::move(request))
{}

QCoro::Task<std::optional<AccountStorage>> AccountStorageApi::accountStorage()
{
    QCoro::Task<std::optional<Json>> call =
        control_plane::getUnlessMissing(m_request, QStringLiteral("/v1/account/storage"));
    const std::optional<Json> reply = co_await std::move(call);
    // Passed on as none, not as an error, so a caller must not take it for zero usage.
    if (!reply)
        co_return std::nullopt;
    const Json &storage = json::member(*reply, "storage");
    if (!storage.is_object())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned invalid storage details."));
    co_return AccountStorage::fromJson(storage);
}

} // namespace orvo
