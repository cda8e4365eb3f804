/*
 * Draws a bot's character on a 100 by 100 unit square, scaled to the size asked for. paint()
 * fetches one frame, looks for a finished picture under a key of everything that affects it, and
 * otherwise composes one from a cached badge, a cached halo and the character on top. Where a
 * cached picture would not fit the pixel grid, it draws straight to the target instead. The
 * character is built in a fixed order: the frame's transforms first, then body, then face, so that
 * the whole figure moves together over a badge that stays put. The caches are shared between
 * painters and have no lock, so painting belongs on one thread.
 */
#include "ui/widgets/bot_character_painter.h"

#include "ui/design/character_palette.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace orvo {
namespace {

namespace palette = design::character;
using avatarMotion::glanceEnvelope;
using avatarMotion::window;

constexpr double kPainterPi = std::numbers::pi;
constexpr double kUnits = 100; // the design's square is 100 by 100 units
constexpr double kDarkFactor = 0.62;
constexpr double kLightFactor = 1.18;

// Only the six body colours are ever shaded, with two factors.
constexpr int kShadeCacheCapacity = 12;

struct ShadeEntry {
    QRgb color = 0;
    double factor = 0;
    QColor result;
};

// Entries below `size` are filled; they are not replaced later.
struct ShadeCache {
    std::array<ShadeEntry, kShadeCacheCapacity> entries;
    int size = 0;
};

ShadeCache &shadeCache()
{
    static ShadeCache cache;
    return cache;
}

// What makes one picture: equal keys draw the same pixels.
struct PictureKey {
    BotCharacterDesign design;
    bool highlighted = false;
    BotAvatarMotion motion = BotAvatarMotion::still;
    MotionScript script; // empty for a still picture
    // Compared with exact doubles, so a moving picture is found again just for the very same
    // moment of the animation.
    MotionFrame frame;
    QSize pixels;
    // Part of the key because the ratio is stored in the image and decides its logical size, even
    // at equal pixel counts.
    qreal ratio = 1;

    bool operator==(const PictureKey &other) const = default;
};

// The most recently drawn pictures under keys of one kind, the least recently used one giving
// way beyond `Capacity`.
template <typename Key, std::size_t Capacity> class PictureCache {
public:
    static constexpr std::size_t capacity = Capacity;

    // A hit also marks the entry as the latest used. The pointer holds until the next insert(),
    // which may move the entries or overwrite this one.
    const QImage *find(const Key &key)
    {
        for (Entry &entry : m_entries) {
            if (entry.key == key) {
                entry.used = ++m_clock;
                return &entry.image;
            }
        }
        return nullptr;
    }

    // Does not look for an equal key, so call find() first or the cache holds duplicates. The
    // returned reference lasts until the next insert().
    const QImage &insert(Key key, QImage image)
    {
        if (m_entries.size() < capacity) {
            m_entries.push_back(Entry{std::move(key), std::move(image), ++m_clock});
            return m_entries.back().image;
        }
        // When full, the entry with the lowest `used` number is overwritten in place, so the
        // vector stays at `capacity`.
        Entry &oldest =
            *std::min_element(m_entries.begin(), m_entries.end(),
                              [](const Entry &a, const Entry &b) { return a.used < b.used; });
        oldest = Entry{std::move(key), std::move(image), ++m_clock};
        return oldest.image;
    }

    int size() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        Key key;
        QImage image;
        std::uint64_t used = 0;
    };
    std::vector<Entry> m_entries;
    // A counter rather than a time: each hit or insertion takes the next number, so no two entries
    // tie.
    std::uint64_t m_clock = 0;
};

PictureCache<PictureKey, 64> &pictureCache()
{
    static PictureCache<PictureKey, 64> cache;
    return cache;
}

// The badge under every picture of one colour and highlight at one size, drawn once: its
// antialiased circles cover most of the square, and Qt's raster engine hands fills of that many
// spans to its thread pool and waits for them, which a moving avatar would do every frame.
struct BadgeKey {
    QRgb base = 0;
    bool highlighted = false;
    bool halo = false; // the thinking halo at full strength instead of the badge
    QSize pixels;
    qreal ratio = 1;

