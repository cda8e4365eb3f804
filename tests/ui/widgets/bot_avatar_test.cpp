/*
 * These tests drive a real avatar widget through the three things it listens to: its inputs, a
 * presence snapshot reached through a scope on the host, and the process-wide reduced motion
 * setting. Time comes from a manual clock, so loops, bursts and hops move on only when a test
 * advances it, and its pending calls show what the avatar has scheduled. Most tests show the host
 * first, publish a presence and then read the motion, the frame or the rendered picture. Painting
 * still goes through Qt's event loop, in real time.
 */
#include "ui/widgets/bot_avatar.h"

#include "core/clock.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/bot_character_painter.h"
#include "ui/widgets/bot_presence_views.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

using M = BotAvatarMotion;
using S = BotPresenceState;

// Picture and rhythm both follow from this id, so changing it also changes the pinned delay of
// 2842 ms further down.
const QString kAvatarBot = QStringLiteral("bot-ada");

Bot avatarTestBot(const QString &id = kAvatarBot, const QString &name = QStringLiteral("Ada"),
                  std::uint32_t color = 0xFFFF8757u)
{
    Bot bot;
    bot.id = id;
    bot.name = name;
    bot.colorValue = color;
    return bot;
}

BotAvatarInputs avatarTestInputs(const Bot &bot = avatarTestBot(), bool animate = true)
{
    BotAvatarInputs inputs;
    inputs.bot = bot;
    inputs.size = 40;
    inputs.animate = animate;
    return inputs;
}

// Counts the paints that reach a widget.
class AvatarPaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false lets the event travel on, so the avatar still paints itself while being
    // counted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class BotAvatarTest : public ::testing::Test {
