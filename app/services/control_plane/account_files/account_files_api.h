/*
 * Binds the file listing interface to a requester that the object is given once and keeps, so a
 * listing needs no further setup after construction.
 */
#pragma once

#include "services/control_plane/account_files/account_files.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

class AccountAttachmentsApi final : public AccountAttachmentsGateway {
public:
    explicit AccountAttachmentsApi(ControlPlaneRequester request);

    QCoro::Task<AccountAttachmentPage> listAccountAttachments(std::optional<QString> botId,
                                                              std::optional<QString> cursor,
                                                              int limit) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