    bool operator==(const BadgeKey &other) const = default;
};

// Six colours, two highlights, badge and halo, at the few sizes the views use.
PictureCache<BadgeKey, 96> &badgeCache()
{
    static PictureCache<BadgeKey, 96> cache;
    return cache;
}

QColor computeShade(const QColor &color, double factor)
{
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 0;
    color.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
    const float shaded = std::clamp(lightness * static_cast<float>(factor), 0.0f, 1.0f);
    return QColor::fromHslF(hue, saturation, shaded, alpha).toRgb();
}

QRectF between(double left, double top, double right, double bottom)
{
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF oval(double cx, double cy, double width, double height)
{
    return QRectF(cx - width / 2, cy - height / 2, width, height);
}

void fill(QPainter &p, const QColor &color)
{
    // Without this, the pen of an earlier stroke would outline the shape.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
}

void fillOval(QPainter &p, double cx, double cy, double width, double height, const QColor &color)
{
    fill(p, color);
    p.drawEllipse(oval(cx, cy, width, height));
}

void fillCircle(QPainter &p, double cx, double cy, double radius, const QColor &color)
{
    fillOval(p, cx, cy, 2 * radius, 2 * radius, color);
}

void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color)
{
    fill(p, color);
    p.drawRoundedRect(rect, radius, radius);
}

void fillPolygon(QPainter &p, std::initializer_list<QPointF> points, const QColor &color)
{
    fill(p, color);
    const QPolygonF polygon(QList<QPointF>(points.begin(), points.end()));
    p.drawPolygon(polygon);
}

void strokeLine(QPainter &p, QPointF from, QPointF to, double width, const QColor &color)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawLine(from, to);
}

// The ear whose anchor is (x, y); `side` is -1 for the left ear, +1 for its mirror image.
void fillPointedEar(QPainter &p, double x, double y, int side, const QColor &color)
{
    // For the left ear at (31, 40) the outline starts at (21, 48), runs up to the tip at (29, 19)
    // and curves down to (39, 47).
    QPainterPath ear(QPointF(x + side * 10, y + 8));
    ear.lineTo(x + side * 2, y - 21);
    ear.quadTo(QPointF(x - side * 1, y - 13), QPointF(x - side * 8, y + 7));
    ear.closeSubpath();
    fill(p, color);
    p.drawPath(ear);
}

// QPainter applies the latest transform to the points first, so this reads from the bottom up:
// move (x, y) to the origin, turn, move back. The point (x, y) itself stays where it is.
void rotateAbout(QPainter &p, double x, double y, double degrees)
{
    p.translate(x, y);
    p.rotate(degrees);
    p.translate(-x, -y);
}

void scaleAbout(QPainter &p, double x, double y, double sx, double sy)
{
    p.translate(x, y);
    p.scale(sx, sy);
    p.translate(-x, -y);
}

// The value of the body's own quirk: from the script in the scripted motions, from a quirk
// burst's progress otherwise.
double quirkValue(int body, bool scripted, double t, std::optional<double> quirk)
{
    // The periods 6, 8, 4 and 2 all divide the 24-second script, so the quirk does not jump when
    // the cycle wraps.
    if (scripted) {
        switch (body) {
        case 0:
            return std::sin(2 * kPainterPi * t / 6);
        case 1:
            return window(t, 8, 5, 0.3);
        case 3:
            return window(t, 6, 2, 0.45);
        case 4:
            return std::sin(2 * kPainterPi * t / 4);
        default: // bodies 2 and 5
            return std::sin(2 * kPainterPi * t / 2);
        }
    }
    if (!quirk)
        return 0;
    // Each curve is 0 at progress 0 and at 1, so a burst leaves from the resting pose and returns
    // to it. Bodies 2 and 5 swing to both sides twice, bodies 0 and 4 once, and bodies 1 and 3 go
    // one way and back.
    const double q = *quirk;
    switch (body) {
    case 1:
    case 3:
        return std::sin(kPainterPi * q);
    case 2:
    case 5:
        return std::sin(4 * kPainterPi * q);
    default: // bodies 0 and 4
        return std::sin(2 * kPainterPi * q);
    }
}

