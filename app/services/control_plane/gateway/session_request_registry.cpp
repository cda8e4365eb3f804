/*
 * Holds the close callbacks of a session in a shared State and runs them when the session ends.
 * Untrack functions hold only a weak pointer to that State, so they do not keep it alive. Nothing
 * here locks, so calls must not overlap across threads.
 */
#include "services/control_plane/gateway/session_request_registry.h"

#include "core/ignored_failure.h"

#include <cstdint>
#include <map>
#include <utility>

namespace orvo {

struct SessionRequestRegistry::State {
    std::map<std::uint64_t, Callback> callbacks; // keyed by insertion number, so in insertion order
    // Never reused, so an old untrack function cannot remove a later callback.
    std::uint64_t nextKey = 0;
    bool closed = false;
};

SessionRequestRegistry::SessionRequestRegistry() : m_state(std::make_shared<State>()) {}

// Does not run the callbacks still tracked; only closeAll does.
SessionRequestRegistry::~SessionRequestRegistry() = default;

SessionRequestRegistry::Untrack SessionRequestRegistry::track(Callback callback)
{
    if (m_state->closed) {
        if (callback)
            callback();
        return [] {};
    }
    const std::uint64_t key = m_state->nextKey++;
    m_state->callbacks.emplace(key, std::move(callback));
    return [weak = std::weak_ptr<State>(m_state), key] {
        if (const auto state = weak.lock())
            state->callbacks.erase(key);
    };
}

void SessionRequestRegistry::closeAll()
{
    if (m_state->closed)
        return;
    // Set before any callback runs, so that a nested closeAll returns at once and a nested track
    // closes its callback immediately.
    m_state->closed = true;
    // Moved to a local map, so a callback that untracks something cannot disturb the loop. An
    // entry untracked during the loop therefore still runs.
    const auto callbacks = std::exchange(m_state->callbacks, {});
    for (const auto &[key, callback] : callbacks) {
        try {
            if (callback)
                callback();
        } catch (...) {
            // One failing close must not keep the others open.
            ignoreFailure("closing a request of the ended session");
        }
    }
}

bool SessionRequestRegistry::isClosed() const
{
    return m_state->closed;
}

} // namespace orvo