protected:
    // The host stays hidden here. A hidden avatar is still, so a test that needs movement calls
    // showHost() first.
    void SetUp() override
    {
        scope = new BotPresenceScope(&snapshot, &host);
        host.resize(200, 100);
        avatar = new BotAvatar(&host, &clock);
        avatar->setInputs(avatarTestInputs());
    }
    // The setting is shared by the whole process. Resetting it here, which also happens after a
    // failed assertion, keeps reduced motion from leaking into the next test.
    void TearDown() override { design::MotionSettings::instance().setReducedMotion(false); }

    void showHost()
    {
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // Each call replaces the whole snapshot, with this one bot as its only presence. The defaults
    // meet the conditions for moving: foreground and selected. Replies that are not passed again
    // are gone from the snapshot, and std::nullopt means that no bot is selected.
    void publish(S state, bool foreground = true,
                 std::optional<QString> selected = QStringLiteral("bot-ada"),
                 QMap<QString, Instant> replies = {})
    {
        snapshot.update(replies, foreground, {{kAvatarBot, BotPresence(state)}}, selected);
    }

    void publishReply(std::int64_t millis, S state = S::available)
    {
        publish(state, true, kAvatarBot, {{kAvatarBot, Instant::fromMillis(millis, true)}});
    }

    // The delay of the one pending call (the burst timer while nothing animates).
    std::int64_t onlyPendingDelay() const
    {
        const std::vector<std::int64_t> due = clock.pendingDueIn();
        EXPECT_EQ(due.size(), 1u);
        // An empty list has no front to read. The -1 lies below every accepted delay, so the
        // caller's range check fails too.
        return due.empty() ? -1 : due.front();
    }

    // The avatar's own painting on a transparent image, without any window background.
    QImage picture() const
    {
        QImage image(avatar->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels. Without the fill two pictures of the same avatar
        // could compare unequal.
        image.fill(Qt::transparent);
        avatar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // Members are destroyed in reverse order, so the host and its child avatar go while the clock
    // and the snapshot still exist. The avatar cancels its pending calls on that clock, so the
    // clock has to be declared before the host.
    ManualClock clock;
    BotPresenceSnapshot snapshot;
    QWidget host;
    BotPresenceScope *scope = nullptr;
    BotAvatar *avatar = nullptr;
};

// The first row meets every condition and moves; each later row breaks exactly one of them and
// relies on the defaults for the rest, including the expected still. The state is working
// throughout, so a missed condition would show as thinking.
TEST_F(BotAvatarTest, StillUnlessEveryConditionForMovingHolds)
{
    struct Case {
        const char *name;
        bool animate = true;
        bool foreground = true;
        bool selected = true;
        bool reduced = false;
        bool inScope = true;
        bool shown = true;
        M expected = M::still;
    };
    const Case cases[] = {
        {"all hold", true, true, true, false, true, true, M::thinking},
        {"not animated", false},
        {"in the background", true, false},
        {"not selected", true, true, false},
        {"reduced motion", true, true, true, true},
        {"no scope", true, true, true, false, false},
        {"hidden", true, true, true, false, true, false},
    };
    showHost();
    for (const Case &c : cases) {
        design::MotionSettings::instance().setReducedMotion(c.reduced);
        // A second window without a presence scope. It lives for one round only, and it would
        // delete the avatar with it if the avatar were still its child at the end.
        QWidget outside;
        outside.show();
        avatar->setParent(c.inScope ? &host : &outside);
        // Moving a widget to another parent hides it, so visibility is set after the parent.
        avatar->setVisible(c.shown);
        avatar->setInputs(avatarTestInputs(avatarTestBot(), c.animate));
        publish(S::working, c.foreground,
                c.selected ? std::optional<QString>(kAvatarBot) : QStringLiteral("bot-other"));
        EXPECT_EQ(avatar->motion(), c.expected) << c.name;
        EXPECT_EQ(avatar->objectName(),
                  c.expected == M::still ? QString() : QStringLiteral("bot-avatar-motion"))
            << c.name;
        if (c.expected == M::still) {
            EXPECT_EQ(clock.pendingCount(), 0) << c.name;
        }
        // Back to the host before the outside window is destroyed, then to a state that is still,
        // so that the next row does not inherit a running motion.
        avatar->setParent(&host);
        avatar->show();
        publish(S::offline, false, std::nullopt);
    }
}

// Sleepy is not still, yet it has no object name and schedules nothing. The picture must equal one
// painted directly with neither script nor frame source, and stay the same after five seconds.
TEST_F(BotAvatarTest, TheSelectedOfflineBotDozesWithoutMoving)
{
    showHost();
    publish(S::offline);
    EXPECT_EQ(avatar->motion(), M::sleepy);
    EXPECT_TRUE(avatar->objectName().isEmpty());
    EXPECT_EQ(clock.pendingCount(), 0);

    QImage expected(avatar->size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter canvas(&expected);
        BotCharacterPainter(BotCharacterDesign::fromId(kAvatarBot), false, M::sleepy)
            .paint(canvas, QSizeF(40, 40));
    }
    const QImage before = picture();
    EXPECT_EQ(before, expected);
    clock.advance(5000);
    EXPECT_EQ(picture(), before);

    // Not selected, the same offline bot keeps its eyes open.
    publish(S::offline, true, QStringLiteral("bot-other"));
    EXPECT_EQ(avatar->motion(), M::still);
    EXPECT_NE(picture(), before);
}

TEST_F(BotAvatarTest, SpeakingWinsOverThePresence)
{
    showHost();
    publish(S::offline);
    BotAvatarInputs speaking = avatarTestInputs();
    speaking.speaking = true;
    avatar->setInputs(speaking);
    EXPECT_EQ(avatar->motion(), M::speaking);
    // Between speaking and thinking the loop keeps running where it was.
    clock.advance(3000);
    const double before = avatar->frame().cycleTime;
    // The order matters: working is published while the bot still speaks. Ending the speech first
    // would fall back to offline, which is sleepy, and the loop would not carry over.
    publish(S::working);
    avatar->setInputs(avatarTestInputs());
    EXPECT_EQ(avatar->motion(), M::thinking);
    EXPECT_NEAR(avatar->frame().cycleTime, before, 0.05);
}

TEST_F(BotAvatarTest, WorkingLoopsForTwentyFourSecondsAndAvailableStartsABurst)
{
    showHost();
    publish(S::working);
    ASSERT_EQ(avatar->motion(), M::thinking);
    EXPECT_EQ(avatar->objectName(), QStringLiteral("bot-avatar-motion"));
    clock.advance(12'000);
    EXPECT_NEAR(avatar->frame().cycleTime, 12, 0.05);
    // 12,000 and 12,100 ms make 24,100, which is 100 ms into the second round of 24 s.
    clock.advance(12'100);
    EXPECT_NEAR(avatar->frame().cycleTime, 0.1, 0.05); // round again

    publish(S::available);
    ASSERT_EQ(avatar->motion(), M::idle);
    // Leaving the script for idle clears the frame. From here the burst timer is the one pending
    // call, due in 1200 to 4799 ms.
    EXPECT_EQ(avatar->frame().progress, 0);
    EXPECT_EQ(avatar->frame().cycleTime, 0);
    const std::int64_t delay = onlyPendingDelay();
    EXPECT_GE(delay, 1200);
    EXPECT_LT(delay, 4800);

    // One millisecond short of the delay nothing has started; the last one starts the burst.
    clock.advance(delay - 1);
    EXPECT_FALSE(avatar->frame().burst);
    clock.advance(1);
    ASSERT_TRUE(avatar->frame().burst);
    // The length is copied out now because the frame no longer holds a burst once it has ended.
    const int duration = avatar->frame().burst->durationMillis;
    // When the burst has run its course, the next one is scheduled.
    clock.advance(duration);
    EXPECT_FALSE(avatar->frame().burst);
    const std::int64_t next = onlyPendingDelay();
    EXPECT_GE(next, 1200);
    EXPECT_LT(next, 4800);
}

TEST_F(BotAvatarTest, EachBotHasItsOwnRepeatableRhythm)
{
    showHost();
    publish(S::available);
    const std::int64_t first = onlyPendingDelay();
    // Drawn from the id's own seed: the same on every run.
    EXPECT_EQ(first, 2842);

    // A second avatar with its own clock and host reads the same snapshot. The clock is declared
    // before the host so that it outlives the avatar in it.
    ManualClock otherClock;
    QWidget otherHost;
    new BotPresenceScope(&snapshot, &otherHost);
    auto *twin = new BotAvatar(&otherHost, &otherClock);
    twin->setInputs(avatarTestInputs());
    otherHost.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&otherHost));
    publish(S::available);
    ASSERT_EQ(otherClock.pendingDueIn().size(), 1u);
    EXPECT_EQ(otherClock.pendingDueIn().front(), first);

    // Another bot shown by the same view takes that bot's rhythm from its start.
    const Bot bo = avatarTestBot(QStringLiteral("bot-bo"), QStringLiteral("Bo"));
    // Only Bo is present and selected now, so both avatars, which still show Ada, are still until
    // their inputs change. They are then compared with each other, not with a fixed figure.
    snapshot.update({}, true, {{bo.id, BotPresence(S::available)}}, bo.id);
    avatar->setInputs(avatarTestInputs(bo));
    twin->setInputs(avatarTestInputs(bo));
    ASSERT_EQ(otherClock.pendingDueIn().size(), 1u);
    EXPECT_EQ(onlyPendingDelay(), otherClock.pendingDueIn().front());
}

// The first reply only sets the mark; after it, a strictly later one hops. The pulse runs from 0
// to 1 in 600 ms, so it is near 0.5 after 300 ms and gone after another 300.
TEST_F(BotAvatarTest, OnlyANewerReplyWhileMovingHops)
{
    showHost();
    publishReply(1000);
    EXPECT_FALSE(avatar->isHopping()) << "the first reply seen is not news";
    publishReply(2000);
    EXPECT_TRUE(avatar->isHopping());
    ASSERT_TRUE(avatar->frame().pulse);
    clock.advance(300);
    EXPECT_NEAR(*avatar->frame().pulse, 0.5, 0.03);
    clock.advance(300);
    EXPECT_FALSE(avatar->isHopping());
    EXPECT_FALSE(avatar->frame().pulse);

    publishReply(2000, S::idle); // equal
    EXPECT_FALSE(avatar->isHopping());
    publishReply(1500); // older
    EXPECT_FALSE(avatar->isHopping());

    // A newer reply while not selected is remembered without a hop.
    publish(S::available, true, QStringLiteral("bot-other"),
            {{kAvatarBot, Instant::fromMillis(3000, true)}});
    EXPECT_FALSE(avatar->isHopping());
    // Selected again with the same 3000: the mark moved while the bot was not selected, so the old
    // reply does not hop late.
    publishReply(3000);
    EXPECT_FALSE(avatar->isHopping());
    publishReply(4000);
    EXPECT_TRUE(avatar->isHopping());
}

TEST_F(BotAvatarTest, AnotherBotForgetsTheRememberedReply)
{
    showHost();
    publishReply(1000);
    const Bot bo = avatarTestBot(QStringLiteral("bot-bo"), QStringLiteral("Bo"));
    // 5000 is later than the 1000 remembered for Ada, so a mark carried over to Bo would cause a
    // hop.
    snapshot.update({{bo.id, Instant::fromMillis(5000, true)}}, true,
                    {{bo.id, BotPresence(S::available)}}, bo.id);
    avatar->setInputs(avatarTestInputs(bo));
    EXPECT_EQ(avatar->motion(), M::idle);
    EXPECT_FALSE(avatar->isHopping()) << "the new bot's first reply is only remembered";
}

TEST_F(BotAvatarTest, PictureDependsOnTheIdAloneAndTheNameLabelsIt)
{
    showHost();
    avatar->setInputs(
        avatarTestInputs(avatarTestBot(kAvatarBot, QStringLiteral("Ada"), 0xFF112233)));
    EXPECT_EQ(avatar->accessibleName(), QStringLiteral("Ada character"));
    EXPECT_EQ(avatar->size(), QSize(40, 40));
    const QImage ada = picture();
    avatar->setInputs(
        avatarTestInputs(avatarTestBot(kAvatarBot, QStringLiteral("Grace"), 0xFFAABBCC)));
    EXPECT_EQ(avatar->accessibleName(), QStringLiteral("Grace character"));
    EXPECT_EQ(picture(), ada);

    BotAvatarInputs highlighted = avatarTestInputs();
    highlighted.highlighted = true;
    avatar->setInputs(highlighted);
    EXPECT_NE(picture(), ada);
    // These inputs are not highlighted, so only the id's letter case can account for the
    // difference.
    avatar->setInputs(avatarTestInputs(avatarTestBot(QStringLiteral("bot-ADA"))));
    EXPECT_NE(picture(), ada);
}

TEST_F(BotAvatarTest, RepaintsWhenWhatItDrawsChangesNotForANewName)
{
    showHost();
    AvatarPaintCounter counter;
    avatar->installEventFilter(&counter);
    // Widget updates arrive as events, so a paint is counted only after the event loop has run.
    const auto settle = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    settle();
    // The paints caused by showing the window are dropped, so the count below belongs to the
    // change of name.
    counter.paints = 0;

    avatar->setInputs(avatarTestInputs(avatarTestBot(kAvatarBot, QStringLiteral("Grace"))));
    settle();
    EXPECT_EQ(counter.paints, 0);

    BotAvatarInputs highlighted = avatarTestInputs();
    highlighted.highlighted = true;
    avatar->setInputs(highlighted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 1000));

    // A moving avatar repaints on its animation's frames.
    publish(S::working);
    settle();
    // Starting to move repaints by itself. Zeroing the count after that leaves only paints caused
    // by advancing the clock.
    counter.paints = 0;
    clock.advance(100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 1000));
}

TEST_F(BotAvatarTest, GoingAwayCancelsEveryTimer)
{
    showHost();
    publish(S::working);
    EXPECT_GT(clock.pendingCount(), 0);
    // The two replies leave a hop running beside the idle rhythm, so the deletion has more than
    // one thing to cancel. A call left on the clock would reach a deleted avatar when time
    // advances.
    publishReply(1000);
    publishReply(2000);
    delete avatar;
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(30'000); // nothing left to fire
}

// The setting alone has to stop and restart the motion: nothing is published and no inputs are set
// between the two changes.
TEST_F(BotAvatarTest, ReducedMotionStopsAMovingAvatar)
{
    showHost();
    publish(S::working);
    ASSERT_EQ(avatar->motion(), M::thinking);
    design::MotionSettings::instance().setReducedMotion(true);
    EXPECT_EQ(avatar->motion(), M::still);
    EXPECT_EQ(clock.pendingCount(), 0);
    design::MotionSettings::instance().setReducedMotion(false);
    EXPECT_EQ(avatar->motion(), M::thinking);
}

} // namespace
} // namespace orvo