// Applies the quirk to the canvas; returns the antenna offset for the antenna bodies.
double applyQuirk(QPainter &p, int body, double value)
{
    // At value 1, body 0 tilts by 1.5 degrees and body 3 rises by 2.5 units. Bodies 2 and 5 leave
    // the canvas alone and pass the value on to paintBody().
    switch (body) {
    case 0:
        rotateAbout(p, 50, 80, 1.5 * value);
        return 0;
    case 1:
        rotateAbout(p, 50, 60, 3 * value);
        return 0;
    case 3:
        p.translate(0, -2.5 * value);
        return 0;
    case 4:
        p.translate(1.2 * value, 0);
        return 0;
    default: // bodies 2 and 5
        return value;
    }
}

// How strongly the thinking halo glows at cycle time t, 0 to 1.
double thinkingGlow(double t)
{
    return 0.5 + 0.5 * std::sin(2 * kPainterPi * t / 2);
}

// Swings between 0.1 and 0.28 once in two seconds; at t = 0.5 the glow is 1 and the opacity 0.28.
double thinkingHaloOpacity(double t)
{
    return 0.1 + 0.18 * thinkingGlow(t);
}

QRectF thinkingHaloOval()
{
    return oval(50, 50, 90, 90);
}

// Eye openness during a blink burst at progress p.
double blinkOpenness(const Burst &burst, double p)
{
    // Made for the two blink kinds; anything but a single blink is treated as a double one. That
    // one dips to 0.12 at progress 0.18 and 0.82 and is fully open from 0.36 to 0.64. Over 420 ms
    // each dip takes about 151 ms, close to the 150 ms of a single blink.
    if (burst.kind == BurstKind::blink)
        return 1 - 0.88 * std::sin(kPainterPi * p);
    if (p < 0.36)
        return 1 - 0.88 * std::sin(kPainterPi * p / 0.36);
    if (p > 0.64)
        return 1 - 0.88 * std::sin(kPainterPi * (p - 0.64) / 0.36);
    return 1;
}

} // namespace

// The palette index is clamped so that it stays inside the colour table. The dark and light shades
// are computed from m_base, so the class has to declare m_base before them: members are
// initialised in order of declaration.
BotCharacterPainter::BotCharacterPainter(BotCharacterDesign design, bool highlighted,
                                         BotAvatarMotion motion,
                                         std::shared_ptr<const MotionScript> script,
                                         FrameSource frame)
    : m_design(design), m_highlighted(highlighted), m_motion(motion), m_script(std::move(script)),
      m_frame(std::move(frame)),
      m_base(palette::color(palette::bodyColors[std::clamp(design.palette, 0, 5)])),
      m_dark(shade(m_base, kDarkFactor)), m_light(shade(m_base, kLightFactor))
{}

QColor BotCharacterPainter::shade(const QColor &color, double factor)
{
    ShadeCache &cache = shadeCache();
    const QRgb key = color.rgba();
    for (int i = 0; i < cache.size; ++i) {
        const ShadeEntry &entry = cache.entries[i];
        // Comparing doubles with == works because the painter passes the same two constants each
        // time.
        if (entry.color == key && entry.factor == factor)
            return entry.result;
    }
    const QColor result = computeShade(color, factor);
    // A colour beyond the table is shaded without being remembered, so it stays bounded.
    if (cache.size < kShadeCacheCapacity)
        cache.entries[cache.size++] = ShadeEntry{key, factor, result};
    return result;
}

int BotCharacterPainter::shadeCacheSize()
{
    return shadeCache().size;
}

