#include "home_fixture.h"

#include "ui/chat/chat_panel.h"
#include "ui/home/frame/account_footer.h"
#include "ui/home/frame/bot_workspace_tab_bar.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/frame/primary_rail.h"
#include "ui/home/home_sidebar_inputs.h"
#include "ui/home/orvo_home.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace orvo {
namespace {

TEST(OrvoHomeTest, RunsItsStateWhileItLivesAndEndsTheSessionRequestsWhenItGoes)
{
    test::HomeWorld world;
    Bot bot = world.addBot(QStringLiteral("bot-a"));
    bool signedOut = false;
    OrvoHomeInputs inputs = world.inputs();
    inputs.onSignOut = [&] { signedOut = true; };
    auto home = std::make_unique<OrvoHome>(inputs, world.environment());
    ASSERT_TRUE(home->state()->isMounted());
    EXPECT_EQ(home->state()->selection.selectedBotId, bot.id);

    // The account menu's sign-out reaches the gate's callback.
    auto *footer =
        home->findChild<OrvoAccountFooter *>(QStringLiteral("persistent-account-footer"));
    ASSERT_TRUE(footer);
    footer->click();
    ASSERT_TRUE(footer->menu());
    footer->menu()->findChild<QAction *>(QStringLiteral("account-menu-logout"))->trigger();
    EXPECT_TRUE(signedOut);

    // A rebuild publishes the presences after the frame.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return home->state()->controllers.presenceSnapshot->presences().contains(
            QStringLiteral("bot-a"));
    }));
    EXPECT_TRUE(home->state()->controllers.presenceSnapshot->appInForeground());

    world.clock.advance(OrvoHomeState::kHeartbeatMillis);
    EXPECT_EQ(home->state()->heartbeat.heartbeatTicks, 1);
    home.reset();
    EXPECT_TRUE(world.registry->isClosed());
}

// The gate hands a renewed session to the same home; the state takes it, so every gateway it
// builds afterwards carries the handed token, and new session values start the account afresh.
TEST(OrvoHomeTest, HandedOverInputsReachTheState)
{
    test::HomeWorld world;
    world.addBot(QStringLiteral("bot-a"));
    auto home = std::make_unique<OrvoHome>(world.inputs(), world.environment());
    const auto epoch = home->state()->session.accountEpoch;
    OrvoHomeReceiver &receiver = *home;

    receiver.setInputs(world.inputs());
    EXPECT_EQ(home->state()->session.accountEpoch, epoch); // the same session changes nothing
    receiver.setInputs(world.inputs(QStringLiteral("token-2")));
    EXPECT_EQ(home->state()->inputs().accessToken, QStringLiteral("token-2"));
    EXPECT_NE(home->state()->session.accountEpoch, epoch);
    const SessionGuard guard = home->state()->captureSessionGuard();
    EXPECT_TRUE(guard());
    receiver.setInputs(world.inputs(QStringLiteral("token-3")));
    EXPECT_FALSE(guard()); // what ran under the older token is dropped
}

// Notices of the home's background work (a failed mark-read, a folder not on this computer)
// appear over the window instead of going nowhere.
TEST(OrvoHomeTest, TheStatesTransientNoticesAreShownOverTheWindow)
{
    test::HomeWorld world;
    world.addBot(QStringLiteral("bot-a"));
    auto home = std::make_unique<OrvoHome>(world.inputs(), world.environment());
    home->resize(1000, 700);
    home->show();
    emit home->state()->transientNoticeShown(
        QStringLiteral("Could not mark this conversation as read."));
    auto *notice = home->findChild<QLabel *>(QStringLiteral("transient-notice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Could not mark this conversation as read."));
}

// A home over one bot whose direct conversation is open and whose start-up has settled, with its
// rebuilds counted from then on.
class OrvoHomeRebuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.addBot(QStringLiteral("bot-a"));
        home = std::make_unique<OrvoHome>(world.inputs(), world.environment());
        ASSERT_TRUE(test::processEventsUntil([&] {
            return state().selection.selectedConversationId.has_value() &&
                   home->chatPanel()->inputs().conversation;
        }));
        QCoreApplication::processEvents();
        QObject::connect(home.get(), &OrvoHome::rebuilt, [this] { ++rebuilds; });
    }

    OrvoHomeState &state() const { return *home->state(); }
    QString conversationId() const { return *state().selection.selectedConversationId; }
    void notice(const QString &text)
    {
        state().conversations.conversationNotices.insert(conversationId(), text);
        emit state().changed();
    }

    test::HomeWorld world;
    std::unique_ptr<OrvoHome> home;
    int rebuilds = 0;
};

