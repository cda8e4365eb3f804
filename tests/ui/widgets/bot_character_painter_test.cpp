#include "ui/widgets/bot_character_painter.h"

#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvo {
namespace {

using M = BotAvatarMotion;

QImage characterPainterRender(const BotCharacterPainter &painter, QSize size = QSize(100, 100))
{
    QImage image(size.isEmpty() ? QSize(40, 40) : size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    painter.paint(canvas, QSizeF(size));
    canvas.end();
    return image;
}

bool characterPainterNear(QRgb actual, QRgb expected, int tolerance = 2)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance &&
           std::abs(qAlpha(actual) - qAlpha(expected)) <= tolerance;
}

// A frame of a scripted motion `t` seconds into the script.
MotionFrame characterPainterScriptFrame(double t)
{
    MotionFrame frame;
    frame.cycleTime = t;
    frame.progress = t / 24;
    return frame;
}

bool characterPainterBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != 0)
                return false;
    return true;
}

TEST(BotCharacterPainterTest, ASquareWithoutWidthOrHeightDrawsNothing)
{
    const BotCharacterPainter painter(BotCharacterDesign{2, 1, 0}, true);
    for (const QSize size : {QSize(0, 0), QSize(0, 40), QSize(40, 0)})
        EXPECT_TRUE(characterPainterBlank(characterPainterRender(painter, size)))
            << size.width() << "x" << size.height();
    EXPECT_FALSE(characterPainterBlank(characterPainterRender(painter, QSize(40, 40))));
}

TEST(BotCharacterPainterTest, HighlightedDrawsTheWideAccentRing)
{
    // At 100 px a unit is a pixel: the ring of radius 47 crosses the top at y = 3; the 2.4-wide
    // accent ring covers y 1.8 to 4.2, the 1.4-wide quiet ring only 2.3 to 3.7.
    const QImage plain =
        characterPainterRender(BotCharacterPainter(BotCharacterDesign{0, 2, 0}, false));
    const QImage highlighted =
        characterPainterRender(BotCharacterPainter(BotCharacterDesign{0, 2, 0}, true));
    EXPECT_TRUE(characterPainterNear(highlighted.pixel(50, 2), 0xFFFF895E, 12))
        << std::hex << highlighted.pixel(50, 2);
    EXPECT_TRUE(characterPainterNear(highlighted.pixel(50, 3), 0xFFFF895E, 12));
    EXPECT_TRUE(characterPainterNear(plain.pixel(50, 3), 0xFF2B2C31, 12))
        << std::hex << plain.pixel(50, 3);
    // Outside the quiet ring lies the dark badge disc (radius 48), not the ring.
    EXPECT_FALSE(characterPainterNear(plain.pixel(50, 2), 0xFFFF895E, 60));
}

TEST(BotCharacterPainterTest, TheBadgeDrawnOnceTakesEachBodyColourAndHighlight)
{
    // At (50, 10) only the badge shows: the dark disc under the body colour at 12% (20% when
    // highlighted). Each picture, still or moving, lays the badge of its own colour down, however
    // many pictures of another colour came before at the same size.
    const auto tintAt = [](int palette, bool highlighted, bool moving) {
        const BotCharacterDesign design{0, palette, 0};
        const auto script = std::make_shared<const MotionScript>(MotionScript::forBot("badge"));
        const BotCharacterPainter painter =
            moving ? BotCharacterPainter(design, highlighted, M::idle, script,
                                         [] { return MotionFrame(); })
                   : BotCharacterPainter(design, highlighted);
        return characterPainterRender(painter).pixel(50, 10);
    };
    struct Case {
        int palette;
        bool highlighted;
        bool moving;
        QRgb expected;
    };
    for (const Case &c : {Case{0, false, false, 0xFF3D2F2E}, Case{3, false, false, 0xFF353340},
                          Case{0, true, false, 0xFF4E3733}, Case{3, false, true, 0xFF353340},
                          Case{0, false, true, 0xFF3D2F2E}, Case{0, false, false, 0xFF3D2F2E}}) {
        const QRgb tint = tintAt(c.palette, c.highlighted, c.moving);
        EXPECT_TRUE(characterPainterNear(tint, c.expected, 3))
            << c.palette << " " << c.highlighted << " " << c.moving << ": " << std::hex << tint;
    }
}

TEST(BotCharacterPainterTest, TheThinkingHaloGlowsWithTheScriptInItsBodyColour)
{
    // The halo (radius 45, 3 wide) covers row 5 above the head; the shimmer arc is elsewhere at
    // these times. At t 0 it glows at 19%, at t 0.5 at 28%, over the tinted badge.
    const auto haloAt = [](int palette, double t) {
        const auto script = std::make_shared<const MotionScript>(MotionScript::forBot("halo"));
        const BotCharacterPainter painter(BotCharacterDesign{0, palette, 0}, false, M::thinking,
                                          script, [t] { return characterPainterScriptFrame(t); });
        return characterPainterRender(painter).pixel(50, 5);
    };
    struct Case {
        int palette;
        double t;
        QRgb expected;
    };
    for (const Case &c : {Case{0, 0, 0xFF614038}, Case{0, 0.5, 0xFF73483C},
                          Case{3, 0.5, 0xFF5D5371}, Case{0, 0, 0xFF614038}}) {
        const QRgb halo = haloAt(c.palette, c.t);
        EXPECT_TRUE(characterPainterNear(halo, c.expected, 3))
            << c.palette << " at " << c.t << ": " << std::hex << halo;
    }
}

