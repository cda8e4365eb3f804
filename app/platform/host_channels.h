#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace orvo {

// Named message channels between the host and App. Each side registers handlers for the methods
// it answers; arguments and results are plain values (maps, lists, strings, numbers, booleans).
class HostMessenger : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QVariant(const QString &method, const QVariant &arguments)>;

    explicit HostMessenger(QObject *parent = nullptr) : QObject(parent) {}

    void setHandler(const QString &channel, Handler handler)
    {
        m_handlers.insert(channel, std::move(handler));
    }
    bool hasHandler(const QString &channel) const { return m_handlers.contains(channel); }
    // Calls the handler of `channel`; an invalid QVariant when nobody listens there.
    QVariant invoke(const QString &channel, const QString &method,
                    const QVariant &arguments = {}) const
    {
        const auto found = m_handlers.constFind(channel);
        return found == m_handlers.constEnd() ? QVariant() : (*found)(method, arguments);
    }

private:
    QHash<QString, Handler> m_handlers;
};

// The platform plug-ins that the host registered, by package name, in registration order.
class PluginRegistry {
public:
    void add(const QString &name) { m_names.append(name); }
    QStringList names() const { return m_names; }

private:
    QStringList m_names;
};

} // namespace orvo
