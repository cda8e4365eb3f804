#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace orvo::test {

// A freedesktop notification service (org.freedesktop.Notifications) for tests, on a connection of
// its own to the session bus, so that the client under test talks to it through the bus daemon.
// scripts/test runs the tests inside a private session bus.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Posted {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
    };

    explicit FakeNotificationService(QStringList capabilities = {QStringLiteral("body"),
                                                                 QStringLiteral("body-markup"),
                                                                 QStringLiteral("actions")});
    ~FakeNotificationService() override;

    // False when there is no session bus or the name is taken.
    bool isRegistered() const { return m_registered; }
    static bool sessionBusAvailable();

    QList<Posted> posted() const { return m_posted; }
    QList<uint> closedByClient() const { return m_closed; }
    // When false, Notify answers with id 0, which no service may give.
    void setAnswering(bool answering) { m_answering = answering; }

    // What the desktop does when the user clicks a notification or it expires.
    void invokeAction(uint id, const QString &actionKey = QStringLiteral("default"));
    void closeFromDesktop(uint id, uint reason = 1);

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    QStringList m_capabilities;
    bool m_registered = false;
    bool m_answering = true;
    uint m_nextId = 100;
    QList<Posted> m_posted;
    QList<uint> m_closed;
};

} // namespace orvo::test