TEST(BotCharacterPainterTest, SleepyEyesAreNearlyClosedWithoutCatchlights)
{
    // Body 3 (long ears) keeps its face clear of ears; the eye at x 39 spans 46 ± 3.05 open and
    // 46 ± 1.28 at openness 0.42.
    const BotCharacterDesign design{3, 0, 0};
    const QImage open = characterPainterRender(BotCharacterPainter(design, false, M::still));
    const QImage sleepy = characterPainterRender(BotCharacterPainter(design, false, M::sleepy));
    EXPECT_TRUE(characterPainterNear(open.pixel(39, 46), 0xFF34282A, 8));
    EXPECT_TRUE(characterPainterNear(sleepy.pixel(39, 46), 0xFF34282A, 8));
    // Row 48 lies at the open eye's lower edge, and below the sleepy one.
    EXPECT_TRUE(characterPainterNear(open.pixel(39, 48), 0xFF34282A, 24));
    EXPECT_FALSE(characterPainterNear(sleepy.pixel(39, 48), 0xFF34282A, 40));
    // The catchlight, a white dot at (38, 44.3), only in open eyes: no orange head or dark eye
    // is as green.
    EXPECT_GT(qGreen(open.pixel(38, 44)), 180);
    EXPECT_LT(qGreen(sleepy.pixel(38, 44)), 180);
}

TEST(BotCharacterPainterTest, AMovingFrameNeedsBothScriptAndFrame)
{
    const BotCharacterDesign design{2, 4, 1};
    const auto script = std::make_shared<const MotionScript>(MotionScript::forBot("bot-ada"));
    const auto frame = [] { return characterPainterScriptFrame(0.7); };
    const QImage still = characterPainterRender(BotCharacterPainter(design, false));
    const QImage thinking =
        characterPainterRender(BotCharacterPainter(design, false, M::thinking, script, frame));
    EXPECT_NE(still, thinking);
    // Without a script or a frame source the motion cannot be drawn: the still picture stands.
    EXPECT_EQ(characterPainterRender(BotCharacterPainter(design, false, M::thinking, {}, frame)),
              still);
    EXPECT_EQ(characterPainterRender(BotCharacterPainter(design, false, M::thinking, script, {})),
              still);
    // A hop lifts the character.
    const auto hopping = [] {
        MotionFrame f;
        f.burst = std::nullopt;
        f.pulse = 0.5;
        return f;
    };
    const auto resting = [] { return MotionFrame{}; };
    EXPECT_NE(characterPainterRender(BotCharacterPainter(design, false, M::idle, script, hopping)),
              characterPainterRender(BotCharacterPainter(design, false, M::idle, script, resting)));
}

