#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/mail/bot_mail.h"

namespace orvo {

// A bot's mail over a gateway's JSON call and byte download; the thread listing and an opened
// thread, long pages, are read into records off the UI thread from the call's unread body.
class BotMailApi final : public BotMailGateway {
public:
    BotMailApi(ControlPlaneRequester request, ControlPlaneTextRequester pages,
               ControlPlaneDownloader download);

    QCoro::Task<BotMailbox> mailbox(QString botId) override;
    QCoro::Task<QList<MailThreadSummary>>
    mailThreads(QString botId, QString filter = QStringLiteral("all")) override;
    QCoro::Task<MailThreadPage> mailThread(QString botId, QString threadId) override;
    QCoro::Task<> markMailThreadRead(QString botId, QString threadId) override;
    QCoro::Task<QByteArray> downloadMailAttachment(QString botId, QString threadId,
                                                   QString attachmentId) override;

private:
    ControlPlaneRequester m_request;
    ControlPlaneTextRequester m_pages;
    ControlPlaneDownloader m_download;
};

} // namespace orvo
