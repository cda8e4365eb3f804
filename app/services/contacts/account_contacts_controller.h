#pragma once

#include "core/session_guard.h"

#include <QtGlobal>

namespace orvo {

// The account's contacts, as the home drives them: made at creation with the configured flag and
// a session guard, given fresh ones on every account reset, disposed with the home. This base only
// keeps what it is given until the contacts feature fills it in.
class AccountContactsController {
public:
    AccountContactsController(bool configured, SessionGuard guard);
    virtual ~AccountContactsController() = default;
    Q_DISABLE_COPY(AccountContactsController)

    virtual void resetForAccount(bool configured, SessionGuard guard);
    virtual void dispose() {}

    bool configured() const { return m_configured; }

protected:
    bool m_configured;
    SessionGuard m_guard;
};

} // namespace orvo
