#include "services/contacts/account_contacts_controller.h"

#include <utility>

namespace orvo {

AccountContactsController::AccountContactsController(bool configured, SessionGuard guard)
    : m_configured(configured), m_guard(std::move(guard))
{}

void AccountContactsController::resetForAccount(bool configured, SessionGuard guard)
{
    m_configured = configured;
    m_guard = std::move(guard);
}

} // namespace orvo
