#pragma once

#include "core/errors.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace orvo {

// The notification service did not answer or refused a call.
class NotificationError : public UserFacingError {
public:
    NotificationError()
        : UserFacingError(QStringLiteral("The system notification service is not available."))
    {}
};

// The system's local notifications as the notification facility of the app uses them: connect,
// post one notification under the app's own id, take all of them down again, and report that the
// user activated one (activated(id) with the id it was posted under).
class NotificationBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Connects to the service; NotificationError when there is none.
    virtual QCoro::Task<> initialize() = 0;
    // `tappable`: the notification offers its default action, which activated() reports.
    // `body` is plain text; the backend escapes it where the service reads markup.
    virtual QCoro::Task<> post(int id, QString title, QString body, bool tappable) = 0;
    virtual QCoro::Task<> cancelAll() = 0;

signals:
    void activated(int id);
};

// The freedesktop notification service (org.freedesktop.Notifications) on the session bus.
//
// The service numbers notifications itself, so the ids of posted notifications are mapped to the
// service's ids; activation and close signals are accepted only from the service that owns the
// well-known name. Bodies are HTML-escaped when the service announces "body-markup", so outside
// text can never be rendered as markup.
class FreedesktopNotifications final : public NotificationBackend {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QObject *parent = nullptr);
    ~FreedesktopNotifications() override;

    QCoro::Task<> initialize() override;
    QCoro::Task<> post(int id, QString title, QString body, bool tappable) override;
    QCoro::Task<> cancelAll() override;

private slots:
    void onActionInvoked(uint serviceId, const QString &actionKey);
    void onNotificationClosed(uint serviceId, uint reason);

private:
    void remember(uint serviceId, int id);

    bool m_connected = false;
    bool m_bodyMarkup = false;
    // The service's id of every notification still shown, with the id it was posted under, in
    // posting order (bounded).
    QHash<uint, int> m_ids;
    QList<uint> m_order;
};

} // namespace orvo
