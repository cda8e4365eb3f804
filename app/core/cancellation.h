#pragma once

#include <functional>
#include <map>
#include <utility>

namespace orvo {

// A caller's "give it up": cancel() runs every subscribed callback once, on the thread that
// cancels. A callback subscribed after the cancel runs at once. Held by shared_ptr by both sides.
class CancellationSignal {
public:
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        auto callbacks = std::exchange(m_callbacks, {});
        for (auto &[id, callback] : callbacks)
            callback();
    }
    bool isCancelled() const { return m_cancelled; }

    // An id for unsubscribe(); 0 when the callback ran at once.
    int subscribe(std::function<void()> callback)
    {
        if (m_cancelled) {
            callback();
            return 0;
        }
        m_callbacks.emplace(++m_lastId, std::move(callback));
        return m_lastId;
    }
    void unsubscribe(int id) { m_callbacks.erase(id); }

private:
    bool m_cancelled = false;
    int m_lastId = 0;
    std::map<int, std::function<void()>> m_callbacks;
};

} // namespace orvo
