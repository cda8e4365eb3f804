/*
 * Turns inputs, visibility, presence and the motion settings into the movement of one avatar
 * widget. Changes that matter meet in chooseMotion(), which picks the motion, starts or stops the
 * animations and rebuilds the painter. Idle and attentive avatars alternate between a random wait
 * on burstTimer and one burst played by `main`; thinking and speaking ones keep `main` going
 * round. The animations just ask for repaints, and the painter calls back into frame() for the
 * current values when it draws. The clock is held by reference and has to outlive the widget.
 */
#include "ui/widgets/bot_avatar.h"

#include "core/clock.h"
#include "models/bot_character_design.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/bot_character_painter.h"
#include "ui/widgets/bot_presence_views.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

constexpr int kFrameMillis = 16;

// An animation from 0 to 1 over a duration, stepped by the clock about 60 times a second, so
// tests move it with a manual clock. Cancels its pending step when destroyed.
class ClockAnimation {
public:
    ClockAnimation(Clock &clock, int durationMillis, std::function<void()> ticked,
                   std::function<void()> completed = {})
        : m_clock(clock), m_duration(durationMillis), m_ticked(std::move(ticked)),
          m_completed(std::move(completed))
    {}
    ~ClockAnimation() { cancelStep(); }
    Q_DISABLE_COPY(ClockAnimation)

    double value() const { return m_value; }
    bool isRunning() const { return m_running; }
    // The floor of 1 keeps step() from dividing by zero. Set the duration before starting a run:
    // the end time of a run in progress stays as start() computed it.
    void setDuration(int millis) { m_duration = std::max(1, millis); }

    // Once from `from` to 1.
    void forward(double from)
    {
        m_value = from;
        start(false);
    }
    // Round and round, from where it stands.
    void repeat() { start(true); }
    void stop()
    {
        m_running = false;
        cancelStep();
    }
    void reset()
    {
        stop();
        m_value = 0;
    }

private:
    // Drops any pending step first, so a restart leaves one chain of steps. The run takes just the
    // share of the duration still ahead: from 0.25 with a duration of 400 it ends after 300 ms.
    void start(bool repeating)
    {
        cancelStep();
        m_repeating = repeating;
        m_running = true;
        m_startMillis = m_clock.now().millis();
        m_startValue = m_value;
        m_endMillis = m_startMillis + std::llround((1 - m_startValue) * m_duration);
        scheduleStep();
    }

    void scheduleStep()
    {
        // The last step of a single run falls on its end exactly.
        const std::int64_t remaining = m_endMillis - m_clock.now().millis();
        // The lower bound of 1 covers an end that has already passed: the run still gets one more
        // step, and that step completes it.
        const std::int64_t delay =
            m_repeating ? kFrameMillis : std::clamp<std::int64_t>(remaining, 1, kFrameMillis);
        m_step = m_clock.schedule(delay, [this] { step(); });
    }

    // Takes the value from the time since the start, not from the number of steps, so late steps
    // skip ahead without drifting. A 24,000 ms loop started at 0 stands at fmod(1.25, 1) = 0.25
    // after 30,000 ms.
    void step()
    {
        m_step.reset();
        const std::int64_t now = m_clock.now().millis();
        const double elapsed = static_cast<double>(now - m_startMillis) / m_duration;
        if (m_repeating) {
            m_value = std::fmod(m_startValue + elapsed, 1.0);
        } else if (now >= m_endMillis) {
            m_value = 1;
            // Cleared before the callbacks, so they already see a finished run. A callback may
            // start a new run, which schedules its own step; hence the return below without
            // scheduleStep().
            m_running = false;
            m_ticked();
            if (m_completed)
                m_completed();
            return;
        } else {
            m_value = m_startValue + elapsed;
        }
        m_ticked();
        scheduleStep();
    }

    void cancelStep()
    {
        if (m_step)
            m_step->cancel();
        m_step.reset();
    }

    Clock &m_clock;
    int m_duration;
    std::function<void()> m_ticked;
    std::function<void()> m_completed;
    double m_value = 0;
    double m_startValue = 0;
    bool m_running = false;
    bool m_repeating = false;
    std::int64_t m_startMillis = 0;
    std::int64_t m_endMillis = 0;
    std::shared_ptr<ScheduledCall> m_step;
};

bool sameLook(const BotAvatarInputs &a, const BotAvatarInputs &b)
{
    return a.bot.id == b.bot.id && a.bot.name == b.bot.name && a.size == b.size &&
           a.highlighted == b.highlighted && a.animate == b.animate && a.speaking == b.speaking;
}

} // namespace

class BotAvatarPrivate {
public:
    BotAvatarPrivate(BotAvatar *view, Clock &clock) : q(view), clock(clock) {}
    // The burst timer's callback holds a plain pointer to this object, so it has to be cancelled
    // before the object goes.
    ~BotAvatarPrivate() { stopMotion(); }

