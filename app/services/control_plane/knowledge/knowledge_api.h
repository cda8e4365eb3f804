/*
 * Declares the two gateway implementations for knowledge sources and for citations. Each holds the
 * callables given at construction and keeps no other state, so no call depends on an earlier one.
 * Parameters are taken by value because a coroutine may still need them after the caller's own
 * strings are gone.
 */
#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/knowledge/knowledge.h"

namespace orvo {

// The account's knowledge sources over a gateway's JSON call.
class KnowledgeSourcesApi final : public KnowledgeSourceManagementGateway {
public:
    explicit KnowledgeSourcesApi(ControlPlaneRequester request);

    QCoro::Task<QList<KnowledgeSourceReference>> listKnowledgeSources() override;
    // `botId` must be set for scope `workspace` and empty for `shared`; the name is trimmed before
    // it is checked.
    QCoro::Task<KnowledgeSourceReference> createKnowledgeSource(std::optional<QString> botId,
                                                                QString name, QString path,
                                                                QString scope,
                                                                QString targetKind) override;
    // Resolves to the reply's `already_included` flag, not to the source itself.
    QCoro::Task<bool> addAttachmentToKnowledge(QString botId, QString attachmentId) override;
    QCoro::Task<KnowledgeSourceReference> updateKnowledgeSource(QString sourceId,
                                                                bool enabled) override;
    // Finishes normally only when the reply says `removed` is true.
    QCoro::Task<> removeKnowledgeSource(QString sourceId) override;
    QCoro::Task<KnowledgeSourceReference> reindexKnowledgeSource(QString sourceId) override;

private:
    ControlPlaneRequester m_request;
};

// Citations of indexed documents over a gateway's JSON call and byte download.
class KnowledgeCitationsApi final : public KnowledgeCitationGateway {
public:
    KnowledgeCitationsApi(ControlPlaneRequester request, ControlPlaneDownloader download);

    QCoro::Task<KnowledgeCitationMetadata> getKnowledgeCitation(QString botId,
                                                                QString citationId) override;
    QCoro::Task<QByteArray> downloadKnowledgeCitation(QString botId, QString citationId) override;

private:
    ControlPlaneRequester m_request;
    ControlPlaneDownloader m_download;
};

} // namespace orvo
