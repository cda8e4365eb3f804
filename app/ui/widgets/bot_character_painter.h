#pragma once

#include "models/bot_character_design.h"
#include "ui/widgets/bot_avatar_motion.h"

#include <QColor>
#include <QImage>

#include <functional>
#include <memory>

class QPainter;
class QSizeF;

namespace orvo {

// Paints a bot's character into a square: the still picture of its design or, for a moving
// avatar, one frame of its motion. No widget: BotAvatar owns one and asks it to paint; anything
// else that needs a picture of a bot (a benchmark, a grab for the docs) can paint it directly.
//   BotCharacterPainter(BotCharacterDesign::fromId(id), false).paint(painter, QSizeF(40, 40));
class BotCharacterPainter {
public:
    using FrameSource = std::function<MotionFrame()>;

    BotCharacterPainter(BotCharacterDesign design, bool highlighted,
                        BotAvatarMotion motion = BotAvatarMotion::still,
                        std::shared_ptr<const MotionScript> script = {}, FrameSource frame = {});

    // Paints into the square from the painter's origin; a square without width or height gets
    // nothing.
    void paint(QPainter &painter, const QSizeF &size) const;
    // Whether a painter that replaces `previous` draws something else.
    bool shouldRepaint(const BotCharacterPainter &previous) const;

    // The colour with its HSL lightness multiplied by `factor` (clamped), opacity kept; the
    // results are remembered for the life of the process.
    static QColor shade(const QColor &color, double factor);
    static int shadeCacheSize();
    // Pictures drawn recently, kept so that many avatars showing the same frame (every avatar of
    // the selected bot) or the same still picture are drawn once.
    static int pictureCacheSize();

    BotCharacterDesign design() const { return m_design; }
    BotAvatarMotion motion() const { return m_motion; }

private:
    struct Face {
        double openness = 1;
        double lookX = 0;
        double lookY = 0;
        std::optional<double> mouth;
    };

    // `withUnderlay` false leaves the badge and the thinking halo to the caller, which has laid
    // their cached pictures down.
    void draw(QPainter &painter, const QSizeF &size, const std::optional<MotionFrame> &frame,
              bool withUnderlay = true) const;
    // The badge alone, or with `halo` the thinking halo at full strength, at `pixels`: drawn
    // once per colour, highlight and size.
    const QImage &underlay(const QSizeF &size, const QSize &pixels, qreal ratio, bool halo) const;
    void paintBadge(QPainter &painter) const;
    void paintThinkingHalo(QPainter &painter, double opacity) const;
    void paintStill(QPainter &painter) const;
    void paintFrame(QPainter &painter, const MotionFrame &frame, bool withUnderlay) const;
    void paintBody(QPainter &painter, double antenna) const;
    void paintFace(QPainter &painter, const Face &face) const;

    BotCharacterDesign m_design;
    bool m_highlighted;
    BotAvatarMotion m_motion;
    std::shared_ptr<const MotionScript> m_script;
    FrameSource m_frame;
    QColor m_base;
    QColor m_dark;
    QColor m_light;
};

} // namespace orvo
