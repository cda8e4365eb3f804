#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// One thing that needs the owner, across all the owner's bots: an open question of a run, a
// failure, an alert or a monitor.
struct InboxItem {
    QString id;
    QString kind; // "question", "failure", "alert" or "monitor"
    QString botId;
    QString botName;
    QString title;
    QString body;                 // empty when none was sent
    Instant createdAt;            // UTC, whole milliseconds
    bool canDismiss = false;      // never for a question: a question is cleared by answering it
    std::optional<QString> runId; // always set for a question
    std::optional<QString> questionId; // always set for a question
    std::optional<QString> monitorId;
    QStringList options; // the suggested answers of a question

    bool isQuestion() const { return kind == u"question"; }

    // Strict; every failure is the FormatError "Invalid inbox item" (no full stop).
    static InboxItem fromJson(const Json &value);

    bool operator==(const InboxItem &other) const = default;
};

// The server side of the attention inbox.
class AttentionInboxGateway {
public:
    virtual ~AttentionInboxGateway() = default;

    // GET /v1/account/inbox with "limit" 50 and the cursor when given; the reply unchanged (the
    // inbox checks it).
    virtual QCoro::Task<Json> listAttentionInbox(std::optional<QString> cursor) = 0;
    // POST /v1/account/inbox/{id}/dismiss with {}; the reply is ignored. An id that is empty,
    // "." or ".." is refused with "This inbox item is invalid." before any request.
    virtual QCoro::Task<> dismissAttentionItem(QString itemId) = 0;
};

} // namespace orvo
