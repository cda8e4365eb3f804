/*
 * Drives PresentationBridge through full-screen entries and exits, with a simulated window whose
 * transitions advance only when the test says so. A table lists runs as sequences of acts, with
 * the answers, toggle count, window state, flags and notification count they must end with. An act
 * calls the bridge or changes the window; the window queues notifications and passes them to the
 * bridge, which may toggle the window again from inside a notification. The channel tests at the
 * end make calls through the messenger, including one whose bridge is destroyed before it is
 * answered.
 */
#include "presentation_bridge.h"

#include "platform/host_channels.h"

#include "support/async.h"
#include "support/host_calls.h"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <optional>
#include <vector>

namespace orvo::host {
namespace {

using Flags = PresentationBridge::Flags;
using orvo::test::processEventsUntil;

// A window whose transitions take time: each toggle, or a change by the user, queues its "will"
// and its "did" notification, and the test hands them to the bridge one at a time. The window's
// full-screen state flips at "did".
class SteppedWindow : public PresentationWindow {
public:
    bool exists() const override { return m_exists; }
    bool isFullScreen() const override { return m_fullScreen; }
    void toggle() override
    {
        // Counts the bridge's requests; userToggles() queues the same kind of transition without
        // touching this number.
        ++toggles;
        queueTransition();
    }
    void setObserver(Observer observer) override { m_observer = std::move(observer); }

    void userToggles() { queueTransition(); }
    // The queue and the full-screen state stay as they are, so notifications already queued still
    // reach the bridge after exists() turns false.
    void destroy() { m_exists = false; }
    void setFullScreen(bool fullScreen) { m_fullScreen = fullScreen; }
    bool step()
    {
        if (m_queued.empty())
            return false;
        // Copied and removed before the observer runs, because the observer may call toggle(),
        // which adds to the same queue.
        const FullScreenTransition next = m_queued.front();
        m_queued.pop_front();
        // The state changes before the observer hears of it. If the bridge toggles during
        // didEnter, queueTransition() then sees full screen and an empty queue, and heads for an
        // exit.
        if (next == FullScreenTransition::didEnter || next == FullScreenTransition::didExit)
            m_fullScreen = next == FullScreenTransition::didEnter;
        if (m_observer)
            m_observer(next);
        return true;
    }
    void settle()
    {
        // Also drains what the observer queues on the way, so a deferred exit or entry runs to its
        // end within one settle.
        while (step()) {
        }
    }

    int toggles = 0;

private:
    void queueTransition()
    {
        // A transition heads away from where the last queued one ends.
        bool heading = !m_fullScreen;
        // With the window not full screen and one entry queued, heading starts true and the queued
        // didEnter turns it false, so willExit and didExit are added.
        for (FullScreenTransition queued : m_queued) {
            if (queued == FullScreenTransition::didEnter || queued == FullScreenTransition::didExit)
                heading = queued != FullScreenTransition::didEnter;
        }
        m_queued.push_back(heading ? FullScreenTransition::willEnter
                                   : FullScreenTransition::willExit);
        m_queued.push_back(heading ? FullScreenTransition::didEnter
                                   : FullScreenTransition::didExit);
    }