// Scripts are compared by pointer, not by content. Frame sources cannot be compared, so just
// having one or not counts; the changing values behind a source do not show up here, and the
// animations ask for those repaints themselves.
bool BotCharacterPainter::shouldRepaint(const BotCharacterPainter &previous) const
{
    return !(m_design == previous.m_design) || m_highlighted != previous.m_highlighted ||
           m_motion != previous.m_motion || m_script != previous.m_script ||
           static_cast<bool>(m_frame) != static_cast<bool>(previous.m_frame);
}

void BotCharacterPainter::paint(QPainter &painter, const QSizeF &size) const
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    std::optional<MotionFrame> frame;
    // Asked for once per paint, so the key and the drawing use the same moment. A missing frame
    // means a still picture, and a present one guarantees that m_script is set, which paintFrame()
    // relies on.
    if (motionMoves(m_motion) && m_script && m_frame)
        frame = m_frame();
    // A picture from the cache lands on the same pixels only at a whole-pixel offset.
    const QTransform &transform = painter.deviceTransform();
    const bool wholePixels = transform.type() <= QTransform::TxTranslate &&
                             transform.dx() == std::floor(transform.dx()) &&
                             transform.dy() == std::floor(transform.dy());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(qRound(size.width() * ratio), qRound(size.height() * ratio));
    // The scaled size must be whole as well: 41 at ratio 1.25 is 51.25, which rounds to 51 and
    // would stretch the picture, so it is drawn directly.
    if (!wholePixels || QSizeF(pixels) != size * ratio) {
        draw(painter, size, frame);
        return;
    }
    // Without a frame, the script and frame parts stay at their defaults, so still avatars with
    // the same design, motion and size share one picture.
    PictureKey key{m_design,
                   m_highlighted,
                   m_motion,
                   frame ? *m_script : MotionScript(),
                   frame.value_or(MotionFrame()),
                   pixels,
                   ratio};
    const QImage *picture = pictureCache().find(key);
    if (!picture) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        // Lets the canvas below work in logical units while the image holds device pixels.
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        // On the transparent canvas the badge's own picture lands as the badge itself would;
        // the thinking halo, as wide, is laid over it at the frame's strength.
        canvas.drawImage(QPointF(0, 0), underlay(size, pixels, ratio, false));
        if (frame && m_motion == BotAvatarMotion::thinking) {
            // The halo picture is stored at full opacity, so one copy serves all strengths. The
            // opacity goes back to 1 before the character is drawn.
            canvas.setOpacity(thinkingHaloOpacity(frame->cycleTime));
            canvas.drawImage(QPointF(0, 0), underlay(size, pixels, ratio, true));
            canvas.setOpacity(1);
        }
        // The badge and halo are already on the canvas; drawing them again would darken their
        // translucent parts.
        draw(canvas, size, frame, false);
        // The painter has to finish before the image it draws on is moved into the cache.
        canvas.end();
        picture = &pictureCache().insert(std::move(key), std::move(image));
    }
    // Nothing is inserted between the lookup or insertion and this line, so the pointer into the
    // cache still holds.
    painter.drawImage(QPointF(0, 0), *picture);
}

int BotCharacterPainter::pictureCacheSize()
{
    return pictureCache().size();
}

// Keyed by colour instead of the whole design, so characters of one palette share their badge. The
// result is a reference into the cache, to be used before the next call, as that call may insert.
const QImage &BotCharacterPainter::underlay(const QSizeF &size, const QSize &pixels, qreal ratio,
                                            bool halo) const
{
    const BadgeKey key{m_base.rgba(), m_highlighted, halo, pixels, ratio};
    if (const QImage *found = badgeCache().find(key))
        return *found;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.scale(size.width() / kUnits, size.height() / kUnits);
    if (halo)
        paintThinkingHalo(canvas, 1);
    else
        paintBadge(canvas);
    canvas.end();
    return badgeCache().insert(key, std::move(image));
}

