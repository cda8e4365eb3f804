#pragma once

#include <QtGlobal>

#include <functional>
#include <utility>

namespace orvo {

// True while the session an operation started in is still the current one. Asynchronous work
// captures one before its first wait and tests it after every wait; an empty guard means "no
// check" where a callee accepts one.
using SessionGuard = std::function<bool()>;

// What an account feature that the home drives keeps of the account: whether the control plane is
// configured and the session guard, both given at creation and again at every account reset.
class SessionBoundFeature {
public:
    SessionBoundFeature(bool configured, SessionGuard guard)
        : m_configured(configured), m_guard(std::move(guard))
    {}
    virtual ~SessionBoundFeature() = default;
    Q_DISABLE_COPY(SessionBoundFeature)

    virtual void resetForAccount(bool configured, SessionGuard guard)
    {
        m_configured = configured;
        m_guard = std::move(guard);
    }
    virtual void dispose() {}

    bool configured() const { return m_configured; }

protected:
    bool m_configured;
    SessionGuard m_guard;
};

} // namespace orvo
