#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/texting/texting.h"

namespace orvo {

// The account's texting connection, bots' numbers and text threads over a gateway's JSON call;
// the thread listing and an opened thread, long pages, are read into records off the UI thread
// from the call's unread body.
class TextingApi final : public TextingGateway {
public:
    TextingApi(ControlPlaneRequester request, ControlPlaneTextRequester pages);

    QCoro::Task<MessagingConnectionSettings> messagingConnection() override;
    QCoro::Task<MessagingConnectionSettings>
    saveMessagingConnection(MessagingConnectionChange change) override;
    QCoro::Task<MessagingConnectionSettings> deleteMessagingConnection() override;
    QCoro::Task<BotTextingStatus> textingStatus(QString botId) override;
    QCoro::Task<QList<AvailablePhoneNumber>> availablePhoneNumbers(QString botId,
                                                                   QString areaCode) override;
    QCoro::Task<BotPhoneNumber> claimPhoneNumber(QString botId, QString number) override;
    QCoro::Task<> releasePhoneNumber(QString botId) override;
    QCoro::Task<QList<TextThreadSummary>> textThreads(QString botId) override;
    QCoro::Task<TextThreadPage> textThread(QString botId, QString threadId) override;
    QCoro::Task<> markTextThreadRead(QString botId, QString threadId) override;

private:
    QCoro::Task<MessagingConnectionSettings> connectionCall(QString method,
                                                            std::optional<Json> body);

    ControlPlaneRequester m_request;
    ControlPlaneTextRequester m_pages;
};

} // namespace orvo
