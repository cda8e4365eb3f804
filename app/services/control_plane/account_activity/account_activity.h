#pragma once

#include "services/control_plane/bot_activity/bot_activity.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// One page of the account's activity.
struct AccountActivityPage {
    QList<BotActivity> items;          // in the server's order, distinct ids
    std::optional<QString> nextCursor; // none on the last page

    bool operator==(const AccountActivityPage &other) const = default;
};

// The account's activity in pages, for the activity section and its history dialog.
class AccountActivityGateway {
public:
    virtual ~AccountActivityGateway() = default;

    // `limit` 1 to 50; `botId` keeps one bot's items only.
    virtual QCoro::Task<AccountActivityPage>
    listAccountActivity(std::optional<QString> botId, std::optional<QString> cursor, int limit) = 0;
};

} // namespace orvo