TEST(BotCharacterPainterTest, RepaintsOnlyWhenWhatItDrawsDiffers)
{
    const BotCharacterDesign design{1, 2, 0};
    const auto script = std::make_shared<const MotionScript>(MotionScript::forBot("x"));
    const auto otherScript = std::make_shared<const MotionScript>(MotionScript::forBot("x"));
    const BotCharacterPainter::FrameSource frame = [] { return MotionFrame{}; };
    const BotCharacterPainter base(design, false, M::idle, script, frame);
    struct Case {
        const char *name;
        BotCharacterPainter next;
        bool repaint;
    };
    const Case cases[] = {
        {"same inputs", BotCharacterPainter(design, false, M::idle, script, frame), false},
        {"another frame callback",
         BotCharacterPainter(design, false, M::idle, script, [] { return MotionFrame{}; }), false},
        {"body", BotCharacterPainter({2, 2, 0}, false, M::idle, script, frame), true},
        {"palette", BotCharacterPainter({1, 3, 0}, false, M::idle, script, frame), true},
        {"face", BotCharacterPainter({1, 2, 2}, false, M::idle, script, frame), true},
        {"highlighted", BotCharacterPainter(design, true, M::idle, script, frame), true},
        {"motion", BotCharacterPainter(design, false, M::attentive, script, frame), true},
        {"another script", BotCharacterPainter(design, false, M::idle, otherScript, frame), true},
        {"no frame callback", BotCharacterPainter(design, false, M::idle, script, {}), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.next.shouldRepaint(base), c.repaint) << c.name;
}

TEST(BotCharacterPainterTest, ShadeScalesLightnessKeepsOpacityAndRemembersAtMostTwelve)
{
    struct Case {
        QRgb color;
        double factor;
        QRgb expected;
    };
    const Case cases[] = {
        {0xFFFF895E, 0.62, 0xFFD83A00}, {0xFFFF895E, 1.18, 0xFFFFB79D},
        {0x80FF895E, 0.62, 0x80D83A00}, // opacity kept
        {0xFFF0C475, 3.0, 0xFFFFFFFF},  // lightness clamped at 1
        {0xFF808080, 0.0, 0xFF000000},
    };
    for (const Case &c : cases) {
        const QColor shaded = BotCharacterPainter::shade(QColor::fromRgba(c.color), c.factor);
        EXPECT_TRUE(characterPainterNear(shaded.rgba(), c.expected, 1))
            << std::hex << c.color << " x" << c.factor << " gave " << shaded.rgba();
    }
    // Painting every body colour, still and moving, stays within the one table.
    const auto script = std::make_shared<const MotionScript>(MotionScript::forBot("y"));
    for (int palette = 0; palette < 6; ++palette)
        for (const M motion : {M::still, M::thinking, M::speaking})
            characterPainterRender(BotCharacterPainter({palette % 6, palette, palette % 3}, true,
                                                       motion, script,
                                                       [] { return MotionFrame{}; }),
                                   QSize(40, 40));
    EXPECT_LE(BotCharacterPainter::shadeCacheSize(), 12);
    EXPECT_EQ(BotCharacterPainter::shade(QColor::fromRgba(0xFFFF895E), 0.62),
              BotCharacterPainter::shade(QColor::fromRgba(0xFFFF895E), 0.62));
}

TEST(BotCharacterPainterTest, AvatarsShowingOnePictureShareItAndOffPixelOnesDrawTheirOwn)
{
    const BotCharacterDesign design{4, 3, 2};
    const auto script = std::make_shared<const MotionScript>(MotionScript::forBot("shared"));
    const auto frame = [] { return characterPainterScriptFrame(5.5); };
    const BotCharacterPainter painter(design, false, M::speaking, script, frame);
    const QImage first = characterPainterRender(painter, QSize(40, 40));
    const int entries = BotCharacterPainter::pictureCacheSize();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(characterPainterRender(painter, QSize(40, 40)), first);
    EXPECT_EQ(BotCharacterPainter::pictureCacheSize(), entries);
    EXPECT_LE(entries, 64);

    // At half a pixel the picture is drawn where it stands, not blitted off the grid.
    QImage shifted(41, 41, QImage::Format_ARGB32_Premultiplied);
    shifted.fill(Qt::transparent);
    QPainter canvas(&shifted);
    canvas.translate(0.5, 0.5);
    painter.paint(canvas, QSizeF(40, 40));
    canvas.end();
    EXPECT_NE(shifted.copy(0, 0, 40, 40), first);
    EXPECT_FALSE(characterPainterBlank(shifted));
}

// The picture in the README: one character of each body in one of its moods. With
// ORVO_UPDATE_DOCS_IMAGES=1 and ORVO_TEST_SOURCE_DIR set to the checkout, it is written to docs/.
TEST(BotCharacterPainterTest, GrabOfTheMoods)
{
    struct Mood {
        const char *caption;
        BotCharacterDesign design;
        M motion;
        bool highlighted;
        MotionFrame frame;
    };
    MotionFrame thinking;
    thinking.cycleTime = 0.9;
    MotionFrame speaking;
    speaking.cycleTime = 0.2;
    MotionFrame glancing;
    glancing.burst = Burst{BurstKind::glance, 1200, 1};
    glancing.progress = 0.5;
    MotionFrame nudging;
    nudging.burst = Burst{BurstKind::nudge, 400, 1};
    nudging.progress = 0.5;
    const Mood moods[] = {
        {"Available", {0, 0, 0}, M::idle, false, glancing},
        {"Working", {1, 2, 1}, M::thinking, false, thinking},
        {"Speaking", {2, 4, 0}, M::speaking, false, speaking},
        {"Waiting for you", {3, 3, 2}, M::attentive, false, nudging},
        {"Offline", {4, 1, 0}, M::sleepy, false, {}},
        {"Editing", {5, 5, 1}, M::still, true, {}},
    };
    constexpr int side = 96;
    constexpr int cell = 150;
    QImage image(cell * 6, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(design::color(design::Role::surface));
    QPainter canvas(&image);
    canvas.setRenderHint(QPainter::TextAntialiasing);
    canvas.setFont(design::font(design::TextRole::labelLarge));
    for (int i = 0; i < 6; ++i) {
        const Mood &mood = moods[i];
        const auto script = std::make_shared<const MotionScript>(MotionScript::forBot("docs"));
        const MotionFrame frame = mood.frame;
        canvas.save();
        canvas.translate(i * cell + (cell - side) / 2, 16);
        BotCharacterPainter(mood.design, mood.highlighted, mood.motion, script, [frame] {
            return frame;
        }).paint(canvas, QSizeF(side, side));
        canvas.restore();
        canvas.setPen(design::color(design::Role::muted));
        canvas.drawText(QRect(i * cell, 16 + side + 12, cell, 24), Qt::AlignCenter,
                        QString::fromUtf8(mood.caption));
    }
    canvas.end();
    // Each cell holds a character: its centre is not the surface.
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(image.pixel(i * cell + cell / 2, 16 + side / 2),
                  design::argb(design::Role::surface))
            << i;
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/avatars.png")));
    }
}

} // namespace
} // namespace orvo
