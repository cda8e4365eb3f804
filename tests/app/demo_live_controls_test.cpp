// Every button of the signed-in demo home does something: the walk visits each section of the
// rail and each tab of every bot, clicks every shown, enabled button (and every entry of the menus
// they open) and fails naming those after whose click nothing changed: no widget shown, hidden,
// enabled or retitled, no page changed, no dialog or menu opened, no request reached the demo
// service and no notice appeared. A confirmation that opens counts, and is answered with Cancel.
#include "demo_control_walk.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kDemoLiveControlsPassword = QStringLiteral("demo-live-controls-password");

// One walk per group of places, each signed in afresh, so that no one run grows long.
class DemoLiveControls : public testing::TestWithParam<test::DemoPlaces> {};

TEST_P(DemoLiveControls, EveryShownButtonDoesSomething)
{
    test::DemoAppService service(kDemoLiveControlsPassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(test::signIntoDemoHome(service, host));
    test::DemoControlWalk walk(service, host);
    test::visitDemoPlaces(host, GetParam(),
                          [&](const QString &where, const std::function<void()> &back) {
                              walk.walkHere(where, back);
                          });
    EXPECT_GT(walk.clicked(), 20);
    EXPECT_TRUE(walk.dead().isEmpty())
        << "buttons whose click changed nothing:\n"
        << walk.dead().join(QLatin1Char('\n')).toStdString();
}

// Each group a suite of its own, so that each runs as a test entry of its own.
INSTANTIATE_TEST_SUITE_P(Sections, DemoLiveControls,
                         testing::Values(test::DemoPlaces::sections));
INSTANTIATE_TEST_SUITE_P(CalendarSection, DemoLiveControls,
                         testing::Values(test::DemoPlaces::calendarSection));
INSTANTIATE_TEST_SUITE_P(SettingsSection, DemoLiveControls,
                         testing::Values(test::DemoPlaces::settingsSection));
INSTANTIATE_TEST_SUITE_P(AccountPages, DemoLiveControls,
                         testing::Values(test::DemoPlaces::accountPages));
INSTANTIATE_TEST_SUITE_P(BotTabs, DemoLiveControls,
                         testing::Values(test::DemoPlaces::bots));

} // namespace
} // namespace orvo
