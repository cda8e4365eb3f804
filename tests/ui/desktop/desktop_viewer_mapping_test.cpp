/*
 * Checks how Qt key, mouse and wheel events turn into the events sent to the computer. Strokes are
 * built as real QKeyEvents, converted to a DesktopKey and handed to the state, while pointer
 * positions are first mapped into the fitted picture. The results are read back from the fake
 * session, and delays run on the rig's clock. Further cases cover the limit on held keys, taking
 * control with a click, the hover notice, the cursor, and releases on focus loss.
 */
#include "ui/desktop/desktop_viewer_fixture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// X11 key codes: the kernel's evdev code plus 8.
constexpr quint32 kScanA = 30 + 8;
constexpr quint32 kScanC = 46 + 8;
constexpr quint32 kScanLeftShift = 42 + 8;
constexpr quint32 kScanRightShift = 54 + 8;
constexpr quint32 kScanLeftMeta = 125 + 8;
constexpr quint32 kScanF5 = 63 + 8;
constexpr quint32 kScanLeftArrow = 105 + 8;
constexpr quint32 kScanVolumeUp = 115 + 8;

// The parts of one QKeyEvent. Where a case sets modifiers for a modifier key, they are the state
// before the event: in the Shift+a case the press of Shift carries none and its release carries
// ShiftModifier.
struct Stroke {
    QEvent::Type type;
    int key;
    quint32 scanCode;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text = {};
    bool autoRepeat = false;
};

Stroke press(int key, quint32 scan, QString text = {}, Qt::KeyboardModifiers mods = {})
{
    return {QEvent::KeyPress, key, scan, mods, std::move(text)};
}
Stroke release(int key, quint32 scan, QString text = {}, Qt::KeyboardModifiers mods = {})
{
    return {QEvent::KeyRelease, key, scan, mods, std::move(text)};
}
// X11 reports a held key as a release and a press, both flagged as auto-repeat.
std::vector<Stroke> repeat(int key, quint32 scan, QString text = {}, Qt::KeyboardModifiers mods = {})
{
    return {{QEvent::KeyRelease, key, scan, mods, text, true},
            {QEvent::KeyPress, key, scan, mods, text, true}};
}

Json key(const char *name, bool pressed)
{
    return Json{{"type", "key"}, {"key", name}, {"pressed", pressed}};
}
// Text has no pressed state: typed characters are sent once, with no release to follow, unlike the
// named keys above.
Json text(const char *typed)
{
    return Json{{"type", "text"}, {"text", typed}};
}

// Every event the session was handed, in order.
std::vector<Json> sentEvents(const FakeScreenSession &session)
{
    std::vector<Json> events;
    // Flattening the batches keeps the expectations independent of how the events were split among
    // them.
    for (const Json &batch : session.sent)
        for (const Json &event : batch)
            events.push_back(event);
    return events;
}

// Delivers real key events to the state; returns whether each was handled (the release half of
// an auto-repeat is no key of its own and counts as handled).
std::vector<bool> deliver(DesktopViewerDialogState &state, const std::vector<Stroke> &strokes)
{
    std::vector<bool> handled;
    for (const Stroke &stroke : strokes) {
        // The two zeros are the native virtual key and the native modifiers, so the key can be
        // told just by its scan code, Qt key and text.
        QKeyEvent event(stroke.type, stroke.key, stroke.modifiers, stroke.scanCode, 0, 0,
                        stroke.text, stroke.autoRepeat);
        const std::optional<DesktopKey> desktopKey = desktopKeyFrom(event, Qt::NoModifier);
        handled.push_back(!desktopKey || state.handleKey(*desktopKey));
        // Gives the state a chance to send what this stroke caused before the next one arrives.
        runLoop();
    }
    return handled;
}

