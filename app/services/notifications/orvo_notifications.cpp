#include "services/notifications/orvo_notifications.h"

#include "core/ignored_failure.h"
#include "platform/notification_backend.h"

#include <QPointer>

namespace orvo {
namespace {

constexpr std::size_t kMaxActions = 256;

} // namespace

OrvoNotifications &OrvoNotifications::shared()
{
    // Lives as long as the process: never destroyed after the application object and the bus.
    static OrvoNotifications *const instance =
        new OrvoNotifications(std::make_shared<FreedesktopNotifications>());
    return *instance;
}

OrvoNotifications::OrvoNotifications(std::shared_ptr<NotificationBackend> backend, QObject *parent)
    : QObject(parent), m_backend(std::move(backend))
{
    connect(m_backend.get(), &NotificationBackend::activated, this,
            &OrvoNotifications::onActivated);
}

OrvoNotifications::~OrvoNotifications() = default;

QCoro::Task<> OrvoNotifications::initialize()
{
    QPointer<OrvoNotifications> self(this);
    const std::shared_ptr<NotificationBackend> backend = m_backend;
    bool available = false;
    try {
        co_await backend->initialize();
        available = true;
    } catch (...) {
        ignoreFailure("connecting to the notification service");
    }
    if (self)
        self->m_available = available;
}

QCoro::Task<> OrvoNotifications::show(QString title, QString body, TapAction onTap)
{
    if (!m_available)
        co_return;
    const int id = m_nextId++;
    const std::shared_ptr<NotificationBackend> backend = m_backend;
    try {
        if (onTap) {
            m_actions[id] = std::move(onTap);
            if (m_actions.size() > kMaxActions)
                m_actions.erase(m_actions.begin());
        }
        // An action stored before a failed post stays until it is pushed out or cleared.
        co_await backend->post(id, title, body, m_actions.contains(id));
    } catch (...) {
        ignoreFailure("posting a notification");
    }
}

QCoro::Task<> OrvoNotifications::clear()
{
    m_actions.clear();
    if (!m_available)
        co_return;
    const std::shared_ptr<NotificationBackend> backend = m_backend;
    try {
        co_await backend->cancelAll();
    } catch (...) {
        ignoreFailure("removing the shown notifications");
    }
}

void OrvoNotifications::onActivated(int id)
{
    const auto found = m_actions.find(id);
    if (found == m_actions.end())
        return;
    // Taken out first, so that it runs at most once even if it shows or clears notifications.
    const TapAction action = std::move(found->second);
    m_actions.erase(found);
    action();
}

} // namespace orvo