    void chooseMotion();
    void stopMotion();
    void dropBotState();
    void scheduleBurst();
    void fireBurst();
    void mainCompleted();
    void checkReplyHop(const BotPresenceScope *scope);
    void rebuildPainter();
    MotionFrame frame() const;
    bool mayMove(const BotPresenceScope *scope) const;

    BotAvatar *q;
    Clock &clock;
    BotPresenceScopeWatch *watch = nullptr;
    BotAvatarInputs inputs;
    BotCharacterDesign design = BotCharacterDesign::fromId(QString());
    bool shown = false;

    BotAvatarMotion motion = BotAvatarMotion::still;
    std::unique_ptr<ClockAnimation> main;
    std::unique_ptr<ClockAnimation> hop;
    // Set while the next burst is being waited for, and null while one plays.
    std::shared_ptr<ScheduledCall> burstTimer;
    std::optional<Burst> burst;
    // Kept when motion stops and starts again, so the bot's sequence of waits and bursts goes on
    // instead of beginning anew; dropped when the bot changes.
    std::unique_ptr<MotionRandom> burstRandom;
    std::shared_ptr<const MotionScript> script;
    std::optional<Instant> lastReply;
    std::unique_ptr<BotCharacterPainter> painter;
};

bool BotAvatarPrivate::mayMove(const BotPresenceScope *scope) const
{
    return inputs.animate && scope && scope->appInForeground() &&
           scope->selectedBotId() == inputs.bot.id && shown &&
           !design::MotionSettings::instance().reducedMotion();
}

// May be called at any time, also when nothing changed: a loop, a burst or a wait that still suits
// the new motion is left running. Between idle and attentive a burst in progress plays to its end.
void BotAvatarPrivate::chooseMotion()
{
    const BotPresenceScope *scope = watch ? watch->scope() : nullptr;
    const BotAvatarMotion next =
        mayMove(scope)
            ? botAvatarMotionFor(scope->presenceFor(inputs.bot.id).state(), inputs.speaking)
            : BotAvatarMotion::still;
    const BotAvatarMotion previous = motion;
    if (!motionMoves(next)) {
        stopMotion();
    } else {
        const bool hadAnimation = main != nullptr;
        if (!main)
            main = std::make_unique<ClockAnimation>(
                clock, avatarMotion::scriptMillis, [this] { q->update(); },
                [this] { mainCompleted(); });
        if (motionIsScripted(next)) {
            // Thinking and speaking share one loop: going from one to the other keeps it.
            if (!motionIsScripted(previous) || !hadAnimation) {
                if (burstTimer)
                    burstTimer->cancel();
                burstTimer.reset();
                burst.reset();
                // A burst may have left a duration as short as 150 ms. The loop goes on from the
                // value the burst reached, so one cut off at 0.5 enters the script at 12 seconds.
                main->setDuration(avatarMotion::scriptMillis);
                main->repeat();
            }
        } else if (motionIsScripted(previous) && hadAnimation) {
            // Takes the progress back to 0 and ends the loop; the first burst comes after a wait
            // like the later ones.
            main->reset();
            scheduleBurst();
        } else if (!burstTimer && !main->isRunning()) {
            // A running burst schedules the next one when it completes.
            scheduleBurst();
        }
        if (!script)
            script = std::make_shared<const MotionScript>(MotionScript::forBot(inputs.bot.id));
    }
    // Stored before the next calls, since both checkReplyHop() and rebuildPainter() read it.
    motion = next;
    checkReplyHop(scope);
    q->setObjectName(motionMoves(motion) ? QStringLiteral("bot-avatar-motion") : QString());
    rebuildPainter();
}

// Leaves the script, the random source and the last reply alone, as they belong to the bot and not
// to the movement; dropBotState() clears those too.
void BotAvatarPrivate::stopMotion()
{
    if (burstTimer)
        burstTimer->cancel();
    burstTimer.reset();
    burst.reset();
    main.reset();
    hop.reset();
}

void BotAvatarPrivate::dropBotState()
{
    stopMotion();
    motion = BotAvatarMotion::still;
    script.reset();
    burstRandom.reset();
    lastReply.reset();
}

void BotAvatarPrivate::scheduleBurst()
{
    if (burstTimer)
        burstTimer->cancel();
    if (!burstRandom)
        burstRandom = std::make_unique<MotionRandom>(BotCharacterDesign::stableHash(inputs.bot.id) ^
                                                     avatarMotion::burstSeedSalt);
    // Gives a wait of 1200 to 4799 ms. The wait and the burst draw from the same source in turn,
    // so an added draw would shift what follows.
    const int delay = avatarMotion::burstDelayMinMillis +
                      burstRandom->nextInt(avatarMotion::burstDelayRangeMillis);
    burstTimer = clock.schedule(delay, [this] { fireBurst(); });
}

