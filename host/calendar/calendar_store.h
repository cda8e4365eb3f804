#pragma once

#include <QList>
#include <QStringList>
#include <QString>

#include <libical/ical.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::host {

// Owns one libical component (a VEVENT here) and frees it with the component's own function.
struct IcalComponentFree {
    void operator()(icalcomponent *component) const { icalcomponent_free(component); }
};
using IcalComponentPtr = std::unique_ptr<icalcomponent, IcalComponentFree>;

inline IcalComponentPtr cloneComponent(const icalcomponent *component)
{
    return IcalComponentPtr(icalcomponent_new_clone(const_cast<icalcomponent *>(component)));
}

// One calendar of the store.
struct StoreCalendar {
    QString id;          // the source's UID
    QString title;       // the source's display name
    QString parentTitle; // the display name of the source's parent; empty when it has none
    bool readOnly = true;
    QString color;       // as the source holds it; the bridge accepts only "#rrggbb"
    QString ownAddress;  // the calendar's own e-mail address, empty when it has none
};

// How far a change to a repeating event reaches. The store's own this-and-future change is not
// used: it came back without splitting the series, so the bridge splits series itself.
enum class StoreSpan { thisOccurrence, wholeEvent };

// The bridge's narrow view of the calendar store, shaped by what it needs: the calendars, the
// events of a calendar, saving and removing with a span, and change notices. Every call is a
// round trip to the store and runs on the bridge's own thread, never on the UI thread.
//
// How the bridge reads the store's iCalendar data:
// - calendar id = the source's UID; "title" its display name; "source" the parent source's name
//   (or ""); "writable" = the client is not read-only; "color" from the source's colour, "#" and
//   six lower-case hexadecimal digits, else "".
// - event identifier and external identifier = the component's UID. An occurrence's date is a
//   detached instance's RECURRENCE-ID, else the start that the repeat rules give; "detached" =
//   the occurrence is a component of its own (it has a RECURRENCE-ID); "modified" = LAST-MODIFIED.
// - An alarm counts only when its TRIGGER is a duration relative to the start: absolute
//   triggers, triggers relative to the end and alarms with location or proximity properties are
//   hidden, and kept untouched when alerts are written.
// - ORGANIZER and ATTENDEE: "mailto:" addresses with CN as the name and PARTSTAT as the status;
//   the organizer is "self" when its address is the calendar's own address.
// - The time zone is the IANA name behind DTSTART's TZID; a floating DTSTART has none. An
//   all-day event has DATE values, its DTEND the day after its last day.
// - RRULE properties are the repeat rules; EXDATE removes occurrences.
class CalendarStore {
public:
    virtual ~CalendarStore() = default;

    // Reaches the store (the source registry answers). Gives none, or the reason it failed.
    virtual std::optional<QString> connect() = 0;
    virtual bool connected() const = 0;

    // The enabled event calendars, in the store's order.
    virtual QList<StoreCalendar> calendars() = 0;
    // Every VEVENT of the calendar: series masters, single events and detached instances; with
    // `uids`, only those of these UIDs. An unknown calendar gives none.
    virtual std::optional<std::vector<IcalComponentPtr>> components(
        const QString &calendarId, const QStringList *uids = nullptr) = 0;

    // Each gives none, or the store's error text.
    virtual std::optional<QString> create(const QString &calendarId,
                                          const icalcomponent &event) = 0;
    // thisOccurrence: `event` carries a RECURRENCE-ID and becomes (or replaces) that detached
    // instance; wholeEvent: `event` replaces the event with its UID.
    virtual std::optional<QString> modify(const QString &calendarId, const icalcomponent &event,
                                          StoreSpan span) = 0;
    // thisOccurrence with a recurrence id removes that one occurrence; wholeEvent removes the
    // event with its detached instances.
    virtual std::optional<QString> remove(const QString &calendarId, const QString &uid,
                                          const QString &recurrenceId, StoreSpan span) = 0;

    // Called once for every change notice of the store, on the thread that uses the store.
    virtual void setChangeListener(std::function<void()> listener) = 0;
};

} // namespace orvo::host
