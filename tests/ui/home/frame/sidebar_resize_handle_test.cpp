/*
 * Sends keys, mouse moves and accessibility actions to the sidebar resize handle and compares the
 * callbacks it runs. The handle reports changes in width as deltas and an end after each step or
 * drag; the width itself comes only from the inputs, which the callbacks here leave alone. The
 * remaining checks cover the texts a screen reader gets and the colour of the line, read from a
 * grab of the host around the handle.
 */
#include "ui/home/frame/sidebar_resize_handle.h"

#include "ui/design/palette.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

namespace orvo {
namespace {

// A handle whose callbacks record what they were called with, as "by <delta>" and "end".
class ResizeHandleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // On the workspace's dark page, so that grabs show the line as the frame does.
        QPalette dark = host.palette();
        dark.setColor(QPalette::Window, design::color(design::Role::background));
        host.setPalette(dark);
        host.setAutoFillBackground(true);
        host.resize(12, 400);
        handle.setParent(&host);
        // The handle covers the host exactly, so a grab of the host shows the whole strip.
        handle.setGeometry(0, 0, 12, 400);
        handle.setInputs(inputsAt(300));
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    SidebarResizeHandleInputs inputsAt(double width)
    {
        return {width, [this](double delta) { calls.append(QStringLiteral("by %1").arg(delta)); },
                [this] { calls.append(QStringLiteral("end")); }};
    }

    // Declared before the handle so that it is destroyed after it. The handle then removes itself
    // from its parent; in the other order the host would try to delete a member as its child.
    QWidget host;
    SidebarResizeHandle handle;
    QStringList calls;
};

// The exact list also proves what is missing from it: Up, Down, the key release and A add nothing.
TEST_F(ResizeHandleTest, ArrowKeysStepAndSaveEachStepOtherKeysPassOn)
{
    handle.setFocus();
    QTest::keyClick(&handle, Qt::Key_Left);
    QTest::keyClick(&handle, Qt::Key_Right);
    QTest::keyClick(&handle, Qt::Key_Up);
    QTest::keyClick(&handle, Qt::Key_Down);
    QTest::keyRelease(&handle, Qt::Key_Left);
    QTest::keyClick(&handle, Qt::Key_A);
    EXPECT_EQ(calls, QStringList({QStringLiteral("by -16"), QStringLiteral("end"),
                                  QStringLiteral("by 16"), QStringLiteral("end")}));
    // A held key repeats its step.
    calls.clear();
    QTest::keyPress(&handle, Qt::Key_Right, Qt::NoModifier);
    // The last argument marks the event as an auto-repeat, which is what a held key sends after
    // its first press.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(&handle, &repeat);
    EXPECT_EQ(calls, QStringList({QStringLiteral("by 16"), QStringLiteral("end"),
                                  QStringLiteral("by 16"), QStringLiteral("end")}));
}

TEST_F(ResizeHandleTest, DraggingReportsEachMoveAndSavesOnceAtTheEnd)
{
    // Each delta counts from the previous position, not from the press: 6 to -44 gives -50, then
    // -44 to -34 gives 10. The vertical change from 100 to 120 has no effect, and the release at
    // the last position adds no further move.
    QTest::mousePress(&handle, Qt::LeftButton, Qt::NoModifier, QPoint(6, 100));
    QTest::mouseMove(&handle, QPoint(-44, 100));
    QTest::mouseMove(&handle, QPoint(-34, 120));
    QTest::mouseRelease(&handle, Qt::LeftButton, Qt::NoModifier, QPoint(-34, 120));
    EXPECT_EQ(calls, QStringList({QStringLiteral("by -50"), QStringLiteral("by 10"),
                                  QStringLiteral("end")}));
    // Moving without a press is no drag.
    calls.clear();
    QTest::mouseMove(&handle, QPoint(8, 100));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ResizeHandleTest, AnnouncesItselfAsTheSidebarWidthSlider)
{
    EXPECT_EQ(handle.toolTip(), QStringLiteral("Resize sidebar · use left/right arrow keys"));
    EXPECT_EQ(handle.cursor().shape(), Qt::SplitHCursor);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&handle);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role(), QAccessible::Slider);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Sidebar width"));
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("300 pixels"));
    EXPECT_TRUE(node->state().focusable);
    ASSERT_TRUE(node->valueInterface());
    EXPECT_EQ(node->valueInterface()->currentValue().toInt(), 300);

    // At 240 a step down still announces 240, and at 480 a step up still announces 480. Fractions
    // are rounded for speech: 300.4 reads as 300, and its neighbours 316.4 and 284.4 as 316 and
    // 284.
    struct Case {
        double shown;
        const char *value;
        const char *increased;
        const char *decreased;
    };
    // At the ends the announced neighbours are the widths a step can reach.
    const Case cases[] = {
        {300, "300 pixels", "316 pixels", "284 pixels"},
        {240, "240 pixels", "256 pixels", "240 pixels"},
        {480, "480 pixels", "480 pixels", "464 pixels"},
        {300.4, "300 pixels", "316 pixels", "284 pixels"},
    };
    for (const Case &c : cases) {
        handle.setInputs(inputsAt(c.shown));
        // The node was fetched before the loop, so it has to read the current width on each query
        // instead of keeping the one it started with.
        EXPECT_EQ(node->text(QAccessible::Value), QString::fromUtf8(c.value));
        EXPECT_EQ(handle.increasedValueText(), QString::fromUtf8(c.increased));
        EXPECT_EQ(handle.decreasedValueText(), QString::fromUtf8(c.decreased));
    }

    // The accessibility actions step as the arrow keys do.
    QAccessibleActionInterface *actions = node->actionInterface();
    ASSERT_TRUE(actions);
    // The last case left the width at 300.4, far enough from both ends for a full step of 16
    // either way.
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(calls, QStringList({QStringLiteral("by 16"), QStringLiteral("end"),
                                  QStringLiteral("by -16"), QStringLiteral("end")}));
}

TEST_F(ResizeHandleTest, FocusLightsTheLine)
{
    // The reddest pixel across the middle row of the strip.
    const auto reddest = [&] {
        const QImage image = host.grab().toImage();
        int red = 0;
        // Searching the whole row for the maximum spares the test from knowing in which column the
        // line is drawn.
        for (int x = 0; x < image.width(); ++x)
            red = std::max(red, image.pixelColor(x, image.height() / 2).red());
        return red;
    };
    const auto hasQuietLine = [&] {
        const QImage image = host.grab().toImage();
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, so only red, green and blue are compared.
            if ((image.pixelColor(x, image.height() / 2).rgb() & 0xFFFFFF) == 0x2B2C31u)
                return true;
        }
        return false;
    };
    // The quiet colour has a red value of 0x2B, or 43, so the wait for more than 150 below cannot
    // be met by the unfocused line.
    EXPECT_TRUE(hasQuietLine());
    handle.setFocus();
    // The accent at three quarters over the dark background, once the 100 ms have passed.
    ASSERT_TRUE(test::processEventsUntil([&] { return reddest() > 150; }));
    EXPECT_FALSE(hasQuietLine());
}

} // namespace
} // namespace orvo
