/*
 * Plays the desktop's notification daemon on its own connection to the session bus. The
 * constructor exports this object and claims the service name; from then on the client's calls
 * arrive in the slots, which record them, and the test's calls go back to the client as signals.
 */
#include "support/fake_notification_service.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

namespace orvo::test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// Qt keeps connections by name for the whole process, so the UUID gives each fake a connection of
// its own. Each early return leaves m_registered false.
FakeNotificationService::FakeNotificationService(QStringList capabilities)
    : m_connectionName(QStringLiteral("orvo-fake-notifications-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)),
      m_capabilities(std::move(capabilities))
{
    if (!m_connection.isConnected())
        return;
    // The object is exported before the name is claimed, so a client that sees the service appear
    // finds the object there.
    if (!m_connection.registerObject(
            kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return;
    // The fake of the test that ran just before may still hold the name for a moment: the bus
    // frees it only once it has seen that process's connection close.
    QDeadlineTimer deadline(5000);
    while (!(m_registered = m_connection.registerService(kService)) && !deadline.hasExpired())
        QThread::msleep(20);
}

FakeNotificationService::~FakeNotificationService()
{
    // The name is given up explicitly because disconnectFromBus closes the connection only once
    // its last reference, m_connection included, is gone.
    if (m_connection.isConnected()) {
        m_connection.unregisterService(kService);
        m_connection.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeNotificationService::sessionBusAvailable()
{
    return QDBusConnection::sessionBus().isConnected();
}

void FakeNotificationService::invokeAction(uint id, const QString &actionKey)
{
    emit ActionInvoked(id, actionKey);
}

void FakeNotificationService::closeFromDesktop(uint id, uint reason)
{
    emit NotificationClosed(id, reason);
}

uint FakeNotificationService::Notify(const QString &appName, uint replacesId, const QString &,
                                     const QString &summary, const QString &body,
                                     const QStringList &actions, const QVariantMap &, int)
{
    // An unanswered post is not recorded and uses up no id.
    if (!m_answering)
        return 0;
    const uint id = m_nextId++;
    m_posted.append(Posted{id, appName, replacesId, summary, body, actions});
    return id;
}

void FakeNotificationService::CloseNotification(uint id)
{
    m_closed.append(id);
    // 3 is the specification's reason for a notification closed by a CloseNotification call. It is
    // sent for unknown ids as well.
    emit NotificationClosed(id, 3);
}

QStringList FakeNotificationService::GetCapabilities()
{
    return m_capabilities;
}

// QtDBus sends the return value as the first output argument and the reference parameters as the
// ones after it.
QString FakeNotificationService::GetServerInformation(QString &vendor, QString &version,
                                                      QString &specVersion)
{
    vendor = QStringLiteral("Orvo tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

} // namespace orvo::test
