#pragma once

#include <functional>
#include <memory>

namespace orvo {

// The cancellation registry of one signed-in session. Everything that runs for the session
// (gateways, dialogs, calls) registers its close callback with track(); closeAll() at sign-out
// closes them all, and anything registered afterwards is closed at once. A closed registry stays
// closed; each session gets a new one.
class SessionRequestRegistry {
public:
    using Callback = std::function<void()>;
    using Untrack = std::function<void()>;

    SessionRequestRegistry();
    ~SessionRequestRegistry();
    SessionRequestRegistry(const SessionRequestRegistry &) = delete;
    SessionRequestRegistry &operator=(const SessionRequestRegistry &) = delete;

    // Adds `callback` and gives a function that removes exactly this callback again (safe to call
    // after the registry is gone). On a closed registry the callback runs before track returns
    // (what it throws reaches the caller) and the untrack function does nothing.
    Untrack track(Callback callback);

    // Runs every tracked callback once, in the order tracked, synchronously; what a callback
    // throws is swallowed and the others still run. Does nothing when already closed.
    void closeAll();

    bool isClosed() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace orvo
