#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/memory/memory.h"

namespace orvo {

// A bot's memory over a gateway's JSON call.
class MemoryApi final : public MemoryGateway {
public:
    explicit MemoryApi(ControlPlaneRequester request);

    QCoro::Task<MemorySourcePage> listMemorySources(QString botId, bool includeForgotten,
                                                    QString visibility,
                                                    std::optional<QString> cursor) override;
    QCoro::Task<MemoryIndexStatus> getMemoryStatus(QString botId, QString visibility) override;
    QCoro::Task<MemoryIndexStatus> retryMemoryIndex(QString botId, QString visibility) override;
    QCoro::Task<MemorySource> getMemorySource(QString botId, QString sourceId) override;
    QCoro::Task<MemorySearchResult> searchMemory(QString botId, QString query,
                                                 QString visibility) override;
    QCoro::Task<MemorySourceMutation> createMemorySource(QString botId, QString content,
                                                         std::optional<QString> title,
                                                         QString visibility) override;
    QCoro::Task<MemorySourceMutation> updateMemorySource(QString botId, QString sourceId,
                                                         QString content, QString title,
                                                         QString visibility) override;
    QCoro::Task<MemoryForgetResult> forgetMemorySource(QString botId, QString sourceId,
                                                       QString visibility) override;
    QCoro::Task<MemorySourceHistory> getMemorySourceHistory(QString botId,
                                                            QString sourceId) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
