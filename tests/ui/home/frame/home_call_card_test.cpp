/*
 * Runs a voice call inside a whole home and follows it from the call controller to the floating
 * card and the calls page's top inset, until the call ends by a click or by changed inputs. The
 * controller gets fake rooms and the test world's clock, so the agent's state and the call's
 * length are set by the tests. Changes reach the widgets when settle() runs the waiting events, so
 * it comes between a change and the checks on it.
 */
#include "../home_fixture.h"

#include "services/voice/voice_call_controller.h"
#include "ui/design/theme.h"
#include "ui/home/frame/bot_workspace_tab_bar.h"
#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"
#include "ui/voice/calls_page.h"
#include "ui/voice/voice_call_floating_card.h"

#include "support/docs_picture.h"
#include "support/fake_voice_room.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace orvo {
namespace {

const QString kMediaUrl = QStringLiteral("wss://orvo.example/voice-media");

// Finishes without waiting for anything, so starting a call needs no server; endNow does the same
// for the end.
QCoro::Task<VoiceSessionGrant> grantNow(QString, QString, std::optional<QString>)
{
    co_return test::voiceGrantAt(kMediaUrl);
}

QCoro::Task<> endNow(QString)
{
    co_return;
}

// A real home whose call controller talks to a fake media room; the call starts with callbacks of
// the test's own, since the header's start (and its server checks) are tested elsewhere.
class HomeCallCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Applied before the home is built, so its widgets are made under the theme the
        // documentation picture is to show.
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        Bot nova;
        nova.id = QStringLiteral("nova");
        nova.name = QStringLiteral("Nova");
        nova.description = QStringLiteral("Research lead: reads, compares and summarises sources");
        test::await(world.store->createBot(nova));
        OrvoHomeEnvironment environment = world.environment();
        // The controller counts time on world.clock, so advancing that clock lengthens the call
        // without any real waiting.
        environment.controllers.voiceCall = [this] {
            return std::make_unique<VoiceCallController>(
                voiceCallClients({rooms.factory(), &world.clock}), &world.clock);
        };
        home = std::make_unique<OrvoHome>(world.inputs(), environment);
        home->resize(1280, 800);
        home->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
        settle();
    }
    // Handling one event can post others, hence several rounds. Deferred deletes are sent by hand
    // because processEvents() leaves them waiting when no event loop runs; without that, a card
    // already given up would still be found.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    VoiceCallController &controller() { return *home->state()->controllers.voiceCallController; }
    // Returns once the start has finished and the widgets have caught up. Both check callbacks
    // keep answering true, so they don't stop the call.
    void startCall()
    {
        VoiceCallStart call;
        call.botId = QStringLiteral("nova");
        call.createSession = &grantNow;
        call.endSession = &endNow;
        call.guard = [] { return true; };
        call.isCallContextCurrent = [] { return true; };
        call.settings = {QStringLiteral("https://orvo.example"), {}};
        test::await(controller().start(call));
        settle();
    }
    // Looked up afresh on each use, since the card comes and goes with the call; null means no
    // card.
    VoiceCallFloatingCard *card() const
    {
        return home->findChild<VoiceCallFloatingCard *>(QStringLiteral("call-card"));
    }

    // Members are destroyed in reverse order, so the home goes first, while the clock and the
    // rooms its controller points to still exist.
    test::HomeWorld world;
    test::FakeVoiceRooms rooms;
    std::unique_ptr<OrvoHome> home;
};

TEST_F(HomeCallCardTest, TheCardFloatsOverTheWorkspaceWhileTheCallLasts)
{
    home->state()->changeBotTab(BotWorkspaceTab::calls);
    settle();
    auto *calls = home->findChild<CallsPage *>(QStringLiteral("calls-nova"));
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->inputs().topInset, 0);
    EXPECT_FALSE(card());

    startCall();
    ASSERT_TRUE(controller().isConnected());
    rooms.last().setAgentState(VoiceRoomAgentState::listening);
    // 75 seconds, shown on the card as 01:15.
    world.clock.advance(75'000);
    settle();
    ASSERT_TRUE(card());
    EXPECT_TRUE(card()->isShowingCall());
    const QRect place = card()->geometry();
    EXPECT_EQ(place.top(), 44);
    // QRect::right() is left plus width minus 1, so one more is taken off to get the true gap of
    // 12 pixels.
    EXPECT_EQ(card()->parentWidget()->width() - place.right() - 1, 12);
    EXPECT_LE(place.width(), 370);
    EXPECT_EQ(card()->findChild<QLabel *>(QStringLiteral("call-card-status"))->accessibleName(),
              QStringLiteral("Listening · 01:15"));
    EXPECT_EQ(calls->inputs().topInset, 56);
    // This pointer is used again after the click, so the card has to update its button in place
    // and not build a new one.
    auto *mute = card()->findChild<QToolButton *>(QStringLiteral("call-card-microphone"));
    ASSERT_TRUE(mute);
    EXPECT_EQ(mute->toolTip(), QStringLiteral("Mute microphone"));
    EXPECT_EQ(card()->findChild<QToolButton *>(QStringLiteral("call-card-end"))->accessibleName(),
              QStringLiteral("End call"));

    rooms.last().setAgentState(VoiceRoomAgentState::speaking);
    settle();
    test::saveDocsPicture(home->grab().toImage(), QStringLiteral("call-card.png"));

    QTest::mouseClick(mute, Qt::LeftButton);
    settle();
    EXPECT_EQ(mute->toolTip(), QStringLiteral("Unmute microphone"));
    // The first switch turned the microphone on when the call connected, the second is the click.
    EXPECT_EQ(rooms.last().microphoneSwitches, (QList<bool>{true, false}));

    QTest::mouseClick(card()->findChild<QToolButton *>(QStringLiteral("call-card-end")),
                      Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller().isBusy());
    EXPECT_FALSE(card());
    EXPECT_EQ(calls->inputs().topInset, 0);
}

TEST_F(HomeCallCardTest, AnAccountChangeEndsTheCall)
{
    startCall();
    ASSERT_TRUE(controller().isConnected());
    // Only the settings differ. The test never touches the controller to end the call: the home
    // has to do it on its new inputs, and disconnect once.
    OrvoHomeInputs changed = world.inputs();
    changed.settings = {QStringLiteral("https://other.example"), {}};
    home->setInputs(changed);
    settle();
    EXPECT_FALSE(controller().isBusy());
    EXPECT_EQ(rooms.last().disconnects, 1);
}

} // namespace
} // namespace orvo