// Every change made in one turn of the event loop is served by one rebuild after it, which shows
// the last of them in the frame, the sidebar and the chat panel alike.
TEST_F(OrvoHomeRebuildTest, TheChangesOfOneTurnShareOneRebuildThatShowsTheLast)
{
    const double width = state().selection.sidebarWidth;
    struct Case {
        const char *name;
        std::function<void()> change;
        std::function<bool()> showsTheLast;
    };
    const QList<Case> cases = {
        {"sections",
         [&] {
             for (OrvoSection section :
                  {OrvoSection::files, OrvoSection::calendar, OrvoSection::contacts})
                 state().changeActiveSection(section);
         },
         [&] {
             return home->frame()->inputs().section == OrvoSection::contacts &&
                    home->sidebarBinding()->sidebar()->sidebar()->inputs().section ==
                        OrvoSection::contacts &&
                    !home->chatPanel()->inputs().chatVisible;
         }},
        {"sidebar widths",
         [&] {
             for (int i = 0; i < 3; ++i)
                 state().resizeSidebarBy(10);
         },
         [&] { return home->frame()->inputs().chosenSidebarWidth == width + 30; }},
        {"notices",
         [&] {
             for (const char *text : {"one", "two", "three"})
                 notice(QString::fromLatin1(text));
         },
         [&] { return home->chatPanel()->inputs().notice == QStringLiteral("three"); }},
    };
    for (const Case &c : cases) {
        rebuilds = 0;
        c.change();
        EXPECT_EQ(rebuilds, 0) << c.name; // nothing is rebuilt while the changes are made
        EXPECT_FALSE(c.showsTheLast()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(rebuilds, 1) << c.name;
        EXPECT_TRUE(c.showsTheLast()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(rebuilds, 1) << c.name; // and nothing more once it has run
    }
}

// Once the state is disposed, neither a change it had already announced nor a later one reaches
// the view; a home destroyed with a rebuild still to come goes quietly.
TEST_F(OrvoHomeRebuildTest, AChangeAfterADisposeReachesNothing)
{
    notice(QStringLiteral("before"));
    state().dispose();
    QCoreApplication::processEvents();
    emit state().changed();
    state().changeActiveSection(OrvoSection::files);
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(home->chatPanel()->inputs().notice, std::nullopt);
    EXPECT_EQ(home->frame()->inputs().section, OrvoSection::bots);

    auto other = std::make_unique<OrvoHome>(world.inputs(), world.environment());
    emit other->state()->changed();
    other.reset();
    QCoreApplication::processEvents();
}

// Counts the paints of the rail's and the tab bar's buttons and of the account footer.
class FramePaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint &&
            (qobject_cast<RailButton *>(watched) || qobject_cast<WorkspaceTabButton *>(watched) ||
             qobject_cast<OrvoAccountFooter *>(watched)))
            ++paints;
        return false;
    }
};

// A rebuild for a change that alters nothing the frame shows paints none of its controls again;
// a change of section repaints the buttons it selects and unselects.
TEST_F(OrvoHomeRebuildTest, ARebuildThatChangesNothingShownPaintsNothingAgain)
{
    home->resize(1280, 800);
    home->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
    FramePaintCounter counter;
    qApp->installEventFilter(&counter);
    // The first show's paints may come late on a loaded machine: count from a quiet moment.
    QDeadlineTimer settling(10'000);
    do {
        counter.paints = 0;
        QTest::qWait(100);
    } while (counter.paints > 0 && !settling.hasExpired());
    ASSERT_EQ(counter.paints, 0);
    rebuilds = 0;
    for (int i = 0; i < 3; ++i) {
        emit state().changed();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rebuilds == i + 1; }, 10'000));
    }
    QTest::qWait(20);
    EXPECT_EQ(counter.paints, 0);

    state().changeActiveSection(OrvoSection::files);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 10'000));
    qApp->removeEventFilter(&counter);
}

// A resize asks for a rebuild too (whether the activity card fits depends on the chat area's
// width); the many resizes of a drag cost one.
TEST(OrvoHomeResizeTest, ResizesOfOneTurnShareOneRebuild)
{
    test::HomeWorld world;
    world.addBot(QStringLiteral("bot-a"));
    QWidget window;
    window.resize(1280, 800);
    auto *home = new OrvoHome(world.inputs(), world.environment(), &window);
    home->resize(800, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    int rebuilds = 0;
    QObject::connect(home, &OrvoHome::rebuilt, [&] { ++rebuilds; });
    for (int width = 900; width <= 1000; width += 50)
        home->resize(width, 700);
    EXPECT_EQ(rebuilds, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
}

} // namespace
} // namespace orvo
