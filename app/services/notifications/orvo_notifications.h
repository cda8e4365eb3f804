#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace orvo {

class NotificationBackend;

// The client's one door to the system's local notifications.
//
// The entry point calls initialize() once without waiting; features call show() when they want
// the user's attention, optionally with a tap action that runs (once) when the user activates the
// notification; the home workspace calls clear() when it goes away or changes account. When
// initialisation failed, or before it finished, every call does nothing. No call ever fails.
// Tap actions live in memory only, at most 256 of them (the oldest goes first).
class OrvoNotifications : public QObject {
    Q_OBJECT
public:
    using TapAction = std::function<void()>;

    // The process's facility over the session's freedesktop notification service.
    static OrvoNotifications &shared();

    explicit OrvoNotifications(std::shared_ptr<NotificationBackend> backend,
                               QObject *parent = nullptr);
    ~OrvoNotifications() override;

    QCoro::Task<> initialize();
    // `body` is plain text; markup in it is never rendered.
    QCoro::Task<> show(QString title, QString body, TapAction onTap = {});
    QCoro::Task<> clear();

    bool isAvailable() const { return m_available; }
    int storedActionCount() const { return static_cast<int>(m_actions.size()); }

private:
    void onActivated(int id);

    std::shared_ptr<NotificationBackend> m_backend;
    bool m_available = false;
    int m_nextId = 1;
    // Ordered by id, which is the order of insertion since ids only grow.
    std::map<int, TapAction> m_actions;
};

} // namespace orvo
