/*
 * Carries method calls between an app side and a host side over named channels, with QVariant
 * payloads limited to a small set of plain types. Payloads are checked in the sender's own call,
 * so a bad one throws there; delivery then waits for a later turn of the messenger's event loop. A
 * host call travels with a shared reply state that accepts one answer and queues the result
 * callback in turn. App calls go one way and get no answer.
 */
#include "platform/host_channels.h"

#include <QLoggingCategory>
#include <QPointer>

#include <stdexcept>

namespace orvo {
namespace {

Q_LOGGING_CATEGORY(lcHostChannels, "orvo.host.channels")

constexpr int kMaxChannelValueDepth = 256;

// Walks lists and maps recursively, and one unsupported element rejects the whole value. The
// outermost value has depth 1, so 255 nested lists around a string pass (the string sits at depth
// 256) while 256 lists around it fail. The limit also bounds the recursion on the stack.
bool isChannelValueAt(const QVariant &value, int depth)
{
    if (depth > kMaxChannelValueDepth)
        return false;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return true;
    case QMetaType::QVariantList: {
        // The typeId() case guarantees the stored type, so the cast reads the list in place
        // without a conversion or copy.
        const QVariantList &items = *static_cast<const QVariantList *>(value.constData());
        for (const QVariant &item : items) {
            if (!isChannelValueAt(item, depth + 1))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap &entries = *static_cast<const QVariantMap *>(value.constData());
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (!isChannelValueAt(entry.value(), depth + 1))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// The message names the type of the outermost value, even when the offending element lies deep
// inside a list or map.
void requireChannelValue(const QVariant &value, const char *what)
{
    if (!isChannelValue(value)) {
        throw std::invalid_argument(std::string(what) + " of type " +
                                    (value.typeName() ? value.typeName() : "?") +
                                    " cannot cross a host channel");
    }
}

} // namespace

bool isChannelValue(const QVariant &value)
{
    return isChannelValueAt(value, 1);
}

MethodResult MethodResult::success(const QVariant &value)
{
    MethodResult result;
    result.kind = Kind::success;
    result.value = value;
    return result;
}

// Checks the value up front and marks it, so MethodReply does not walk a large value a second
// time.
MethodResult MethodResult::checkedSuccess(const QVariant &value)
{
    requireChannelValue(value, "a result");
    MethodResult result = success(value);
    result.valueChecked = true;
    return result;
}

MethodResult MethodResult::error(const QString &code, const QString &message)
{
    MethodResult result;
    result.kind = Kind::error;
    result.code = code;
    result.message = message;
    return result;
}

// The answer is whatever a default-constructed MethodResult holds, so changing its member defaults
// changes this result.
MethodResult MethodResult::notImplemented()
{
    return {};
}

// Kept outside the reply so that a handler may answer long after its call has returned. The
// QPointer turns null when the messenger is destroyed, and a late answer then goes nowhere.
struct MethodReply::State {
    QPointer<HostMessenger> messenger;
    QString channel;
    QString method;
    HostMessenger::ResultCallback onResult;
    bool answered = false;
};

void MethodReply::operator()(const MethodResult &result) const
{
    // Runs before the state is marked answered: if it throws, the handler can still send another
    // answer, such as an error.
    if (result.isSuccess() && !result.valueChecked)
        requireChannelValue(result.value, "a result");
    if (m_state->answered) {
        qCWarning(lcHostChannels) << "second answer dropped on" << m_state->channel
                                  << m_state->method;
        return;
    }
    m_state->answered = true;
    if (!m_state->messenger || !m_state->onResult)
        return;
    // Even a handler that answers at once hands the result over on a later turn.
    QMetaObject::invokeMethod(
        m_state->messenger.data(),
        [onResult = std::move(m_state->onResult), result] { onResult(result); },
        Qt::QueuedConnection);
}

bool MethodReply::answered() const
{
    return m_state->answered;
}

// An empty handler unregisters the channel; a non-empty one replaces the handler set before.
void HostMessenger::setHostHandler(const QString &channel, HostHandler handler)
{
    if (handler)
        m_hostHandlers.insert(channel, std::move(handler));
    else
        m_hostHandlers.remove(channel);
}

void HostMessenger::setAppHandler(const QString &channel, AppHandler handler)
{
    if (handler)
        m_appHandlers.insert(channel, std::move(handler));
    else
        m_appHandlers.remove(channel);
}

void HostMessenger::invokeMethod(const QString &channel, const QString &method,
                                 const QVariant &arguments, ResultCallback onResult)
{
    requireChannelValue(arguments, "an argument");
    auto state = std::make_shared<MethodReply::State>();
    state->messenger = this;
    state->channel = channel;
    state->method = method;
    state->onResult = std::move(onResult);
    // With the messenger as context object, Qt discards the queued call if the messenger is
    // destroyed first, so the captured this cannot dangle.
    QMetaObject::invokeMethod(
        this,
        [this, channel, call = MethodCall{method, arguments}, state] {
            deliverHostCall(channel, call, state);
        },
        Qt::QueuedConnection);
}

void HostMessenger::sendToApp(const QString &channel, const QString &method,
                              const QVariant &arguments)
{
    requireChannelValue(arguments, "an argument");
    QMetaObject::invokeMethod(
        this,
        [this, channel, call = MethodCall{method, arguments}] { deliverAppCall(channel, call); },
        Qt::QueuedConnection);
}

void HostMessenger::deliverHostCall(const QString &channel, const MethodCall &call,
                                    const std::shared_ptr<MethodReply::State> &state)
{
    const MethodReply reply(state);
    // Looked up at delivery, not when the call was made, so a handler registered in between still
    // receives it.
    const auto found = m_hostHandlers.constFind(channel);
    if (found == m_hostHandlers.constEnd()) {
        reply(MethodResult::notImplemented());
        return;
    }
    // A copy: the handler may replace itself.
    const HostHandler handler = *found;
    handler(call, reply);
}

// Without a handler the call is dropped silently, since the sender has no reply to wait for.
void HostMessenger::deliverAppCall(const QString &channel, const MethodCall &call)
{
    const auto found = m_appHandlers.constFind(channel);
    if (found == m_appHandlers.constEnd())
        return;
    const AppHandler handler = *found;
    handler(call);
}

QStringList PluginRegistry::names() const
{
    QStringList names;
    names.reserve(m_plugins.size());
    for (const RegisteredPlugin &plugin : m_plugins)
        names.append(plugin.name);
    return names;
}

} // namespace orvo