    bool m_exists = true;
    bool m_fullScreen = false;
    std::deque<FullScreenTransition> m_queued;
    Observer m_observer;
};

// enter and exit call the bridge and add one answer each; step delivers one notification and
// settle all of them; user starts a transition the bridge did not ask for; gone makes the window
// stop existing.
enum class Act { enter, exit, step, settle, user, gone };

// The answers hold one entry for each enter or exit in acts, in order. The fields after them are
// compared once the last act is done, with exitedSent counting the exitedFullScreen messages the
// app received.
struct BridgeRun {
    const char *name;
    bool startsInFullScreen;
    std::vector<Act> acts;
    std::vector<bool> answers;
    int toggles;
    bool endsInFullScreen;
    Flags flags;
    int exitedSent;
};

constexpr Flags owning{.ownsFullScreen = true};
constexpr Flags idle{};

// For example, "exit during the entry" toggles once for enter and delivers willEnter, and the exit
// is accepted but has to wait. At didEnter the bridge toggles a second time, the exit plays out,
// and the run ends idle with two toggles. Where another enter follows the exit during the entry,
// the pending exit is dropped and one toggle is enough. exitedSent is 1 in just one run, where the
// user ends a full screen the bridge owned.
const BridgeRun kRuns[] = {
    {"opens and closes",
     false,
     {Act::enter, Act::settle, Act::exit, Act::settle},
     {true, true},
     2,
     false,
     idle,
     0},
    {"enter twice after the entry",
     false,
     {Act::enter, Act::settle, Act::enter},
     {true, true},
     1,
     true,
     owning,
     0},
    {"enter twice during the entry",
     false,
     {Act::enter, Act::enter, Act::settle},
     {true, true},
     1,
     true,
     owning,
     0},
    {"exit without enter", false, {Act::exit, Act::settle}, {false}, 0, false, idle, 0},
    {"already full screen by the user",
     true,
     {Act::enter, Act::user, Act::settle, Act::exit, Act::settle},
     {false, false},
     0,
     false,
     idle,
     0},
    {"already full screen, exit leaves it so",
     true,
     {Act::enter, Act::exit, Act::settle},
     {false, false},
     0,
     true,
     idle,
     0},
    {"the user leaves an owned full screen",
     false,
     {Act::enter, Act::settle, Act::user, Act::settle, Act::exit},
     {true, false},
     1,
     false,
     idle,
     1},
    {"the user enters while the bridge would",
     false,
     {Act::user, Act::step, Act::enter, Act::settle},
     {false},
     0,
     true,
     idle,
     0},
    {"exit during the entry",
     false,
     {Act::enter, Act::step, Act::exit, Act::settle},
     {true, true},
     2,
     false,
     idle,
     0},
    {"enter, exit, enter during the entry",
     false,
     {Act::enter, Act::exit, Act::enter, Act::settle},
     {true, true, true},
     1,
     true,
     owning,
     0},
    {"enter while leaving full screen",
     false,
     {Act::enter, Act::settle, Act::exit, Act::step, Act::enter, Act::settle},
     {true, true, true},
     3,
     true,
     owning,
     0},
    {"enter then exit while leaving full screen",
     false,
     {Act::enter, Act::settle, Act::exit, Act::enter, Act::exit, Act::settle},
     {true, true, true, true},
     2,
     false,
     idle,
     0},
    {"window gone: enter", false, {Act::gone, Act::enter}, {false}, 0, false, idle, 0},
    {"window gone: exit of an owned full screen",
     false,
     {Act::enter, Act::settle, Act::gone, Act::exit},
     {true, true},
     1,
     true,
     idle,
     0},
    {"window gone: exit without ownership",
     false,
     {Act::gone, Act::exit},
     {false},
     0,
     false,
     idle,
     0},
    {"window gone: the deferred exit is skipped, its flags change",
     false,
     {Act::enter, Act::exit, Act::gone, Act::settle},
     {true, true},
     1,
     true,
     Flags{.exiting = true},
     0},
};

class PresentationBridgeRuns : public ::testing::TestWithParam<BridgeRun> {};

TEST_P(PresentationBridgeRuns, EndAsTheStateTableSays)
{
    const BridgeRun &run = GetParam();
    HostMessenger messenger;
    int exitedSent = 0;
    messenger.setAppHandler(QString::fromLatin1(kPresentationChannel), [&](const MethodCall &call) {
        EXPECT_EQ(call.method, QStringLiteral("exitedFullScreen"));
        ++exitedSent;
    });
    auto owned = std::make_unique<SteppedWindow>();
    // Taken before the move: the bridge then owns the window, and this reference stays good for as
    // long as the bridge lives.
    SteppedWindow &window = *owned;
    window.setFullScreen(run.startsInFullScreen);
    PresentationBridge bridge(messenger, std::move(owned));

    std::vector<bool> answers;
    for (Act act : run.acts) {
        switch (act) {
        case Act::enter:
            answers.push_back(bridge.enterFullScreen());
            break;
        case Act::exit:
            answers.push_back(bridge.exitFullScreen());
            break;
        case Act::step:
            window.step();
            break;
        case Act::settle:
            window.settle();
            break;
        case Act::user:
            window.userToggles();
            break;
        case Act::gone:
            window.destroy();
            break;
        }
    }
    // Gives messages still in the event loop a chance to arrive, so an unwanted exitedFullScreen
    // is counted too.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(answers, run.answers);
    EXPECT_EQ(window.toggles, run.toggles);
    EXPECT_EQ(window.isFullScreen(), run.endsInFullScreen);
    EXPECT_EQ(bridge.flags(), run.flags);
    EXPECT_EQ(exitedSent, run.exitedSent);
}

INSTANTIATE_TEST_SUITE_P(Typical, PresentationBridgeRuns, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<BridgeRun> &info) {
                             std::string name;
                             // gtest wants letters, digits or underscores here, and no two names
                             // alike: "window gone: enter" becomes "window_gone__enter".
                             for (const char *c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

MethodResult callPresentation(HostMessenger &messenger, const QString &method)
{
    return orvo::test::callHostAndWait(messenger, QString::fromLatin1(kPresentationChannel),
                                       method);
}

TEST(PresentationBridgeChannel, AnswersTheTwoMethodsAndNotImplementedForOthers)
{
    HostMessenger messenger;
    PresentationBridge bridge(messenger, std::make_unique<SteppedWindow>());
    const MethodResult entered = callPresentation(messenger, QStringLiteral("enterFullScreen"));
    ASSERT_TRUE(entered.isSuccess());
    EXPECT_EQ(entered.value, QVariant(true));
    // Nothing steps the window here, so the entry is still under way; the exit is answered with
    // true without waiting for it.
    const MethodResult exited = callPresentation(messenger, QStringLiteral("exitFullScreen"));
    ASSERT_TRUE(exited.isSuccess());
    EXPECT_EQ(exited.value, QVariant(true));
    EXPECT_TRUE(callPresentation(messenger, QStringLiteral("exitedFullScreen")).isNotImplemented());
    EXPECT_TRUE(callPresentation(messenger, QStringLiteral("toggleFullScreen")).isNotImplemented());
}

TEST(PresentationBridgeChannel, ACallAfterTheBridgeIsGoneGetsItsError)
{
    HostMessenger messenger;
    std::optional<MethodResult> result;
    {
        PresentationBridge bridge(messenger, std::make_unique<SteppedWindow>());
        // Already on its way when the bridge goes.
        messenger.invokeMethod(QString::fromLatin1(kPresentationChannel),
                               QStringLiteral("enterFullScreen"), {},
                               [&result](const MethodResult &answer) { result = answer; });
    }
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->isError());
    EXPECT_EQ(result->code, QStringLiteral("unavailable"));
    EXPECT_EQ(result->message, QStringLiteral("Full screen is unavailable."));
    EXPECT_FALSE(result->details.isValid());
}

} // namespace
} // namespace orvo::host
