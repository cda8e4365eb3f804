#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_requester.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <optional>

// The bot model calls of the current UTC month with their tokens and reported cost, and the
// owner's monthly token limit (which stops new calls) and cost warning (advisory). Its client
// holds no token; the home workspace binds its request function to UsageGateway::usageRequest on
// a fresh gateway for each call. Its own checks fail with FormatError; failures of a request
// arrive as ControlPlaneException.
namespace orvo {

struct AccountUsage {
    QString period; // "YYYY-MM", the UTC month counted
    Instant resetsAt;
    std::optional<Instant> recordedSince; // none: tracking begins with the next call
    std::int64_t calls = 0;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t estimatedCalls = 0;
    std::int64_t unknownTokenCalls = 0;
    std::int64_t unknownCostCalls = 0;
    std::optional<std::int64_t> monthlyTokens; // none: no limit
    std::optional<double> reportedCostUsd;     // none: no call has a price
    std::optional<double> monthlyCostWarningUsd;
    bool tokenLimitReached = false;
    bool costWarningReached = false;

    // Reads the reply itself; fails with "The server returned invalid usage data.".
    static AccountUsage fromJson(const Json &reply);

    bool operator==(const AccountUsage &other) const = default;
};

class AccountUsageClient {
public:
    explicit AccountUsageClient(ControlPlaneRequester request);

    QCoro::Task<AccountUsage> load();
    // Both limits are always sent; none clears one. A token limit must be 1 to 1,000,000,000,000
    // and a cost warning 0.01 to 1,000,000 dollars, else "Enter valid usage limits." before any
    // request.
    QCoro::Task<AccountUsage> save(std::optional<double> monthlyCostWarningUsd,
                                   std::optional<std::int64_t> monthlyTokens);

private:
    ControlPlaneRequester m_request;
};

// The restricted pass-through that the usage page's requests go through.
class UsageGateway {
public:
    virtual ~UsageGateway() = default;

    // "GET" or "PUT" of exactly "/v1/account/usage", made as the gateway's JSON call; anything
    // else fails with ControlPlaneException "Invalid usage request." and sends nothing.
    virtual QCoro::Task<Json> usageRequest(QString method, QString path,
                                           std::optional<Json> body) = 0;
};

} // namespace orvo
