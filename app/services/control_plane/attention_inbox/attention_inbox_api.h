/*
 * Carries the inbox operations over a gateway's JSON call: the class holds just the requester, and
 * each override turns its arguments into one request.
 */
#pragma once

#include "services/control_plane/attention_inbox/inbox_item.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

class AttentionInboxApi final : public AttentionInboxGateway {
public:
    explicit AttentionInboxApi(ControlPlaneRequester request);

    QCoro::Task<Json> listAttentionInbox(std::optional<QString> cursor) override;
    QCoro::Task<> dismissAttentionItem(QString itemId) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
