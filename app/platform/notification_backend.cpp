/*
 * Talks to the desktop's notification service over the session bus through coroutines that wait
 * without blocking the event loop. Requests are built by methodCall() and sent by call(), which
 * turns a missing bus, an error reply or a timeout into NotificationError. post() stores the id
 * the service returns together with the app's own id, and the signal slots use that pair to
 * translate back. initialize() has to finish before post(), because it subscribes to the signals
 * and learns whether bodies are read as markup.
 */
#include "platform/notification_backend.h"

#include <QCoro/QCoroSignal>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace orvo {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

constexpr int kCallTimeoutMs = 10'000;
// Ids of notifications that the service never reported closed are forgotten beyond this.
constexpr qsizetype kMaxTrackedNotifications = 1024;

QDBusMessage methodCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Sends the call and waits for its reply without blocking the event loop.
QCoro::Task<QDBusMessage> call(QDBusMessage message)
{
    // The message is taken by value, so it lives in the coroutine's own frame however long the
    // reply takes.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw NotificationError();
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, kCallTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    // After 10,000 ms without an answer Qt supplies an error message as the reply, so a silent
    // service ends here too.
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw NotificationError();
    co_return reply;
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QObject *parent) : NotificationBackend(parent) {}

FreedesktopNotifications::~FreedesktopNotifications()
{
    // Set only once both subscriptions succeeded, so there is a complete pair to undo.
    if (m_connected) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(onActionInvoked(uint, QString)));
        bus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                       SLOT(onNotificationClosed(uint, uint)));
    }
}

QCoro::Task<> FreedesktopNotifications::initialize()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw NotificationError();
    // Subscribed once per object; a repeated initialize() only asks for the capabilities again.
    if (!m_connected) {
        // Giving the well-known name makes Qt deliver only signals sent by its current owner.
        const bool actions =
            bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
        const bool closed =
            bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
        if (!actions || !closed)
            throw NotificationError();
        m_connected = true;
    }
    // The object may be destroyed while the call is pending, so no member may be touched after the
    // wait until this pointer has been checked.
    QPointer<FreedesktopNotifications> self(this);
    const QDBusMessage reply = co_await call(methodCall(QStringLiteral("GetCapabilities")));
    if (!self)
        co_return;
    // A reply without arguments yields an empty list, which leaves bodies unescaped.
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    m_bodyMarkup = capabilities.contains(QStringLiteral("body-markup"));
}

QCoro::Task<> FreedesktopNotifications::post(int id, QString title, QString body, bool tappable)
{
    QPointer<FreedesktopNotifications> self(this);
    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    // The service expects actions as a flat list of key and label pairs: the key comes back in
    // ActionInvoked, the label is what the user may see.
    const QStringList actions =
        tappable ? QStringList{kDefaultAction, QStringLiteral("Open")} : QStringList{};
    // The argument types must match the Notify signature exactly, hence uint(0) and int(-1). Zero
    // asks for a new notification instead of replacing one, and -1 leaves the expiry time to the
    // service. With markup on, a body "Tom & Co" is sent as "Tom &amp; Co".
    message << QStringLiteral("Orvo") << uint(0) << QString() << title
            << (m_bodyMarkup ? body.toHtmlEscaped() : body) << actions << QVariantMap() << int(-1);
    const QDBusMessage reply = co_await call(message);
    if (!self)
        co_return;
    bool ok = false;
    const uint serviceId = reply.arguments().value(0).toUInt(&ok);
    // The service numbers from 1, so 0 or a value that is no number means the reply is unusable.
    if (!ok || serviceId == 0)
        throw NotificationError();
    remember(serviceId, id);
}

QCoro::Task<> FreedesktopNotifications::cancelAll()
{
    // The list is copied and both containers are emptied before the first wait. Notifications
    // posted while the loop is suspended therefore stay tracked, and no member is used after a
    // suspension.
    const QList<uint> shown = m_order;
    m_ids.clear();
    m_order.clear();
    for (const uint serviceId : shown) {
        QDBusMessage message = methodCall(QStringLiteral("CloseNotification"));
        message << serviceId;
        try {
            co_await call(message);
        } catch (const NotificationError &) {
            // One that is already gone does not stop the others.
        }
    }
}

// Keeps m_ids and m_order holding the same service ids. An id that is already known gets its new
// app id but keeps its place in the order; a 1025th id pushes out the oldest, whose later
// activation is then ignored.
void FreedesktopNotifications::remember(uint serviceId, int id)
{
    if (!m_ids.contains(serviceId))
        m_order.append(serviceId);
    m_ids.insert(serviceId, id);
    while (m_order.size() > kMaxTrackedNotifications)
        m_ids.remove(m_order.takeFirst());
}

void FreedesktopNotifications::onActionInvoked(uint serviceId, const QString &actionKey)
{
    // The signals can also concern notifications of other programs, whose ids are not in the map.
    const auto found = m_ids.constFind(serviceId);
    if (found == m_ids.constEnd() || actionKey != kDefaultAction)
        return;
    emit activated(*found);
}

void FreedesktopNotifications::onNotificationClosed(uint serviceId, uint)
{
    // The linear search through m_order runs only for an id that was tracked.
    if (m_ids.remove(serviceId))
        m_order.removeOne(serviceId);
}

} // namespace orvo
