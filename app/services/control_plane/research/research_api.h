/*
 * Implements the research gateway on top of a requester passed in at construction, which is the
 * one piece of state that the three job operations share.
 */
#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/research/research_job.h"

namespace orvo {

// Research jobs over a gateway's JSON call.
class ResearchApi final : public ResearchGateway {
public:
    explicit ResearchApi(ControlPlaneRequester request);

    QCoro::Task<std::optional<ResearchJob>> researchJob(QString jobId) override;
    QCoro::Task<ResearchJob> cancelResearch(QString jobId) override;
    QCoro::Task<ResearchJob> saveResearch(QString jobId) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
