#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <optional>

namespace orvo {

// The live voice call of the account, as the home drives it: it listens to changed(), asks which
// bot the call is with, and ends the call on an account reset, when that bot is deleted and at
// disposal. This base does nothing (no call is ever active) until the voice feature fills it in.
class VoiceCallController : public QObject {
    Q_OBJECT
public:
    VoiceCallController() = default;
    Q_DISABLE_COPY(VoiceCallController)

    virtual bool isStarting() const { return false; }
    virtual bool isConnected() const { return false; }
    virtual bool isEnding() const { return false; }
    // The bot whose call is starting or connected and not ending.
    virtual std::optional<QString> activeBotId() const { return std::nullopt; }
    virtual QCoro::Task<> end(bool endServerSession = true);
    virtual void dispose() {}

signals:
    void changed();
};

} // namespace orvo
