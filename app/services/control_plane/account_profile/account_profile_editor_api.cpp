/*
 * Reads and edits the profile through the same path and the same strict reader, so both calls end
 * in a checked profile taken from the reply's "profile" member.
 */
#include "services/control_plane/account_profile/account_profile_editor_api.h"

#include "core/json.h"

namespace orvo {
namespace {

const QString kProfilePath = QStringLiteral("/v1/account/profile");

} // namespace

AccountProfileEditorApi::AccountProfileEditorApi(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<AccountProfile> AccountProfileEditorApi::getAccountProfile()
{
    QCoro::Task<Json> call =
        m_request(QStringLiteral("GET"), kProfilePath, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    co_return account_profile::parseProfile(json::member(reply, "profile"));
}

QCoro::Task<AccountProfile>
AccountProfileEditorApi::updateAccountProfile(AccountProfileUpdate update)
{
    // Throws on a broken rule before the requester is called; the exception reaches the caller
    // when the task is awaited.
    Json body = account_profile::updateBody(update);
    QCoro::Task<Json> call =
        m_request(QStringLiteral("PATCH"), kProfilePath, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    co_return account_profile::parseProfile(json::member(reply, "profile"));
}

} // namespace orvo
