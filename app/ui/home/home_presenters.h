#pragma once

#include "core/json_fwd.h"
#include "models/chat_context_ref.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

// What the home state shows over the workspace, apart from its rebuilds: the review of one saved
// send and the page of a cited document. The home state opens them through virtual members, so
// that tests answer for the user.
namespace orvo {

// A write-ahead record of a send whose delivery was never confirmed, under its client nonce.
struct SavedSend {
    QString nonce;
    std::shared_ptr<const Json> record;

    QString botId() const;
    QString text() const;
    QStringList attachmentIds() const;
    std::optional<QString> localConversationId() const;
    std::optional<QString> replyTo() const;
    // A copy of the record's "context" when it is an object.
    std::shared_ptr<const Json> context() const;
};

// The line above the composer: "2 saved sends · Review", or why saved sends cannot be read.
struct SavedSendsLine {
    QString text;
    bool unavailable = false;
    QList<SavedSend> sends; // empty when unavailable
};

// The review dialog's inputs.
struct SavedSendReview {
    QString text;
    int attachmentCount = 0;
};

// "Keep" and a dismissed dialog alike end the review.
enum class SavedSendChoice { keep, remove, retry };

// A verified document to show beside the bot's floating chat.
struct CitationDocument {
    QString botId;
    QString filename;
    QByteArray bytes;
    std::optional<std::int64_t> initialPage;
    std::optional<QString> locationLabel;
    ChatContextRef context;
};

// A page pushed over the workspace.
class HomeDocumentPage {
public:
    virtual ~HomeDocumentPage() = default;
    // Completes when the page is gone, closed by the user or removed.
    virtual QCoro::Task<> closed() = 0;
    virtual bool isActive() const = 0;
    // Takes the page away from its navigator.
    virtual void remove() = 0;
};

} // namespace orvo
