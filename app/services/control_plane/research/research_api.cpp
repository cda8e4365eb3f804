/*
 * Reads, cancels and saves research jobs through the injected requester. Each operation first
 * builds its path with researchPath, which throws on a malformed id before anything is sent, then
 * hands the reply to jobFrom for strict parsing. Reading turns a missing job into an empty result,
 * while cancelling and saving let request failures through to the caller.
 */
#include "services/control_plane/research/research_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_unless_missing.h"

namespace orvo {
namespace {

QString researchPath(const QString &jobId)
{
    if (!isUuid(jobId))
        throw ControlPlaneException(QStringLiteral("This research job ID is invalid."));
    return QStringLiteral("/v1/research/") + jobId.toLower();
}

// Expects the job wrapped as {"job": {...}}; a reply whose "job" does not parse fails as an
// invalid research job.
ResearchJob jobFrom(const Json &reply)
{
    return ResearchJob::fromJson(json::member(reply, "job"));
}

} // namespace

ResearchApi::ResearchApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<std::optional<ResearchJob>> ResearchApi::researchJob(QString jobId)
{
    const QString path = researchPath(jobId);
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice when the
    // awaited task fails.
    QCoro::Task<std::optional<Json>> call =
        reply::unlessMissing(m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
    const std::optional<Json> reply = co_await std::move(call);
    // None: the job no longer exists on this server.
    if (!reply)
        co_return std::nullopt;
    co_return jobFrom(*reply);
}

// Returns the job as the reply describes it, so its state comes from the server and is not assumed
// to be a final one.
QCoro::Task<ResearchJob> ResearchApi::cancelResearch(QString jobId)
{
    const QString path = researchPath(jobId) + QStringLiteral("/cancel");
    co_return jobFrom(
        co_await m_request(QStringLiteral("POST"), path, Json::object(), std::nullopt));
}

QCoro::Task<ResearchJob> ResearchApi::saveResearch(QString jobId)
{
    const QString path = researchPath(jobId) + QStringLiteral("/save");
    co_return jobFrom(
        co_await m_request(QStringLiteral("POST"), path, Json::object(), std::nullopt));
}

} // namespace orvo