void BotAvatarPrivate::fireBurst()
{
    burstTimer.reset();
    if (!main || motionIsScripted(motion) || !motionMoves(motion))
        return;
    burst = Burst::pick(*burstRandom, motion, design.body);
    main->setDuration(burst->durationMillis);
    main->forward(0);
}

// Runs inside step() of `main`, so it must not destroy that animation. Its value stays at 1 during
// the wait, which moves nothing once the burst is cleared.
void BotAvatarPrivate::mainCompleted()
{
    if (motionIsScripted(motion))
        return;
    burst.reset();
    if (motionMoves(motion))
        scheduleBurst();
    q->update();
}

// A reply that arrives while the avatar is still is remembered as well, so it causes no late hop
// when the bot starts to move. A newer reply during a hop starts the hop over.
void BotAvatarPrivate::checkReplyHop(const BotPresenceScope *scope)
{
    if (!scope)
        return;
    const QMap<QString, Instant> replies = scope->latestReplies();
    const auto found = replies.constFind(inputs.bot.id);
    if (found == replies.cend())
        return;
    const Instant reply = *found;
    if (lastReply && !reply.isAfter(*lastReply))
        return;
    // The first reply seen is only remembered: it is not news to the user.
    if (lastReply && motionMoves(motion)) {
        if (!hop)
            hop = std::make_unique<ClockAnimation>(clock, avatarMotion::hopMillis,
                                                   [this] { q->update(); });
        hop->forward(0);
    }
    lastReply = reply;
}

// The frame source captures this object, which also owns the painter, so the pointer stays valid.
// The new painter is kept even when it looks the same as the old one.
void BotAvatarPrivate::rebuildPainter()
{
    const bool moving = motionMoves(motion);
    auto next = std::make_unique<BotCharacterPainter>(
        design, inputs.highlighted, motion, moving ? script : nullptr,
        moving ? BotCharacterPainter::FrameSource([this] { return frame(); })
               : BotCharacterPainter::FrameSource());
    if (!painter || next->shouldRepaint(*painter))
        q->update();
    painter = std::move(next);
}

MotionFrame BotAvatarPrivate::frame() const
{
    MotionFrame result;
    const double progress = main ? main->value() : 0;
    result.cycleTime = motionIsScripted(motion) ? progress * avatarMotion::scriptSeconds : 0;
    result.burst = burst;
    result.progress = progress;
    if (hop && hop->isRunning())
        result.pulse = hop->value();
    return result;
}

BotAvatar::BotAvatar(QWidget *parent, Clock *clock)
    : QWidget(parent), d(std::make_unique<BotAvatarPrivate>(this, clock ? *clock : Clock::system()))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFixedSize(d->inputs.size, d->inputs.size);
    d->watch = new BotPresenceScopeWatch(this, [this] { d->chooseMotion(); });
    connect(&design::MotionSettings::instance(), &design::MotionSettings::changed, this,
            [this] { d->chooseMotion(); });
    d->chooseMotion();
    setAccessibleName(d->inputs.bot.name + QStringLiteral(" character"));
}

BotAvatar::~BotAvatar()
{
    // Nothing may choose a motion for a half-destroyed view.
    disconnect(&design::MotionSettings::instance(), nullptr, this, nullptr);
    // Deleted here, while `d` still exists, because its callback goes through `d`.
    delete d->watch;
    d->watch = nullptr;
}

void BotAvatar::setInputs(const BotAvatarInputs &inputs)
{
    // Nothing visible changes, but the inputs are still stored so that inputs() returns what was
    // last set.
    if (sameLook(inputs, d->inputs)) {
        d->inputs = inputs;
        return;
    }
    if (inputs.bot.id != d->inputs.bot.id)
        d->dropBotState();
    d->inputs = inputs;
    d->design = BotCharacterDesign::fromBot(inputs.bot);
    if (size() != QSize(inputs.size, inputs.size))
        setFixedSize(std::max(0, inputs.size), std::max(0, inputs.size));
    setAccessibleName(inputs.bot.name + QStringLiteral(" character"));
    d->chooseMotion();
}

const BotAvatarInputs &BotAvatar::inputs() const
{
    return d->inputs;
}

BotAvatarMotion BotAvatar::motion() const
{
    return d->motion;
}

MotionFrame BotAvatar::frame() const
{
    return d->frame();
}

bool BotAvatar::isHopping() const
{
    return d->hop && d->hop->isRunning();
}

QSize BotAvatar::sizeHint() const
{
    return {d->inputs.size, d->inputs.size};
}

void BotAvatar::paintEvent(QPaintEvent *)
{
    if (!d->painter)
        return;
    QPainter painter(this);
    d->painter->paint(painter, QSizeF(size()));
}

void BotAvatar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Set before choosing, since mayMove() reads it.
    d->shown = true;
    d->chooseMotion();
}

void BotAvatar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden avatar, like one on a page that is not shown, keeps still.
    d->shown = false;
    d->chooseMotion();
}

} // namespace orvo
