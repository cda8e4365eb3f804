#pragma once

#include "calendar_store.h"

#include <memory>

namespace orvo::host {

// The calendar store of the GNOME desktop (Evolution Data Server) through libecal: the source
// registry lists the calendars, one client per calendar reads and writes its events, and one
// client view per calendar reports its changes. Made, used and destroyed on one thread, whose
// thread-default GLib main context delivers the views' notices.
class EdsCalendarStore final : public CalendarStore {
public:
    EdsCalendarStore();
    ~EdsCalendarStore() override;
    EdsCalendarStore(const EdsCalendarStore &) = delete;
    EdsCalendarStore &operator=(const EdsCalendarStore &) = delete;

    std::optional<QString> connect() override;
    bool connected() const override;
    QList<StoreCalendar> calendars() override;
    std::optional<std::vector<IcalComponentPtr>> components(const QString &calendarId,
                                                            const QStringList *uids = nullptr) override;
    std::optional<QString> create(const QString &calendarId, const icalcomponent &event) override;
    std::optional<QString> modify(const QString &calendarId, const icalcomponent &event,
                                  StoreSpan span) override;
    std::optional<QString> remove(const QString &calendarId, const QString &uid,
                                  const QString &recurrenceId, StoreSpan span) override;
    void setChangeListener(std::function<void()> listener) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvo::host
