#pragma once

#include "models/chat_records.h"
#include "services/control_plane/bot_system/bot_system.h"
#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/chat_search/chat_search.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/runs/agent_runs.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ChatRecoveryStore;
class ControlPlaneGateway;
class SessionRequestRegistry;
struct BotActivity;
struct ResearchCardActions;

// The recent-activity card beside a direct chat: what the home hands to it.
struct ChatActivityCard {
    QString botName;
    QList<std::shared_ptr<const BotActivity>> items;
    bool loading = false;
    std::optional<QString> error;
    std::function<void()> onRefresh;
    std::function<void()> onViewAll;
    std::function<void(std::shared_ptr<const BotActivity>)> onOpenItem;
};

using ChatHistorySearcher =
    std::function<QCoro::Task<ChatSearchPage>(QString query, std::optional<QString> before)>;
using ChatSearchMessageReader = std::function<QCoro::Task<QString>(ChatSearchItem item)>;
using ChatAsyncAction = std::function<QCoro::Task<>()>;

// Everything the chat panel shows and every operation it may start, built by the home on every
// change (home_chat_panel_inputs.cpp). The panel reads nothing else and calls the server only
// through these callbacks; an absent callback does nothing.
struct ChatPanelInputs {
    // --- Values --------------------------------------------------------------------------------
    std::shared_ptr<ChatRecoveryStore> recoveryStore;
    QPointer<QWidget> savedSends; // the strip of saved sends, owned by the home
    bool syncInterrupted = false;
    ChatAsyncAction onRetrySync;
    ChatHistorySearcher searchHistory;
    ChatSearchMessageReader readSearchMessage;
    bool hasServerHistory = false;
    std::optional<QString> olderHistoryError;
    ChatAsyncAction onLoadOlderHistory;
    QList<BotPtr> bots;
    BotPtr recipient;
    ConversationPtr conversation;
    QMap<QString, QString> runStatuses;
    bool sendingHere = false;
    bool runActive = false;
    bool sendingElsewhere = false;
    bool runActiveHere = false;
    std::optional<QString> workingBotId;
    bool agentRunsAvailable = false;
    std::optional<QString> notice;
    bool needsReview = false;
    std::optional<QString> reviewRunId;
    bool chatVisible = false;
    std::shared_ptr<const int> sessionToken; // compared by identity
    int activityCardReserve = 0;
    std::optional<ChatActivityCard> activityCard;
    bool showHeader = false;
    std::function<QCoro::Task<>(QString runId)> onCloseUncertainRun;
    bool serverConfigured = false;
    bool checkingServer = false;
    QMap<QString, RemoteComputer> computers;

    // --- Operations ----------------------------------------------------------------------------
    std::function<QCoro::Task<bool>(QString text, QStringList attachmentIds)> onSend;
    std::function<void()> onStop;
    std::function<void(ChatMessagePtr failed)> onRetryMessage;
    std::function<void()> onOpenServerSettings;
    std::function<void()> onCheckServer;
    ChatAsyncAction onProvisionComputer;
    ChatAsyncAction onRefreshComputer;
    ChatAsyncAction onStartComputer;
    ChatAsyncAction onOpenDesktop;
    std::function<QCoro::Task<ChatAttachment>(QString filename, QByteArray bytes)> uploadAttachment;
    std::function<void()> onManageStorage;
    std::function<void()> onAlertSettings;
    std::function<void(QString botId)> onOpenScheduledTasks;
    std::shared_ptr<ResearchCardActions> researchActions;
    std::function<void(ChatAttachmentRef attachment)> onOpenAttachment;
    std::function<void(ChatMessagePtr message, QString sourceId)> onOpenCitation;
    std::optional<RunQuestion> pendingQuestion;
    std::function<QCoro::Task<>(RunQuestion question, QString answer)> onAnswerQuestion;
    std::shared_ptr<SessionRequestRegistry> requestRegistry;
    std::function<bool(QString botId)> chatActionsAvailable;
    std::function<QCoro::Task<>(ChatMessagePtr message, std::optional<QString> emoji)> onReact;
    std::function<QCoro::Task<bool>(QString text, QStringList attachmentIds, QString replyTo)>
        onSendReply;
    QList<BotPtr> forwardTargets;
    std::function<QCoro::Task<QString>(ChatMessagePtr message, BotPtr target)> onForward;

    // onEditBot, the model, teaching, memory, peer and connector operations, the business setup
    // and the six gateway callbacks, passed on to the chat details dialog.
    ChatDetailsCallbacks detailsCallbacks;

    // A group: the conversation has more than one bot.
    bool isGroup() const { return conversation && conversation->botIds.size() > 1; }
};

} // namespace orvo
