#pragma once

#include "models/chat_records.h"
#include "ui/widgets/bot_avatar_metrics.h"
#include "ui/widgets/bot_avatar_motion.h"

#include <QWidget>

#include <memory>

namespace orvo {

class Clock;

struct BotAvatarInputs {
    Bot bot; // the id picks the character and its rhythm; the name labels the picture
    int size = design::metrics::botPresence::defaultAvatarSize;
    bool highlighted = false; // the stronger tint and the accent ring of the editor's preview
    bool animate = false;     // may move, if the presence scope and the settings allow it
    bool speaking = false;    // a voice call's agent is talking
};

// The round badge with a bot's character, the one view that shows a bot anywhere. Only the
// selected bot moves, only while the app is in the foreground, the avatar is shown and reduced
// motion is off; every other avatar is a still picture. Its motion follows the bot's presence
// from the nearest BotPresenceScope; timers and animation frames run on the given clock.
//   auto *avatar = new BotAvatar(row);
//   avatar->setInputs({bot, 40, false, /*animate*/ true});
class BotAvatar : public QWidget {
    Q_OBJECT
public:
    explicit BotAvatar(QWidget *parent = nullptr, Clock *clock = nullptr);
    ~BotAvatar() override;
    Q_DISABLE_COPY(BotAvatar)

    void setInputs(const BotAvatarInputs &inputs);
    const BotAvatarInputs &inputs() const;

    BotAvatarMotion motion() const;
    // The frame the next paint draws.
    MotionFrame frame() const;
    bool isHopping() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::unique_ptr<class BotAvatarPrivate> const d;
};

} // namespace orvo
