// One animation frame of 200 moving bot avatars of 40 px: the UI-thread time to step their
// animations and paint them, with the shade table warm. Baseline of the same run: painting 200
// plain filled circles of the same size into the same kind of image. The goal is at most 4 ms per
// frame for the 200 avatars.
//   BM_PlainCircles           the baseline
//   BM_MovingAvatarPainters   the painter alone: 200 thinking frames of the selected bot
//   BM_MovingAvatarsOfDistinctBots  200 different bots, so no two share a picture
//   BM_MovingAvatarWidgets    200 BotAvatar widgets of the selected, working bot: the clock moves
//                             one frame (every avatar's animation steps and asks for a repaint),
//                             then the window is painted

#include "core/clock.h"
#include "qt_benchmark_main.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/bot_character_painter.h"
#include "ui/widgets/bot_presence_views.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace orvo;

constexpr int kAvatars = 200;
constexpr int kSide = 40;
constexpr int kColumns = 20;
constexpr int kFrameMillis = 16;

QImage frameImage()
{
    QImage image(kColumns * kSide, (kAvatars / kColumns) * kSide,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

QPointF cellOrigin(int index)
{
    return QPointF((index % kColumns) * kSide, (index / kColumns) * kSide);
}

// A thinking avatar of `id` whose frame is `t` seconds into its script, as `t` moves on.
BotCharacterPainter thinkingPainter(const QString &id, std::shared_ptr<const MotionScript> script,
                                    const double &t)
{
    return BotCharacterPainter(BotCharacterDesign::fromId(id), false, BotAvatarMotion::thinking,
                               std::move(script), [&t] {
                                   MotionFrame frame;
                                   frame.cycleTime = t;
                                   frame.progress = t / 24;
                                   return frame;
                               });
}

void paintAll(QImage &image, const std::vector<BotCharacterPainter> &painters)
{
    QPainter painter(&image);
    for (std::size_t i = 0; i < painters.size(); ++i) {
        painter.save();
        painter.translate(cellOrigin(static_cast<int>(i)));
        painters[i].paint(painter, QSizeF(kSide, kSide));
        painter.restore();
    }
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
}

void BM_PlainCircles(benchmark::State &state)
{
    QImage image = frameImage();
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFFFF895E));
        for (int i = 0; i < kAvatars; ++i)
            painter.drawEllipse(QRectF(cellOrigin(i), QSizeF(kSide, kSide)));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Every avatar of the selected bot: one design and script, the same frame.
void BM_MovingAvatarPainters(benchmark::State &state)
{
    QImage image = frameImage();
    double t = 0;
    const QString id = QStringLiteral("bot-ada");
    const auto script = std::make_shared<const MotionScript>(MotionScript::forBot(id));
    std::vector<BotCharacterPainter> painters;
    for (int i = 0; i < kAvatars; ++i)
        painters.push_back(thinkingPainter(id, script, t));
    for (auto _ : state) {
        t = t + 0.016 < 24 ? t + 0.016 : 0;
        paintAll(image, painters);
    }
}

// Not a case that arises (only the selected bot moves), but the bound when no two avatars
// share a picture: 200 different bots, each frame drawn anew.
void BM_MovingAvatarsOfDistinctBots(benchmark::State &state)
{
    QImage image = frameImage();
    double t = 0;
    std::vector<BotCharacterPainter> painters;
    for (int i = 0; i < kAvatars; ++i) {
        const QString id = QStringLiteral("bot-%1").arg(i);
        painters.push_back(
            thinkingPainter(id, std::make_shared<const MotionScript>(MotionScript::forBot(id)), t));
    }
    for (auto _ : state) {
        t = t + 0.016 < 24 ? t + 0.016 : 0;
        paintAll(image, painters);
    }
}

void BM_MovingAvatarWidgets(benchmark::State &state)
{
    ManualClock clock;
    BotPresenceSnapshot snapshot;
    QWidget window;
    window.resize(kColumns * kSide, (kAvatars / kColumns) * kSide);
    new BotPresenceScope(&snapshot, &window);
    Bot bot;
    bot.id = QStringLiteral("bot-ada");
    bot.name = QStringLiteral("Ada");
    for (int i = 0; i < kAvatars; ++i) {
        auto *avatar = new BotAvatar(&window, &clock);
        BotAvatarInputs inputs;
        inputs.bot = bot;
        inputs.size = kSide;
        inputs.animate = true;
        avatar->setInputs(inputs);
        avatar->move(cellOrigin(i).toPoint());
    }
    window.show();
    snapshot.update({}, true, {{bot.id, BotPresence(BotPresenceState::working)}}, bot.id);
    QImage image = frameImage();
    for (auto _ : state) {
        clock.advance(kFrameMillis);
        window.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["moving"] = window.findChildren<QWidget *>("bot-avatar-motion").size();
}

BENCHMARK(BM_PlainCircles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingAvatarPainters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingAvatarsOfDistinctBots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingAvatarWidgets)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
