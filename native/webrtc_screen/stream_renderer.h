#pragma once

// The contract between the peer and its renderers: the peer builds, on a streaming thread, the
// decode branch of each received video and asks the renderer's feed for the element that ends it;
// on the UI thread it then shows the stream, which makes that branch the renderer's source.

#include "services/screen/screen_peer.h"

#include <gst/gst.h>

#include <QString>

#include <cstdint>
#include <memory>

namespace orvo {

// The largest video side the renderers accept: a bigger one is a hostile stream.
inline constexpr int kMaxScreenVideoSide = 8192;

class ScreenMediaStream {
public:
    ScreenMediaStream(std::uint64_t id, QString label) : m_id(id), m_label(std::move(label)) {}
    std::uint64_t id() const { return m_id; }
    QString label() const { return m_label; }

private:
    std::uint64_t m_id;
    QString m_label;
};

// Thread-safe: the peer's streaming threads call it while the renderer lives on the UI thread.
class ScreenVideoFeed {
public:
    virtual ~ScreenVideoFeed() = default;
    // The element (a bin with one sink pad) that takes the decoded video of stream `streamId`,
    // floating. Touches no UI object.
    virtual GstElement *makeSink(std::uint64_t streamId) = 0;
};

class StreamScreenRenderer : public ScreenRenderer {
public:
    virtual std::shared_ptr<ScreenVideoFeed> feed() const = 0;
};

// A new stream id, unique in the process.
std::uint64_t nextScreenStreamId();

// A pad probe that reads the decoded size from the caps, refuses (with one log line) a video
// larger than kMaxScreenVideoSide on a side by dropping its buffers, and calls `onSize` (on the
// streaming thread) for each accepted size. Installed on the sink pad of a feed's element.
void watchDecodedSize(GstPad *pad, std::function<void(int width, int height)> onSize);

} // namespace orvo
