/*
 * Reads the monthly usage reply strictly and makes the two calls that return one. Small readers
 * each take one value and throw the same FormatError when it breaks their rule;
 * AccountUsage::fromJson runs them and then checks the counts against each other. Both load and
 * save end in fromJson, so the answer to a change meets the same rules as a plain read. Save also
 * checks its own arguments before it builds a request.
 */
#include "services/control_plane/account_usage/account_usage.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"

#include <cmath>

namespace orvo {
namespace {

const QString kUsagePath = QStringLiteral("/v1/account/usage");

[[noreturn]] void invalidUsage()
{
    throw FormatError(QStringLiteral("The server returned invalid usage data."));
}

// The lower bound of 0 is what lets fromJson subtract one count from another without overflow, so
// it must stay if that check is kept.
std::int64_t count(const Json &reply, const char *key)
{
    const auto value = json::toInt64(json::member(reply, key));
    if (!value || *value < 0)
        invalidUsage();
    return *value;
}

bool flag(const Json &reply, const char *key)
{
    const Json &value = json::member(reply, key);
    if (!value.is_boolean())
        invalidUsage();
    return value.get<bool>();
}

// Null, or a finite amount that is not negative.
std::optional<double> price(const Json &reply, const char *key)
{
    const Json &value = json::member(reply, key);
    if (value.is_null())
        return std::nullopt;
    const auto amount = json::toDouble(value);
    // NaN < 0 is false, so the isfinite test is what refuses NaN here.
    if (!amount || !std::isfinite(*amount) || *amount < 0)
        invalidUsage();
    return amount;
}

// Takes seconds from 0 to 100,000,000,000. Null gives none only when the date is not required;
// with required set, the function either returns a value or throws, so its caller may dereference
// the result.
std::optional<Instant> date(const Json &reply, const char *key, bool required)
{
    const Json &value = json::member(reply, key);
    if (value.is_null() && !required)
        return std::nullopt;
    const auto seconds = json::toDouble(value);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > 100'000'000'000.0)
        invalidUsage();
    // The optional from secondsToMillis is dereferenced unchecked. The upper bound above keeps the
    // result within 10^14 milliseconds, far inside 64 bits, so widening that bound needs a new
    // look at this line.
    return Instant::fromMillis(*time::secondsToMillis(*seconds), true);
}

// Null means no limit. Zero is refused and not read as "no limit".
std::optional<std::int64_t> tokenLimit(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    const auto limit = json::toInt64(value);
    if (!limit || *limit < 1)
        invalidUsage();
    return limit;
}

// None passes for either limit, since it clears that limit. The ranges are narrower than what
// fromJson accepts from the server: tokenLimit has no upper bound, and price lets a cost warning
// of 0 through.
bool validLimits(const std::optional<double> &warning, const std::optional<std::int64_t> &tokens)
{
    const bool tokensOk = !tokens || (*tokens >= 1 && *tokens <= 1'000'000'000'000LL);
    const bool warningOk =
        !warning || (std::isfinite(*warning) && *warning >= 0.01 && *warning <= 1'000'000.0);
    return tokensOk && warningOk;
}

} // namespace

AccountUsage AccountUsage::fromJson(const Json &reply)
{
    // Static, so the pattern is built once. The month part admits 01 to 12: "2031-09" matches,
    // "2031-13" and "2031-9" do not.
    static const QRegularExpression period = anchored(QStringLiteral(R"(\d{4}-(0[1-9]|1[0-2]))"));
    const auto periodText = json::stringOrNone(json::member(reply, "period"));
    if (json::member(reply, "scope") != "bot_model_calls" || !periodText ||
        !fullMatch(period, *periodText))
        invalidUsage();

    AccountUsage usage;
    usage.period = *periodText;
    usage.monthlyTokens = tokenLimit(json::member(reply, "monthly_tokens"));
    usage.tokenLimitReached = flag(reply, "token_limit_reached");
    usage.costWarningReached = flag(reply, "cost_warning_reached");
    usage.calls = count(reply, "calls");
    // Not kept in the result; it serves the cross-checks below, as does the token total.
    const std::int64_t completedCalls = count(reply, "completed_calls");
    usage.inputTokens = count(reply, "input_tokens");
    usage.outputTokens = count(reply, "output_tokens");
    usage.unknownTokenCalls = count(reply, "unknown_token_calls");
    usage.unknownCostCalls = count(reply, "unknown_cost_calls");
    usage.estimatedCalls = count(reply, "estimated_calls");
    usage.reportedCostUsd = price(reply, "reported_cost_usd");
    // Worked example for the checks below: with 10 calls and 8 completed, exactly 2 must have
    // unknown tokens. More completed calls than calls give a negative difference, which no count
    // equals. If all 10 costs are unknown the reported cost must be null; if 9 are, it must be
    // present. With 0 calls both counts are 0, so the cost must be null.
    const std::int64_t tokens = count(reply, "tokens");
    usage.resetsAt = *date(reply, "resets_at", true);
    usage.recordedSince = date(reply, "recorded_since", false);
    usage.monthlyCostWarningUsd = price(reply, "monthly_cost_warning_usd");

    // The counts must agree with each other. All are at least 0, so the differences cannot
    // overflow where the sums could.
    if (tokens - usage.inputTokens != usage.outputTokens ||
        usage.calls - completedCalls != usage.unknownTokenCalls ||
        usage.unknownCostCalls > usage.calls || usage.estimatedCalls > completedCalls ||
        usage.reportedCostUsd.has_value() == (usage.unknownCostCalls == usage.calls))
        invalidUsage();
    return usage;
}

AccountUsageClient::AccountUsageClient(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<AccountUsage> AccountUsageClient::load()
{
    QCoro::Task<Json> call =
        m_request(QStringLiteral("GET"), kUsagePath, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    co_return AccountUsage::fromJson(reply);
}

QCoro::Task<AccountUsage> AccountUsageClient::save(std::optional<double> monthlyCostWarningUsd,
                                                   std::optional<std::int64_t> monthlyTokens)
{
    // Thrown inside a coroutine, so the caller meets the error when it awaits the task.
    if (!validLimits(monthlyCostWarningUsd, monthlyTokens))
        throw FormatError(QStringLiteral("Enter valid usage limits."));
    Json body = Json::object();
    // Json() is null, so a cleared limit is sent as an explicit null and its key is still in the
    // body.
    body["monthly_tokens"] = monthlyTokens ? Json(*monthlyTokens) : Json();
    body["monthly_cost_warning_usd"] =
        monthlyCostWarningUsd ? Json(*monthlyCostWarningUsd) : Json();
    QCoro::Task<Json> call =
        m_request(QStringLiteral("PUT"), kUsagePath, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    co_return AccountUsage::fromJson(reply);
}

} // namespace orvo
