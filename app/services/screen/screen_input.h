#pragma once

#include "core/json_fwd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace orvo {

// Numbers and batches the input of one screen session for the data channels. Both counters only
// grow, across peers and offer epochs.
class ScreenInputEncoder {
public:
    // `events`: a JSON list of input event objects, each sent as it is. Gives the "in" messages
    // in order: at most 16 events and 16384 bytes of typed text each, except that one event whose
    // text alone is larger travels alone.
    QList<QByteArray> encodeEvents(const Json &events);
    // The "mv" message of one pointer move.
    QByteArray encodeMove(std::int64_t x, std::int64_t y);
    // `clientMillis`: this computer's wall-clock time in whole milliseconds since the epoch.
    static QByteArray ping(std::int64_t id, std::int64_t clientMillis);
    static QByteArray barrier(const QString &nonce);

    std::int64_t batchSequence() const { return m_batchSequence; }
    std::int64_t pointerSequence() const { return m_pointerSequence; }

    static constexpr int kMaxBatchEvents = 16;
    static constexpr qsizetype kMaxBatchTextBytes = 16384;

private:
    std::int64_t m_batchSequence = 0;
    std::int64_t m_pointerSequence = 0;
};

enum class RemoteScreenEventType {
    framebufferChanged, // the video has a new size, or the picture is stale until frameReady
    frameReady,         // a frame of this size is on screen
    disconnected,       // the session ended; `message` is the sentence to show
};

struct RemoteScreenEvent {
    RemoteScreenEventType type = RemoteScreenEventType::frameReady;
    int width = 0;
    int height = 0;
    QString message;

    bool operator==(const RemoteScreenEvent &other) const = default;
};

// True for the nine cursor shapes the server names.
bool isScreenCursorShape(const QString &shape);
// The local cursor for the remote pointer's shape; the arrow for none and unknown names.
Qt::CursorShape screenMouseCursor(const std::optional<QString> &shape);

} // namespace orvo