// Lets a case mix single strokes with the pairs made by repeat.
std::vector<Stroke> joined(std::initializer_list<std::vector<Stroke>> parts)
{
    std::vector<Stroke> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(DesktopViewerKeys, WhatEachKeySequenceSends)
{
    const QString a = QStringLiteral("a");
    struct Case {
        const char *name;
        std::vector<Stroke> strokes;
        // The flattened events, in order. An arrow held for two repeats gives six: the press, a
        // release and a press for each repeat, and the final release. The release half of a repeat
        // is skipped on delivery, so both events of a pair come from its press half.
        std::vector<Json> sent;
    };
    // A letter goes out as text on its press, and Shift does not change that, as the text already
    // has its case. With Control or Meta held it goes out as a named key with press and release,
    // and the control character in the event's text is ignored. In Meta+C the C comes up after
    // Meta, when no modifier is left, and must still send a named release: how a key is released
    // depends on how its press was sent.
    const std::vector<Case> cases = {
        {"a typed, its release sends nothing", {press(Qt::Key_A, kScanA, a), release(Qt::Key_A, kScanA, a)},
         {text("a")}},
        {"a held repeats its text",
         joined({{press(Qt::Key_A, kScanA, a)}, repeat(Qt::Key_A, kScanA, a),
                 repeat(Qt::Key_A, kScanA, a), {release(Qt::Key_A, kScanA, a)}}),
         {text("a"), text("a"), text("a")}},
        {"Meta+C sends named keys, released in key-up order",
         {press(Qt::Key_Meta, kScanLeftMeta),
          press(Qt::Key_C, kScanC, QStringLiteral("c"), Qt::MetaModifier),
          release(Qt::Key_Meta, kScanLeftMeta, {}, Qt::MetaModifier),
          release(Qt::Key_C, kScanC, QStringLiteral("c"))},
         {key("super_l", true), key("c", true), key("super_l", false), key("c", false)}},
        {"Super_L as X11 names it, with Control+C",
         {press(Qt::Key_Super_L, kScanLeftMeta), press(Qt::Key_Control, 37 + 8),
          press(Qt::Key_C, kScanC, QStringLiteral("\x03"), Qt::ControlModifier),
          release(Qt::Key_C, kScanC, {}, Qt::ControlModifier), release(Qt::Key_Control, 37 + 8),
          release(Qt::Key_Super_L, kScanLeftMeta)},
         {key("super_l", true), key("ctrl_l", true), key("c", true), key("c", false),
          key("ctrl_l", false), key("super_l", false)}},
        {"Shift+a: a named Shift around the text A",
         {press(Qt::Key_Shift, kScanLeftShift),
          press(Qt::Key_A, kScanA, QStringLiteral("A"), Qt::ShiftModifier),
          release(Qt::Key_A, kScanA, QStringLiteral("A"), Qt::ShiftModifier),
          release(Qt::Key_Shift, kScanLeftShift, {}, Qt::ShiftModifier)},
         {key("shift_l", true), text("A"), key("shift_l", false)}},
        {"the right Shift by its scan code",
         {press(Qt::Key_Shift, kScanRightShift), release(Qt::Key_Shift, kScanRightShift)},
         {key("shift_r", true), key("shift_r", false)}},
        {"Shift+F5 as two named keys",
         {press(Qt::Key_Shift, kScanLeftShift), press(Qt::Key_F5, kScanF5, {}, Qt::ShiftModifier),
          release(Qt::Key_F5, kScanF5, {}, Qt::ShiftModifier),
          release(Qt::Key_Shift, kScanLeftShift, {}, Qt::ShiftModifier)},
         {key("shift_l", true), key("F5", true), key("F5", false), key("shift_l", false)}},
        {"a held arrow sends release-press pairs",
         joined({{press(Qt::Key_Left, kScanLeftArrow)}, repeat(Qt::Key_Left, kScanLeftArrow),
                 repeat(Qt::Key_Left, kScanLeftArrow), {release(Qt::Key_Left, kScanLeftArrow)}}),
         {key("Left", true), key("Left", false), key("Left", true), key("Left", false),
          key("Left", true), key("Left", false)}},
        {"a held Shift repeats nothing",
         joined({{press(Qt::Key_Shift, kScanLeftShift)}, repeat(Qt::Key_Shift, kScanLeftShift),
                 {release(Qt::Key_Shift, kScanLeftShift)}}),
         {key("shift_l", true), key("shift_l", false)}},
        {"without scan codes (offscreen) the Qt key stands in",
         {press(Qt::Key_Shift, 0), press(Qt::Key_Return, 0, QStringLiteral("\r"), Qt::ShiftModifier),
          release(Qt::Key_Return, 0, QStringLiteral("\r"), Qt::ShiftModifier),
          press(Qt::Key_A, 0, QStringLiteral("A"), Qt::ShiftModifier),
          release(Qt::Key_A, 0, QStringLiteral("A"), Qt::ShiftModifier), release(Qt::Key_Shift, 0)},
         {key("shift_l", true), key("Return", true), key("Return", false), text("A"),
          key("shift_l", false)}},
        {"Tab and Escape go to the computer too",
         {press(Qt::Key_Tab, 15 + 8, QStringLiteral("\t")), release(Qt::Key_Tab, 15 + 8),
          press(Qt::Key_Escape, 1 + 8, QStringLiteral("\x1b")), release(Qt::Key_Escape, 1 + 8)},
         {key("Tab", true), key("Tab", false), key("Escape", true), key("Escape", false)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopViewerRig rig;
        auto &state = rig.openInControl();
        const std::vector<bool> handled = deliver(state, c.strokes);
        // Strokes that send nothing, such as the release of a typed letter, must count as handled
        // too.
        EXPECT_EQ(std::count(handled.begin(), handled.end(), false), 0);
        EXPECT_EQ(sentEvents(*rig.connector.last()), c.sent);
    }
}

TEST(DesktopViewerKeys, AMediaKeyIsLeftToTheDialogAndNothingIsSentOutOfControl)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    // Both halves are refused, so that the dialog gets a matching press and release of the volume
    // key.
    EXPECT_EQ(deliver(state, {press(Qt::Key_VolumeUp, kScanVolumeUp),
                              release(Qt::Key_VolumeUp, kScanVolumeUp)}),
              (std::vector<bool>{false, false}));
    EXPECT_TRUE(rig.connector.last()->sent.empty());

    // Opened live but without taking control, so even a plain letter is refused.
    DesktopViewerRig readOnly;
    auto &viewer = readOnly.openLive();
    EXPECT_EQ(deliver(viewer, {press(Qt::Key_A, kScanA, QStringLiteral("a"))}),
              (std::vector<bool>{false}));
}

TEST(DesktopViewerKeys, The65thHeldNamedKeyReleasesControl)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    DesktopKey held;
    // The logical key stays F1 throughout and just the physical code changes, so held keys are
    // told apart by their physical code.
    held.logicalKey = Qt::Key_F1;
    for (quint32 physical = 1; physical <= 64; ++physical) {
        // Gives 0x70001 for 1 and 0x70040 for 64, the same form of code that hidUsageForEvdev
        // returns.
        held.physicalKey = 0x70000 | physical;
        ASSERT_TRUE(state.handleKey(held));
    }
    runLoop();
    EXPECT_TRUE(state.lease());
    held.physicalKey = 0x70000 | 65;
    // Counts as handled although it is the one that ends control. The lease is gone and a single
    // release request has been made once the loop has run.
    EXPECT_TRUE(state.handleKey(held));
    runLoop();
    EXPECT_FALSE(state.lease());
    EXPECT_EQ(state.controlMessage(),
              std::optional<QString>(
                  QStringLiteral("Input queue filled. Control was released for safety.")));
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 1);
}

