#pragma once

#include "core/errors.h"
#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace orvo {

class HostMessenger;

inline constexpr char kMacCalendarChannelName[] = "orvo/mac_calendar";

// One calendar of this computer's calendar store, as the host lists it.
struct MacCalendarInfo {
    QString id;
    QString title;
    QString source; // the store account it belongs to; empty when none
    bool writable = false;
    QString color; // "#rrggbb", or empty
    QString timeZone;

    // Missing or null texts read empty; "writable" is true only for the boolean true. A text
    // field holding another type fails with a JsonTypeError.
    static MacCalendarInfo fromMap(const QVariantMap &map);
    // The pushed form: "id", "title", "source", "writable", "color", then "time_zone" only when
    // it is not empty.
    Json toServer() const;

    bool operator==(const MacCalendarInfo &other) const = default;
};

// The host answered a call with an error of its own ("denied", "invalid", "unavailable").
class MacCalendarHostError : public UserFacingError {
public:
    MacCalendarHostError(QString code, QString message)
        : UserFacingError(std::move(message)), m_code(std::move(code))
    {}
    QString code() const { return m_code; }

private:
    QString m_code;
};

// The host does not serve the channel, or not this method.
class MacCalendarNotImplemented : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// App's side of the host's calendar channel. Every call answers on a later turn; errors of the
// channel reach the caller unchanged, and only null answers are replaced by defaults. The host's
// "changed" notices are the changed() signal: every connected listener hears each one, nothing
// is kept for listeners that connect later.
class MacCalendarBridge : public QObject {
    Q_OBJECT
public:
    ~MacCalendarBridge() override = default;

    // "notDetermined", "restricted", "denied", "fullAccess" or "writeOnly"; null reads "denied".
    virtual QCoro::Task<QString> authorizationStatus() = 0;
    virtual QCoro::Task<QString> requestAccess() = 0;
    // Elements that are not maps are skipped.
    virtual QCoro::Task<QList<MacCalendarInfo>> calendars() = 0;
    // The occurrences in the listed calendars between the two instants (sent in UTC); each an
    // object, elements that are not maps skipped.
    virtual QCoro::Task<QList<Json>> events(QStringList calendarIds, Instant start, Instant end) = 0;
    // `change` is MacCalendarOp::toBridge; a null answer reads as a failure "Calendar did not
    // respond.".
    virtual QCoro::Task<Json> apply(Json change) = 0;
    virtual QCoro::Task<QString> deviceTimeZone() = 0;

signals:
    void changed();
};

// Over the host messenger's "orvo/mac_calendar". Without a messenger every call fails as not
// implemented. Bridges on one messenger share its one App handler: each live bridge hears the
// host's calls.
class MethodChannelMacCalendarBridge final : public MacCalendarBridge {
    Q_OBJECT
public:
    explicit MethodChannelMacCalendarBridge(HostMessenger *messenger);
    ~MethodChannelMacCalendarBridge() override;

    QCoro::Task<QString> authorizationStatus() override;
    QCoro::Task<QString> requestAccess() override;
    QCoro::Task<QList<MacCalendarInfo>> calendars() override;
    QCoro::Task<QList<Json>> events(QStringList calendarIds, Instant start, Instant end) override;
    QCoro::Task<Json> apply(Json change) override;
    QCoro::Task<QString> deviceTimeZone() override;

    // The messenger the host handed to App; null when App runs without a host.
    static HostMessenger *sharedMessenger();
    static void setSharedMessenger(HostMessenger *messenger);

private:
    QCoro::Task<QVariant> call(QString method, QVariant arguments = {});

    QPointer<HostMessenger> m_messenger;
};

// Channel values and JSON: maps become objects (keys as text), lists arrays, integers stay
// integers; anything the codec does not carry becomes null.
Json channelValueToJson(const QVariant &value);
QVariant jsonToChannelValue(const Json &value);

} // namespace orvo
