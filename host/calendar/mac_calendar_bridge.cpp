/*
 * Carries calendar calls from the bridge's thread to a worker thread and their answers back. Each
 * call is kept under its own number in m_pending and queued to the worker, whose result is queued
 * back to finish, which answers and forgets it. The pending map has no lock, which is why results
 * return as queued events instead of being answered from the worker. Construction queues the
 * worker's start ahead of the first call, and destruction ends the thread before it answers what
 * is left.
 */
#include "mac_calendar_bridge.h"

#include "calendar_bridge_core.h"
#include "eds_calendar_store.h"

#include <QLoggingCategory>
#include <QPointer>

namespace orvo::host {
namespace {

Q_LOGGING_CATEGORY(lcCalendarBridge, "orvo.host.calendar")

QString channelName()
{
    return QString::fromLatin1(kMacCalendarChannelName);
}

} // namespace

// The store and the channel's logic, on the bridge's thread.
class MacCalendarBridge::Worker : public QObject {
public:
    Worker(StoreFactory makeStore, std::shared_ptr<std::atomic_bool> cancelled)
        : m_makeStore(std::move(makeStore)), m_cancelled(std::move(cancelled))
    {}

    // On the bridge's thread, before the first call.
    void start(MacCalendarBridge *bridge)
    {
        // Made here and not in the constructor, because the desktop's store must be made, used and
        // destroyed on one thread.
        m_store = m_makeStore ? m_makeStore() : std::make_unique<EdsCalendarStore>();
        m_store->setChangeListener([bridge] {
            // The bridge outlives this thread, which it ends before it goes.
            QMetaObject::invokeMethod(
                bridge,
                [bridge] {
                    bridge->m_messenger.sendToApp(channelName(), QStringLiteral("changed"));
                },
                Qt::QueuedConnection);
        });
        // A failed connect is only logged: the core is made all the same, so that handle() has one
        // to pass calls to.
        if (const auto failure = m_store->connect())
            qCWarning(lcCalendarBridge) << "The calendar store is unavailable:" << *failure;
        m_core = std::make_unique<CalendarBridgeCore>(*m_store, m_cancelled.get());
    }

    MethodResult handle(const MethodCall &call) { return m_core->handle(call); }

    ~Worker() override
    {
        // The core goes first, since it was given a reference to the store.
        m_core.reset();
        m_store.reset();
    }

private:
    StoreFactory m_makeStore;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    std::unique_ptr<CalendarStore> m_store;
    std::unique_ptr<CalendarBridgeCore> m_core;
};

MacCalendarBridge::MacCalendarBridge(HostMessenger &messenger, StoreFactory makeStore,
                                     QObject *parent)
    : QObject(parent), m_messenger(messenger),
      m_cancelled(std::make_shared<std::atomic_bool>(false))
{
    m_thread.setObjectName(QStringLiteral("calendar bridge"));
    m_worker = new Worker(std::move(makeStore), m_cancelled);
    m_worker->moveToThread(&m_thread);
    // Qt still handles deferred deletions as a thread ends, so the worker and its store are
    // destroyed on the thread that used them.
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, bridge = this] { worker->start(bridge); },
        Qt::QueuedConnection);
    m_messenger.setHostHandler(channelName(), [bridge = QPointer<MacCalendarBridge>(this)](
                                                  const MethodCall &call, const MethodReply &reply) {
        handle(bridge, call, reply);
    });
}

void MacCalendarBridge::handle(const QPointer<MacCalendarBridge> &bridge, const MethodCall &call,
                               const MethodReply &reply)
{
    if (!bridge) {
        reply(calendarUnavailable());
        return;
    }
    bridge->submit(call, reply);
}

MacCalendarBridge::~MacCalendarBridge()
{
    // Raised before the wait, which lasts until the call that the worker is running returns.
    m_cancelled->store(true);
    m_thread.quit();
    m_thread.wait();
    // Calls the thread did not come to are answered, so that App never waits for them.
    for (auto &[id, reply] : m_pending)
        reply(calendarUnavailable());
}

void MacCalendarBridge::submit(const MethodCall &call, const MethodReply &reply)
{
    const quint64 id = ++m_nextCall;
    m_pending.emplace(id, reply);
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, bridge = this, call, id] {
            MethodResult result = worker->handle(call);
            QMetaObject::invokeMethod(
                bridge, [bridge, id, result] { bridge->finish(id, result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void MacCalendarBridge::finish(quint64 id, const MethodResult &result)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    // Taken out of the map before it is called, so a reply that submits another call or ends the
    // bridge does not find this one still pending.
    const MethodReply reply = found->second;
    m_pending.erase(found);
    reply(result);
}

} // namespace orvo::host
