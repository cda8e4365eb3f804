#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One file that passed through the account's chats: an upload, or a file a bot sent.
struct AccountAttachment {
    QString id; // lower-cased UUID
    QString botId;
    QString filename;                 // 1 to 255 units
    std::int64_t sizeBytes;           // at most 10 MiB
    Instant createdAt;                // UTC
    std::optional<QString> direction; // "incoming" or "outgoing"

    // Strict: "The Orvo server returned invalid account attachment." for a value that is not an
    // object, "The Orvo server returned an invalid account attachment." for any rule.
    static AccountAttachment fromJson(const Json &value);

    bool operator==(const AccountAttachment &other) const = default;
};

struct AccountAttachmentPage {
    QList<AccountAttachment> attachments; // in the server's order; ids may repeat
    std::optional<QString> nextCursor;    // none on the last page

    bool operator==(const AccountAttachmentPage &other) const = default;
};

class AccountAttachmentsGateway {
public:
    virtual ~AccountAttachmentsGateway() = default;

    // GET /v1/attachments with "limit", then "cursor", then "bot_id". The limit must be 1 to 100
    // and a cursor 1 to 2048 units without NUL, else "The file listing page cursor is invalid.";
    // a filter must be a valid bot id, and then every file must be that bot's.
    virtual QCoro::Task<AccountAttachmentPage> listAccountAttachments(std::optional<QString> botId,
                                                                      std::optional<QString> cursor,
                                                                      int limit) = 0;
};

} // namespace orvo
