#pragma once

#include "platform/host_channels.h"

#include <QObject>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace orvo::host {

// Serves "orvo/mac_calendar" until the calendar module is loaded: the first call loads the
// module from `moduleDirectory` off the UI thread, the bridge it makes then takes over the
// channel, and the calls that came meanwhile go to it in order. Without the module (or its
// entry) it says why once in the log, and every call answers "unavailable".
class CalendarModuleLoader : public QObject {
public:
    CalendarModuleLoader(HostMessenger &messenger, QString moduleDirectory,
                         QObject *parent = nullptr);
    ~CalendarModuleLoader() override;

    // The module's bridge, once it is made.
    QObject *bridge() const { return m_bridge.get(); }

private:
    struct Loaded;
    void call(const MethodCall &call, const MethodReply &reply);
    void finishLoading(const std::shared_ptr<Loaded> &loaded);

    HostMessenger &m_messenger;
    QString m_path;
    enum class State { idle, loading, ready, failed } m_state = State::idle;
    std::vector<std::pair<MethodCall, MethodReply>> m_waiting;
    std::unique_ptr<QObject> m_bridge;
};

} // namespace orvo::host
