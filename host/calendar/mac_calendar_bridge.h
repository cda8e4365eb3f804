#pragma once

#include "calendar_module.h"
#include "calendar_store.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/host_channels.h"

#include <map>

namespace orvo::host {

// The host side of "orvo/mac_calendar" over this computer's calendar store. Every store call is
// a D-Bus round trip, so none runs on the UI thread: the bridge's own thread, with its own GLib
// main context, does the store work one call at a time in arrival order, and the answers are
// sent from the UI thread. Each change notice of the store becomes one "changed" call to App.
class MacCalendarBridge : public QObject {
public:
    using StoreFactory = std::function<std::unique_ptr<CalendarStore>()>;

    // Installs the channel's call handler on `messenger`, which must outlive the bridge; the
    // handler stays after the bridge is gone and answers "unavailable". The store is made on the
    // bridge's thread (by default the desktop's calendar store).
    explicit MacCalendarBridge(HostMessenger &messenger, StoreFactory makeStore = {},
                               QObject *parent = nullptr);
    ~MacCalendarBridge() override;

    // What the channel's handler does: hands the call to `bridge`, or answers "unavailable" when
    // it is gone.
    static void handle(const QPointer<MacCalendarBridge> &bridge, const MethodCall &call,
                       const MethodReply &reply);

private:
    class Worker;

    void submit(const MethodCall &call, const MethodReply &reply);
    void finish(quint64 id, const MethodResult &result);

    HostMessenger &m_messenger;
    QThread m_thread;
    Worker *m_worker = nullptr; // lives on m_thread, deleted when it ends
    std::shared_ptr<std::atomic_bool> m_cancelled;
    quint64 m_nextCall = 0;
    std::map<quint64, MethodReply> m_pending;
};

} // namespace orvo::host