TEST(DesktopViewerKeys, EvdevCodesBecomeHidUsages)
{
    // These are plain evdev codes, without the 8 that X11 adds. For example 30, the A key, gives
    // 0x70004, and 54, the right Shift, gives 0x700E5. A code with no usage, here 240, gives 0.
    const std::vector<std::pair<quint32, quint32>> cases = {
        {30, 0x70004}, {11, 0x70027}, {28, 0x70028}, {42, 0x700E1}, {54, 0x700E5},
        {125, 0x700E3}, {126, 0x700E7}, {100, 0x700E6}, {88, 0x70045}, {111, 0x7004C},
        {96, 0x70058}, {240, 0},
    };
    for (const auto &[evdev, usage] : cases)
        EXPECT_EQ(hidUsageForEvdev(evdev), usage) << evdev;
}

// A 1280 by 800 framebuffer in a 1000 by 500 area: shown 800 by 500 from x = 100.
const QSizeF kArea(1000, 500);

// As in Qt, the last argument is the set of buttons down after the event: releasing the left one
// while the right is held passes RightButton.
QMouseEvent mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    return QMouseEvent(type, at, at, button, buttons, Qt::NoModifier);
}

TEST(DesktopViewerPointer, PositionsMapIntoTheFittedPicture)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    struct Case {
        QPointF at;
        std::optional<QPoint> pixel;
    };
    // The scale is the smaller of 1000 / 1280 and 500 / 800, so 0.625, which leaves a bar of 100
    // on each side. The point (500, 250) becomes (400 / 0.625, 250 / 0.625) = (640, 400). Results
    // are cut off, so 100.6 gives 0.96 and thus pixel 0. The left and top edges belong to the
    // picture; the right edge at 900 and the bottom edge at 500 do not.
    const std::vector<Case> cases = {
        {{100, 0}, QPoint(0, 0)},          {{500, 250}, QPoint(640, 400)},
        {{899.99, 499.99}, QPoint(1279, 799)}, {{900, 250}, std::nullopt},
        {{500, 500}, std::nullopt},        {{99.9, 10}, std::nullopt},
        {{100.6, 0.6}, QPoint(0, 0)},      {{101, 1}, QPoint(1, 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(state.mapPoint(c.at, kArea), c.pixel) << c.at.x() << "," << c.at.y();
    // An area without width shows no picture, so no point in it has a pixel.
    EXPECT_EQ(state.mapPoint({500, 250}, QSizeF(0, 500)), std::nullopt);
}

TEST(DesktopViewerPointer, ButtonsWheelAndEdges)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    // The state is given the set of buttons down, not the one that changed, and has to find that
    // by comparing with the buttons it knew before. Going from left and right to right alone means
    // that button 1 was released.
    const auto button = [&state](const QMouseEvent &event, bool pressed) {
        state.pointerButton(event.position(), event.buttons(), kArea, pressed);
        runLoop();
    };
    // Secondary pressed while primary is held, then primary released first.
    button(mouse(QEvent::MouseButtonPress, {500, 250}, Qt::LeftButton, Qt::LeftButton), true);
    button(mouse(QEvent::MouseButtonPress, {500, 250}, Qt::RightButton,
                 Qt::LeftButton | Qt::RightButton),
           true);
    button(mouse(QEvent::MouseButtonRelease, {500, 250}, Qt::LeftButton, Qt::RightButton), false);
    button(mouse(QEvent::MouseButtonRelease, {500, 250}, Qt::RightButton, Qt::NoButton), false);
    // A click on the right edge of the picture is outside it.
    button(mouse(QEvent::MouseButtonPress, {900, 250}, Qt::LeftButton, Qt::LeftButton), true);
    // The press outside the picture was not sent, so its release must not be sent either.
    button(mouse(QEvent::MouseButtonRelease, {900, 250}, Qt::LeftButton, Qt::NoButton), false);
    // Wheels: 5000 pixels clamp to 1200; a notch without pixels is 120, up being negative.
    const auto wheel = [&state](QPoint pixels, QPoint angle) {
        QWheelEvent event({500, 250}, {500, 250}, pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        state.pointerScroll(event.position(), kArea, desktopWheelDelta(event));
        runLoop();
    };
    // When both deltas are set the pixels count: -5000 is turned round and clamped to 1200,
    // whereas the angle of -600 would give 600.
    wheel({0, -5000}, {0, -600});
    wheel({}, {0, 120});
    // A wheel event without any movement sends nothing, which is why two wheel entries are
    // expected below and not three.
    wheel({}, {});

    // The primary button is 1 and the secondary 3 in the events sent. The position is the pixel
    // for (500, 250) in the area.
    const auto at = [](int b, bool pressed) {
        return Json{{"type", "pointer.button"}, {"x", 640}, {"y", 400}, {"button", b},
                    {"pressed", pressed}};
    };
    const auto scrolled = [](int dy) {
        return Json{{"type", "pointer.wheel"}, {"x", 640}, {"y", 400}, {"delta_x", 0},
                    {"delta_y", dy}};
    };
    EXPECT_EQ(sentEvents(*rig.connector.last()),
              (std::vector<Json>{at(1, true), at(3, true), at(1, false), at(3, false),
                                 scrolled(1200), scrolled(-120)}));
}

TEST(DesktopViewerPointer, AtMostOneMovePerFrameOnThePointerChannel)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    auto session = rig.connector.last();
    // Moves to x = 100, 200 and so on up to 500 within one frame. The last one wins and maps to
    // (500 - 100) / 0.625 = 640.
    for (int x = 0; x < 5; ++x)
        state.pointerMove({100.0 + x * 100, 250}, kArea);
    rig.advance(15);
    EXPECT_TRUE(session->moves.empty());
    rig.advance(1);
    EXPECT_EQ(session->moves, (std::vector<QPoint>{QPoint(640, 400)}));
    // After a move was sent the next one waits its own 16 ms; 700 maps to (700 - 100) / 0.625 =
    // 960.
    state.pointerMove({700, 250}, kArea);
    rig.advance(16);
    EXPECT_EQ(session->moves.size(), 2u);
    EXPECT_EQ(session->moves.back(), QPoint(960, 400));
    // Moves never go as input events while the pointer channel carries them.
    EXPECT_TRUE(session->sent.empty());
}

TEST(DesktopViewerPointer, AClickOnTheReadOnlyScreenTakesControlWithoutClicking)
{
    DesktopViewerRig rig;
    rig.server.nativeInPlace = true;
    rig.connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
    rig.server.gates.hold(QStringLiteral("acquire"));
    auto &state = rig.openLive();
    auto session = rig.connector.last();
    const QMouseEvent down = mouse(QEvent::MouseButtonPress, {500, 250}, Qt::LeftButton,
                                   Qt::LeftButton);
    // True means that the press was used up by taking control. The pointer's number, 7, is
    // remembered so that its release can be recognised later.
    EXPECT_TRUE(state.takeOverPointerDown(7, down.buttons()));
    // The request is made within the call itself, before the loop runs again.
    EXPECT_EQ(rig.server.count(QStringLiteral("acquire")), 1);
    EXPECT_TRUE(state.isSwallowedPointer(7));
    rig.server.gates.letGo(QStringLiteral("acquire"));
    runLoop();
    session->controlValue.setValue(true);
    runLoop();
    ASSERT_TRUE(state.lease());
    // The release of that press sends nothing; the next press is a click.
    EXPECT_TRUE(state.endSwallowedPointer(7));
    // Ending it once forgets the pointer, so a second release with the same number is treated as
    // an ordinary one.
    EXPECT_FALSE(state.endSwallowedPointer(7));
    runLoop();
    EXPECT_TRUE(session->sent.empty());
    // With control held the press is no longer swallowed, and the caller can send it as a click.
    EXPECT_FALSE(state.takeOverPointerDown(8, Qt::LeftButton));
}

TEST(DesktopViewerPointer, HoverNoticeAndCursor)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    EXPECT_EQ(state.screenCursor(), Qt::PointingHandCursor);
    state.screenHoverChanged(true);
    // The notice appears after the pointer has stayed for 400 ms, but goes at once when it leaves,
    // without the clock moving.
    rig.advance(399);
    EXPECT_FALSE(state.hoveringScreen());
    rig.advance(1);
    EXPECT_TRUE(state.hoveringScreen());
    state.screenHoverChanged(false);
    EXPECT_FALSE(state.hoveringScreen());

    DesktopViewerRig control;
    auto &inControl = control.openInControl();
    EXPECT_EQ(inControl.screenCursor(), Qt::ArrowCursor);
    // In control the cursor follows the name reported by the session; "text" becomes the I-beam.
    control.connector.last()->cursor.setValue(QStringLiteral("text"));
    runLoop();
    EXPECT_EQ(inControl.screenCursor(), Qt::IBeamCursor);
}

TEST(DesktopViewerPointer, LosingFocusReleasesHeldKeysAndButtons)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    // The Shift and the button below are sent as real presses, so that the state knows both as
    // held when focus goes.
    deliver(state, {press(Qt::Key_Shift, kScanLeftShift)});
    state.pointerButton({500, 250}, Qt::LeftButton, kArea, true);
    runLoop();
    state.onFocusChanged(false);
    runLoop();
    const std::vector<Json> sent = sentEvents(*rig.connector.last());
    // The first two are the presses. The releases follow with the button first and then the key,
    // and the button's release repeats the pixel of its press, as no new position comes with a
    // focus change.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], (Json{{"type", "pointer.button"}, {"x", 640}, {"y", 400}, {"button", 1},
                             {"pressed", false}}));
    EXPECT_EQ(sent[3], key("shift_l", false));
}

} // namespace
} // namespace orvo::test