// Works for both the target and the cache's canvas; save and restore keep the caller's transform
// and pen. At 40 pixels a unit is 0.4 pixels, so the centre (50, 50) lands at 20.
void BotCharacterPainter::draw(QPainter &painter, const QSizeF &size,
                               const std::optional<MotionFrame> &frame, bool withUnderlay) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / kUnits, size.height() / kUnits);
    if (withUnderlay)
        paintBadge(painter);
    if (frame)
        paintFrame(painter, *frame, withUnderlay);
    else
        paintStill(painter);
    painter.restore();
}

void BotCharacterPainter::paintBadge(QPainter &p) const
{
    fillCircle(p, 50, 50, 48, palette::color(palette::badge));
    QColor tint = m_base;
    tint.setAlphaF(m_highlighted ? 0.2 : 0.12);
    // Laid over the badge with a low alpha, so the badge colour shows through the tint. The circle
    // ends at the middle of the ring's line, which hides its edge.
    fillCircle(p, 50, 50, 47, tint);
    const QColor ring = palette::color(m_highlighted ? palette::highlightRing : palette::badgeRing);
    p.setPen(QPen(ring, m_highlighted ? 2.4 : 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(oval(50, 50, 94, 94));
}

void BotCharacterPainter::paintStill(QPainter &p) const
{
    paintBody(p, 0);
    Face face;
    // A sleepy eye at 0.42 is also below the 0.7 that paintFace() asks for before it adds the
    // catchlights.
    face.openness = m_motion == BotAvatarMotion::sleepy ? avatarMotion::sleepyEyeOpenness : 1;
    paintFace(p, face);
}

void BotCharacterPainter::paintThinkingHalo(QPainter &p, double opacity) const
{
    p.setPen(QPen(palette::color(m_base.rgba(), opacity), 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(thinkingHaloOval());
}

// Draws the halo and shimmer before any transform, so they stay fixed to the badge while the
// character moves. Hop, breath, lean and quirk then add up on the canvas, and body and face are
// drawn under all of them.
void BotCharacterPainter::paintFrame(QPainter &p, const MotionFrame &frame, bool withUnderlay) const
{
    const double t = frame.cycleTime;
    const bool scripted = motionIsScripted(m_motion);
    // A scripted motion takes its movement from t, so a burst in the frame is ignored there.
    const std::optional<Burst> burst = scripted ? std::nullopt : frame.burst;
    const double progress = std::clamp(frame.progress, 0.0, 1.0);
    const auto during = [&burst](BurstKind kind) { return burst && burst->kind == kind; };

    if (m_motion == BotAvatarMotion::thinking) {
        const double w = thinkingGlow(t);
        if (withUnderlay)
            paintThinkingHalo(p, thinkingHaloOpacity(t));
        // Qt turns counter-clockwise in sixteenths of a degree; the shimmer runs clockwise.
        const double startDegrees = (2 * kPainterPi * t / 2) * 180 / kPainterPi;
        // 1.1 radians is about 63 degrees, roughly a sixth of the ring. At t = 0.5 the arc starts
        // at 90 degrees, which goes to drawArc() as -1440 sixteenths.
        const double sweepDegrees = 1.1 * 180 / kPainterPi;
        p.setPen(QPen(palette::color(palette::shimmer, 0.18 + 0.22 * w), 2.4, Qt::SolidLine,
                      Qt::RoundCap));
        p.drawArc(thinkingHaloOval(), qRound(-startDegrees * 16), qRound(-sweepDegrees * 16));
    }

    if (frame.pulse) {
        // Halfway through the hop s is 1: the character is 6 units up, 4% narrower and 5% taller.
        // At both ends s is 0 and the pose is the normal one.
        const double s = std::sin(kPainterPi * *frame.pulse);
        p.translate(0, -6 * s);
        scaleAbout(p, 50, 84, 1 - 0.04 * s, 1 + 0.05 * s);
    }
    // Scripted motions breathe in and out every 4 seconds; the others do so just during a breath
    // burst. The scaling is anchored at y = 84, the lower edge of the torso, so the figure swells
    // upwards from its base.
    const double breath = scripted                    ? std::sin(2 * kPainterPi * t / 4)
                          : during(BurstKind::breath) ? std::sin(kPainterPi * progress)
                                                      : 0;
    if (breath != 0)
        scaleAbout(p, 50, 84, 1 + 0.008 * breath, 1 + 0.015 * breath);
    if (m_motion == BotAvatarMotion::attentive) {
        const double nudge = during(BurstKind::nudge) ? std::sin(kPainterPi * progress) : 0;
        // The lean of 5 degrees holds between bursts as well; a nudge takes it to 8 at its
        // midpoint and back.
        rotateAbout(p, 50, 62, m_script->lean * (5 + 3 * nudge));
        p.translate(0, -1.5 * nudge);
    }
    const std::optional<double> quirk =
        during(BurstKind::quirk) ? std::optional<double>(progress) : std::nullopt;
    const double antenna =
        applyQuirk(p, m_design.body, quirkValue(m_design.body, scripted, t, quirk));

    paintBody(p, antenna);

    Face face;
    if (scripted) {
        face.lookX = 1.8 * m_script->glance(t);
        face.openness = m_script->eyeOpen(t);
    } else if (burst) {
        if (burst->kind == BurstKind::glance)
            face.lookX = 1.8 * burst->direction * glanceEnvelope(progress);
        else if (burst->kind == BurstKind::blink || burst->kind == BurstKind::doubleBlink)
            face.openness = blinkOpenness(*burst, progress);
    }
    // Replaces the sideways look of the script but keeps its blinks. The eyes circle once in 3
    // seconds, with lookY between -2.2 and -1, so they look upwards throughout.
    if (m_motion == BotAvatarMotion::thinking) {
        face.lookX = 1.6 * std::cos(2 * kPainterPi * t / 3);
        face.lookY = 0.6 * std::sin(2 * kPainterPi * t / 3) - 1.6;
    }
    // Setting `mouth` at all is what makes paintFace() draw it open. The first factor opens it 2.5
    // times a second and the second varies the strength over 1.2 seconds, which keeps the value
    // between 0.125 and 1. Both rhythms fit the 24-second cycle a whole number of times.
    if (m_motion == BotAvatarMotion::speaking)
        face.mouth = (0.25 + 0.75 * std::abs(std::sin(2 * kPainterPi * 1.25 * t))) *
                     (0.75 + 0.25 * std::sin(2 * kPainterPi * t / 1.2));
    paintFace(p, face);
}

// Later shapes cover earlier ones, so ears and antennae come before the head and what lies on the
// head comes last. `a` is the antenna offset from applyQuirk(); it affects bodies 2 and 5.
void BotCharacterPainter::paintBody(QPainter &p, double a) const
{
    fillOval(p, 50, 79, 14, 36, m_dark);
    fillRounded(p, between(36, 67, 64, 84), 10, m_base);
    switch (m_design.body) {
    case 0:
        fillCircle(p, 32, 34, 10, m_base);
        fillCircle(p, 68, 34, 10, m_base);
        fillCircle(p, 32, 34, 4, m_light);
        fillCircle(p, 68, 34, 4, m_light);
        fillCircle(p, 50, 48, 29, m_base);
        break;
    case 1:
        fillPointedEar(p, 31, 40, -1, m_base);
        fillPointedEar(p, 69, 40, +1, m_base);
        fillRounded(p, between(22, 28, 78, 74), 23, m_base);
        break;
    case 2:
        // The stalk's upper end and the ball shift by the same 1.4 units per unit of `a`, so they
        // stay joined.
        strokeLine(p, QPointF(50, 20 - 1.4 * a), QPointF(50, 27), 4, m_dark);
        fillCircle(p, 50, 17 - 1.4 * a, 5, palette::color(palette::feature));
        fillRounded(p, between(23, 27, 77, 73), 17, m_base);
        fillRounded(p, between(18, 42, 25, 57), 4, m_dark);
        fillRounded(p, between(75, 42, 82, 57), 4, m_dark);
        break;
    case 3:
        fillRounded(p, between(35, 9, 46, 39), 8, m_base);
        fillRounded(p, between(54, 9, 65, 39), 8, m_base);
        fillRounded(p, between(38, 14, 43, 34), 4, palette::color(palette::innerEar));
        fillRounded(p, between(57, 14, 62, 34), 4, palette::color(palette::innerEar));
        fillOval(p, 50, 49, 57, 54, m_base);
        break;
    case 4:
        fillPointedEar(p, 32, 39, -1, m_base);
        fillPointedEar(p, 68, 39, +1, m_base);
        fillOval(p, 50, 49, 57, 55, m_base);
        fillOval(p, 50, 59, 13, 24, m_light);
        break;
    default: // 5, two antennae
        // The two antennae swing in opposite directions: at a = 1 the left ball sinks to 20.2 and
        // the right one rises to 17.8.
        strokeLine(p, QPointF(35, 28), QPointF(29, 20 + 1.2 * a), 3, m_dark);
        strokeLine(p, QPointF(65, 28), QPointF(71, 20 - 1.2 * a), 3, m_dark);
        fillCircle(p, 28, 19 + 1.2 * a, 4, m_light);
        fillCircle(p, 72, 19 - 1.2 * a, 4, m_light);
        fillOval(p, 50, 49, 60, 54, m_base);
        fillCircle(p, 50, 24, 3.4, palette::color(palette::feature));
        break;
    }
}

// The look shifts the eyes and their catchlights, while cheeks and mouth stay in place. Openness
// scales the eye's height alone: at 0.12 an eye of 6.1 units is down to about 0.7.
void BotCharacterPainter::paintFace(QPainter &p, const Face &face) const
{
    const QColor ink = palette::color(palette::eye);
    const double eyeHeight = (m_design.face == 1 ? 7.2 : 6.1) * face.openness;
    for (const double x : {39.0, 61.0}) {
        const double cx = x + face.lookX;
        fillOval(p, cx, 46 + face.lookY, 5.2, eyeHeight, ink);
        // Left out when the eye is nearly shut, where the spot would stick out of it.
        if (face.openness > 0.7)
            fillCircle(p, cx - 1, 44.3 + face.lookY, 1, palette::color(palette::catchlight, 0.84));
    }
    const QColor cheek = palette::color(palette::cheek, 0.64);
    fillOval(p, 30, 56, 5.2, 9, cheek);
    fillOval(p, 70, 56, 5.2, 9, cheek);

    const QColor feature = palette::color(palette::feature);
    if (!face.mouth) {
        if (m_design.body == 2) {
            fillRounded(p, between(43, 57, 57, 61), 2, m_dark);
        } else if (m_design.body == 5) {
            fillPolygon(p, {QPointF(46, 54), QPointF(54, 54), QPointF(50, 59)}, feature);
        } else {
            QPainterPath smile(QPointF(44, 57));
            smile.quadTo(QPointF(50, m_design.face == 2 ? 65 : 63), QPointF(56, 57));
            p.setPen(QPen(ink, 2.3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawPath(smile);
        }
        return;
    }
    // Grows with m around the closed shapes. At m = 1 the mouth of body 2 is 7 units high, from
    // 55.5 to 62.5, and the oval of the other bodies is 6.6 wide and 8 high.
    const double m = *face.mouth;
    if (m_design.body == 2) {
        fillRounded(p, between(43, 58 - 2.5 * m, 57, 60 + 2.5 * m), 2, m_dark);
    } else if (m_design.body == 5) {
        // The upper part stays put and the lower one moves down by up to 2.6 units, which opens
        // the gap between them.
        fillPolygon(p, {QPointF(46, 54), QPointF(54, 54), QPointF(50, 57)}, feature);
        fillPolygon(
            p, {QPointF(47, 56 + 2.6 * m), QPointF(53, 56 + 2.6 * m), QPointF(50, 59 + 2.6 * m)},
            feature);
    } else {
        fillOval(p, 50, 59, 1.6 + 5 * m, 7 + m, ink);
    }
}

} // namespace orvo
