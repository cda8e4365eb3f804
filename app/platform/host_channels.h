#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace orvo {

// What may cross a channel: maps (QVariantMap), lists (QVariantList), texts, integers (int or
// qlonglong), doubles, booleans and null (an invalid QVariant or nullptr), nested at most 256
// levels. Anything else is a programming error on the sending side.
bool isChannelValue(const QVariant &value);

// One call on a channel.
struct MethodCall {
    QString method;
    QVariant arguments;
};

// The answer to one call from App: a value, an error (code, message, empty details), or "this
// channel or method is not served".
struct MethodResult {
    enum class Kind { success, error, notImplemented };

    Kind kind = Kind::notImplemented;
    QVariant value;
    QString code;
    QString message;
    QVariant details;
    bool valueChecked = false;

    static MethodResult success(const QVariant &value = {});
    // The same, with the value checked here (throws std::invalid_argument as a reply would), so
    // that a worker thread can check a large answer and the UI thread does not walk it again.
    static MethodResult checkedSuccess(const QVariant &value);
    static MethodResult error(const QString &code, const QString &message);
    static MethodResult notImplemented();

    bool isSuccess() const { return kind == Kind::success; }
    bool isError() const { return kind == Kind::error; }
    bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

class HostMessenger;

// Hands one call's result back to App. Copies share one delivery: the first result counts and
// later ones are dropped with a warning. The result reaches App on a later turn of the event loop.
class MethodReply {
public:
    void operator()(const MethodResult &result) const;
    bool answered() const;

private:
    friend class HostMessenger;
    struct State;
    explicit MethodReply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// Named method channels between the host and App, both in this process and on the UI thread.
// Each channel has at most one host handler (which answers App's calls) and one App handler
// (which receives the host's calls, sent without reply). Nothing runs inside the call that
// starts it: handlers and results are delivered on later turns of the event loop.
class HostMessenger : public QObject {
    Q_OBJECT
public:
    using HostHandler = std::function<void(const MethodCall &call, const MethodReply &reply)>;
    using AppHandler = std::function<void(const MethodCall &call)>;
    using ResultCallback = std::function<void(const MethodResult &result)>;

    explicit HostMessenger(QObject *parent = nullptr) : QObject(parent) {}

    // An empty handler removes the channel's handler.
    void setHostHandler(const QString &channel, HostHandler handler);
    void setAppHandler(const QString &channel, AppHandler handler);
    bool hasHostHandler(const QString &channel) const { return m_hostHandlers.contains(channel); }
    bool hasAppHandler(const QString &channel) const { return m_appHandlers.contains(channel); }

    // App to host. `onResult` runs exactly once, on a later turn; a channel without a host
    // handler answers not-implemented. Throws std::invalid_argument for arguments that may not
    // cross a channel.
    void invokeMethod(const QString &channel, const QString &method, const QVariant &arguments,
                      ResultCallback onResult);
    // Host to App, without reply; dropped when App has no handler on the channel at delivery.
    void sendToApp(const QString &channel, const QString &method, const QVariant &arguments = {});

private:
    friend class MethodReply;
    void deliverHostCall(const QString &channel, const MethodCall &call,
                         const std::shared_ptr<MethodReply::State> &state);
    void deliverAppCall(const QString &channel, const MethodCall &call);

    QHash<QString, HostHandler> m_hostHandlers;
    QHash<QString, AppHandler> m_appHandlers;
};

// How a platform plug-in is set up: its registration entry runs, or (the PDF engine) the host
// only obtains its registrar.
enum class PluginSetUp { registration, registrarOnly };

struct RegisteredPlugin {
    QString name;
    PluginSetUp setUp = PluginSetUp::registration;
};

// The platform plug-ins that the host registered, by package name, in registration order.
class PluginRegistry {
public:
    void add(const QString &name, PluginSetUp setUp = PluginSetUp::registration)
    {
        m_plugins.append({name, setUp});
    }
    QStringList names() const;
    QList<RegisteredPlugin> plugins() const { return m_plugins; }

private:
    QList<RegisteredPlugin> m_plugins;
};

} // namespace orvo
