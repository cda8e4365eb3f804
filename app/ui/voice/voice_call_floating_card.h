#pragma once

#include "models/chat_records.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace orvo {

class BotAvatar;
class Clock;
class VoiceCallController;

// The small card of the active call over the workspace: the bot, what the call is doing with its
// running time, and the microphone and hang-up buttons. It shows nothing unless the controller's
// active call is with its bot, so it goes as soon as an end begins.
class VoiceCallFloatingCard : public QWidget {
    Q_OBJECT
public:
    VoiceCallFloatingCard(Bot bot, VoiceCallController *controller, QWidget *parent = nullptr,
                          Clock *clock = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Whether the card has anything to show.
    bool isShowingCall() const { return m_showing; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void update();
    void elide();

    Bot m_bot;
    QPointer<VoiceCallController> m_controller;
    QWidget *m_content = nullptr;
    BotAvatar *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_microphone = nullptr;
    QToolButton *m_end = nullptr;
    QString m_statusText;
    bool m_showing = false;
    bool m_speaking = false;
    bool m_mutedIcon = false;
};

} // namespace orvo
