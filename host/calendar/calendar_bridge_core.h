#pragma once

#include "calendar_event.h"
#include "calendar_store.h"

#include "platform/host_channels.h"

#include <QHash>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <optional>

namespace orvo::host {

// The answer to every call while the calendar store cannot be reached.
MethodResult calendarUnavailable();

// The calendar channel's methods over a store: access, calendars, events, changes and the
// device's zone. Runs on the bridge's thread, one call at a time; every store call is a round
// trip, so nothing here may run on the UI thread.
class CalendarBridgeCore {
public:
    // `cancelled` (may be null) stops a long read when the bridge goes away.
    CalendarBridgeCore(CalendarStore &store, const std::atomic_bool *cancelled = nullptr);

    MethodResult handle(const MethodCall &call);

    // The parts split off each series by "future" changes, in memory only.
    const QHash<QString, QStringList> &splitSeries() const { return m_splitSeries; }

private:
    enum class Span { thisEvent, futureEvents };
    struct Lookup {
        enum class Kind { found, gone, occurrenceMissing } kind = Kind::gone;
        calendar::Occurrence occurrence;
    };

    QVariantList calendars();
    QVariantList events(const QStringList &calendarIds, qint64 start, qint64 end);
    QVariantMap apply(const QVariantMap &change);
    QVariantMap create(const std::optional<QString> &calendarId, const QVariantMap &payload);
    QVariantMap update(const QString &eventId, const std::optional<QString> &calendarId,
                       const QVariantMap &payload, Span span);
    QVariantMap remove(const QString &eventId, const std::optional<QString> &calendarId, Span span);

    std::vector<calendar::CalendarEvents> load(const QList<StoreCalendar> &calendars,
                                               const QStringList *uids = nullptr);
    // lookUp over the events it may need, loaded into `all`, which the answer points into.
    Lookup find(const QString &eventId, const std::optional<QString> &calendarId, Span span,
                std::vector<calendar::CalendarEvents> &all);
    // The UIDs whose events a look-up of the identifier may need.
    QStringList lookUpUids(const QString &eventId) const;
    Lookup lookUp(const std::vector<calendar::CalendarEvents> &all, const QString &eventId,
                  const std::optional<QString> &calendarId, Span span);
    QStringList seriesIdentifiers(const QString &uid) const;
    std::optional<QString> endSeriesBefore(const calendar::CalendarEvents &calendar,
                                           const icalcomponent &master, qint64 occurrenceDate);
    struct ComponentMap {
        QVariantMap map;
        QString uid;
        bool repeating = false;
    };
    using EventMapCache = QHash<const icalcomponent *, ComponentMap>;
    QVariantMap eventMap(const calendar::Occurrence &occurrence, EventMapCache &cache);
    ComponentMap componentMap(const calendar::Occurrence &occurrence);

    CalendarStore &m_store;
    const std::atomic_bool *m_cancelled;
    QTimeZone m_device;
    QHash<QString, QStringList> m_splitSeries;
};

} // namespace orvo::host
