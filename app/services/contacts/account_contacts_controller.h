#pragma once

#include "core/session_guard.h"

namespace orvo {

// The account's contacts, as the home drives them: made at creation with the configured flag and
// a session guard, given fresh ones on every account reset, disposed with the home. This base only
// keeps what it is given until the contacts feature fills it in.
class AccountContactsController : public SessionBoundFeature {
public:
    using SessionBoundFeature::SessionBoundFeature;
};

} // namespace orvo
