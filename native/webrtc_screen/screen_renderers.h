#pragma once

// The two renderers' UI-thread halves. Internal to the screen transport; tests and benchmarks
// reach their seams through it.

#include "stream_renderer.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace orvo {

class TextureFeed;
class PlatformFeed;

// The newest decoded frame of a stream, as the appsink handed it over.
struct TextureFrame {
    QImage image;         // already scaled to the shown size
    QSize videoSize;      // the video's own size
    std::uint64_t streamId = 0;
    std::chrono::steady_clock::time_point sampledAt;
};

class TextureScreenRenderer final : public QObject, public StreamScreenRenderer {
    Q_OBJECT
public:
    TextureScreenRenderer();
    ~TextureScreenRenderer() override;

    std::optional<qint64> textureId() const override { return m_textureId; }
    ViewBuilder viewBuilder() const override { return {}; }
    const ScreenBroadcast<QSize> &frameSizes() const override { return m_frameSizes; }
    void show(std::shared_ptr<ScreenMediaStream> stream) override;
    QCoro::Task<> dispose() override;
    std::shared_ptr<ScreenVideoFeed> feed() const override;

    // The frame the view paints (null before the first one).
    const QImage &currentFrame() const { return m_current.image; }
    std::chrono::steady_clock::time_point currentSampledAt() const { return m_current.sampledAt; }
    // The size the view shows the video at; frames are scaled to it off the UI thread.
    void setShownSize(QSize size);
    bool isDisposed() const { return m_disposed; }

    static TextureScreenRenderer *forTexture(qint64 textureId);

    // The feed's wake-up on the UI thread: takes the newest frame from the slot.
    void deliver();

signals:
    void frameChanged();

private:
    void announce(QSize size);

    qint64 m_textureId;
    std::shared_ptr<TextureFeed> m_feed;
    ScreenBroadcast<QSize> m_frameSizes;
    std::optional<std::uint64_t> m_source;
    TextureFrame m_current;
    bool m_firstFrame = false;
    bool m_disposed = false;
};

// Draws the texture renderer's newest frame: a plain copy, centred.
class ScreenTextureView final : public QWidget {
    Q_OBJECT
public:
    ScreenTextureView(qint64 textureId, QWidget *parent);

    // The sample time of the frame the last paint showed, for latency probes.
    std::chrono::steady_clock::time_point lastPaintedSample() const { return m_lastPainted; }

signals:
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<TextureScreenRenderer> m_renderer;
    std::chrono::steady_clock::time_point m_lastPainted;
};

class PlatformScreenRenderer final : public QObject, public StreamScreenRenderer {
    Q_OBJECT
public:
    PlatformScreenRenderer();
    ~PlatformScreenRenderer() override;

    std::optional<qint64> textureId() const override { return std::nullopt; }
    ViewBuilder viewBuilder() const override;
    const ScreenBroadcast<QSize> &frameSizes() const override { return m_frameSizes; }
    void show(std::shared_ptr<ScreenMediaStream> stream) override;
    QCoro::Task<> dispose() override;
    std::shared_ptr<ScreenVideoFeed> feed() const override;

    bool hasView() const { return !m_view.isNull(); }
    // The native view is ready: its window takes the shown stream from now on.
    void attach(QWidget *view);
    // The feed's report, on the UI thread, of a decoded size of stream `streamId`.
    void onVideoSize(std::uint64_t streamId, QSize size);

private:
    void setSource();
    void announceShown();

    QString m_viewKey;
    std::shared_ptr<PlatformFeed> m_feed;
    ScreenBroadcast<QSize> m_frameSizes;
    QPointer<QWidget> m_view;
    std::shared_ptr<ScreenMediaStream> m_stream;
    std::map<std::uint64_t, QSize> m_sizes;
    bool m_disposed = false;
};

} // namespace orvo
