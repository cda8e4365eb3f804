#pragma once

#include "models/account_storage.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace orvo {

// The account's storage report, which the home workspace refreshes for its meter and banner.
class AccountStorageGateway {
public:
    virtual ~AccountStorageGateway() = default;

    // None when the server answers 404 (it predates the report) and also when it answers 503,
    // which may only be a passing outage: the caller keeps its last report either way.
    virtual QCoro::Task<std::optional<AccountStorage>> accountStorage() = 0;
};

} // namespace orvo
