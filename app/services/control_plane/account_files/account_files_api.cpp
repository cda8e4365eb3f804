/*
 * Fetches one page of an account's files: the arguments are checked before anything is sent, the
 * request goes through the injected requester, and the reply is accepted whole or refused whole.
 * Paging is left to the caller, who passes the returned cursor into the next call, since nothing
 * is kept between calls.
 */
#include "services/control_plane/account_files/account_files_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {

AccountAttachmentsApi::AccountAttachmentsApi(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<AccountAttachmentPage>
AccountAttachmentsApi::listAccountAttachments(std::optional<QString> botId,
                                              std::optional<QString> cursor, int limit)
{
    if (limit < 1 || limit > 100 || (cursor && !control_plane::isPageCursor(*cursor)))
        throw ControlPlaneException(QStringLiteral("The file listing page cursor is invalid."));
    if (botId)
        control_plane::validateBotId(*botId);

    form::QueryPairs query = {{QStringLiteral("limit"), QString::number(limit)}};
    if (cursor)
        query.emplace_back(QStringLiteral("cursor"), *cursor);
    if (botId)
        query.emplace_back(QStringLiteral("bot_id"), *botId);
    QCoro::Task<Json> listing =
        m_request(QStringLiteral("GET"), QStringLiteral("/v1/attachments"), std::nullopt, query);
    const Json reply = co_await std::move(listing);

    const Json &entries = json::member(reply, "attachments");
    const Json &next = json::member(reply, "next_cursor");
    const auto nextText = json::stringOrNone(next);
    // A page may be shorter than the limit but not longer: with a limit of 50, a reply of 51
    // entries is refused. A next cursor must be null or pass the same check as an incoming one, so
    // it can be sent back as it is.
    if (!entries.is_array() || entries.size() > static_cast<std::size_t>(limit) ||
        (!next.is_null() && !(nextText && control_plane::isPageCursor(*nextText))))
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid file listing."));
    AccountAttachmentPage page;
    for (const Json &entry : entries)
        page.attachments.append(AccountAttachment::fromJson(entry));
    // With a filter, one file of another bot refuses the page.
    for (const AccountAttachment &file : page.attachments) {
        if (botId && file.botId != *botId)
            throw ControlPlaneException(
                QStringLiteral("The Orvo server returned a file for another teammate."));
    }
    page.nextCursor = nextText;
    co_return page;
}

} // namespace orvo
