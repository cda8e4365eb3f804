/*
 * Talks to Evolution Data Server through libecal, with blocking calls. connect has to succeed
 * first, since calendars are looked up in the source registry it fetches. The other calls find
 * their calendar through Impl, which opens a client and a live view on first use and keeps both
 * until the store goes. Events leave as iCalendar text that libecal's own component type parses,
 * and come back as clones the caller owns. Signals of the registry and of the views all end in the
 * one change listener. Failed writes return the store's text, while failed reads are logged and
 * give none.
 */
#include "eds_calendar_store.h"

// GLib's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libecal/libecal.h>
#pragma pop_macro("signals")

#include <QHash>
#include <QLoggingCategory>

namespace orvo::host {
namespace {

Q_LOGGING_CATEGORY(lcEdsStore, "orvo.host.calendar.store")

// Takes a GError's text and frees it.
QString takeError(GError *error, const char *fallback)
{
    // A call may fail without setting an error, so the fallback makes sure that the caller still
    // gets a reason.
    if (!error)
        return QString::fromUtf8(fallback);
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

// Gives back one reference, which frees the object only when nobody else holds one. A GObjectPtr
// must therefore be given a reference of its own, never a borrowed pointer.
struct ObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// The store wants the definition of every zone an event names; ours come from libical's own
// zone data.
void addZoneOf(ECalClient *client, const icalcomponent &event, icalproperty_kind kind)
{
    icalproperty *property =
        icalcomponent_get_first_property(const_cast<icalcomponent *>(&event), kind);
    if (!property)
        return;
    icalparameter *tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    // UTC times, floating times and all-day dates carry no TZID and need no definition.
    if (!tzid)
        return;
    const char *name = icalparameter_get_tzid(tzid);
    // A TZID can be libical's own prefixed identifier or a plain name such as "Europe/Berlin", so
    // it is looked up first as the one, then as the other.
    ICalTimezone *zone = i_cal_timezone_get_builtin_timezone_from_tzid(name);
    if (!zone)
        zone = i_cal_timezone_get_builtin_timezone(name);
    if (!zone)
        return;
    // A refusal is only logged: the event is still sent, and the store's answer to that decides
    // whether the call succeeds.
    GError *error = nullptr;
    if (!e_cal_client_add_timezone_sync(client, zone, nullptr, &error))
        qCWarning(lcEdsStore) << "The store did not take a time zone:"
                              << takeError(error, "unknown error");
}

// The event as the client takes it, with the zones it names added to the calendar first.
GObjectPtr<ICalComponent> toStoreComponent(ECalClient *client, const icalcomponent &event)
{
    addZoneOf(client, event, ICAL_DTSTART_PROPERTY);
    addZoneOf(client, event, ICAL_DTEND_PROPERTY);
    // The bridge holds plain libical components, while the client takes the GObject type, so the
    // event is copied by way of its text. The caller's event is left unchanged, and the text
    // belongs to this function, which frees it.
    char *text = icalcomponent_as_ical_string_r(const_cast<icalcomponent *>(&event));
    GObjectPtr<ICalComponent> component(i_cal_component_new_from_string(text));
    free(text);
    return component;
}

} // namespace

// The state behind the store. The signal handlers hold its bare address, so it must stay in place
// while they are connected, and they have to be disconnected before it goes.
struct EdsCalendarStore::Impl {
    struct Calendar {
        GObjectPtr<ECalClient> client;
        GObjectPtr<ECalClientView> view;
        QString ownAddress;
    };

    // Declared first and therefore destroyed last, after the registry and the clients that use the
    // bus.
    GObjectPtr<GDBusConnection> bus;
    GObjectPtr<ESourceRegistry> registry;
    // The calendars opened so far, by source UID. Callers get a shared pointer, so the client they
    // work with lives at least as long as their call.
    QHash<QString, std::shared_ptr<Calendar>> calendars;
    std::function<void()> listener;
    gulong addedHandler = 0;
    gulong removedHandler = 0;

    ~Impl()
    {
        for (const auto &calendar : std::as_const(calendars)) {
            if (calendar->view) {
                // The handlers go before the view is stopped, so no late signal can reach an Impl
                // that is being destroyed.
                g_signal_handlers_disconnect_by_data(calendar->view.get(), this);
                e_cal_client_view_stop(calendar->view.get(), nullptr);
            }
        }
        calendars.clear();
        if (registry)
            g_signal_handlers_disconnect_by_data(registry.get(), this);
    }

    void notice()
    {
        if (listener)
            listener();
    }

    // Gives one notice for each object in the list, so a signal with three changed events calls
    // the listener three times. The elements themselves are not read, which lets one handler serve
    // added, modified and removed objects alike.
    static void onObjects(ECalClientView *, GSList *objects, gpointer self)
    {
        for (GSList *each = objects; each; each = each->next)
            static_cast<Impl *>(self)->notice();
    }
    static void onSource(ESourceRegistry *, ESource *source, gpointer self)
    {
        // The registry reports every kind of source, address books and mail accounts included;
        // only calendars matter here.
        if (e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR))
            static_cast<Impl *>(self)->notice();
    }

    // The calendar's client, connected on first use; none when the store cannot open it.
    std::shared_ptr<Calendar> calendar(ESource *source)
    {
        const QString uid = QString::fromUtf8(e_source_get_uid(source));
        // An absent UID gives a null pointer, which falls through to opening the calendar.
        if (auto found = calendars.value(uid))
            return found;
        GError *error = nullptr;
        // Not waiting for a remote calendar to come online: its cached events answer meanwhile.
        EClient *client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1),
                                                    nullptr, &error);
        if (!client) {
            qCWarning(lcEdsStore) << "The store did not open the calendar" << uid << ":"
                                  << takeError(error, "unknown error");
            // A failure is not remembered, so the next call for this calendar tries to open it
            // again.
            return {};
        }
        auto entry = std::make_shared<Calendar>();
        entry->client.reset(E_CAL_CLIENT(client));
        gchar *address = nullptr;
        // The address is optional: when the property cannot be read, ownAddress stays empty and
        // the calendar is used all the same.
        if (e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS,
                                               &address, nullptr, nullptr)) {
            entry->ownAddress = QString::fromUtf8(address).trimmed();
            g_free(address);
        }
        ECalClientView *view = nullptr;
        // The query "#t" matches every object, so the view reports changes to any event of the
        // calendar.
        if (e_cal_client_get_view_sync(entry->client.get(), "#t", &view, nullptr, &error)) {
            entry->view.reset(view);
            // Only changes from now on; the objects already there are no change.
            e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
            // The handlers are connected before the view starts, so that no change falls between
            // the two steps.
            g_signal_connect(view, "objects-added", G_CALLBACK(&Impl::onObjects), this);
            g_signal_connect(view, "objects-modified", G_CALLBACK(&Impl::onObjects), this);
            g_signal_connect(view, "objects-removed", G_CALLBACK(&Impl::onObjects), this);
            e_cal_client_view_start(view, &error);
        }
        // Covers a view that could not be made as well as one that did not start. Neither keeps
        // the calendar from being read and written; only its notices are missing.
        if (error)
            qCWarning(lcEdsStore) << "No change notices for the calendar" << uid << ":"
                                  << takeError(error, "unknown error");
        calendars.insert(uid, entry);
        return entry;
    }

    // The registry is asked at every call, even for a calendar already open, so one that was
    // disabled or removed in the meantime is refused although its client is still kept.
    std::shared_ptr<Calendar> calendar(const QString &uid)
    {
        if (!registry)
            return {};
        GObjectPtr<ESource> source(e_source_registry_ref_source(registry.get(),
                                                                uid.toUtf8().constData()));
        if (!source || !e_source_get_enabled(source.get()) ||
            !e_source_has_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR))
            return {};
        return calendar(source.get());
    }
};

EdsCalendarStore::EdsCalendarStore() : m_impl(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which only this file
// knows.
EdsCalendarStore::~EdsCalendarStore() = default;

std::optional<QString> EdsCalendarStore::connect()
{
    // A repeated call changes nothing; going on would connect the signal handlers a second time.
    if (m_impl->registry)
        return std::nullopt;
    GError *error = nullptr;
    // The session bus that the registry and the clients share. GLib ends the whole program with
    // SIGTERM when that bus goes away, unless told not to: a restarted bus must not end Orvo.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return takeError(error, "There is no session bus.");
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    m_impl->bus.reset(bus);
    // When this fails the registry stays null, so connected() remains false and a later connect
    // starts over, replacing the bus reference held by then.
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry)
        return takeError(error, "The source registry did not answer.");
    m_impl->registry.reset(registry);
    m_impl->addedHandler = g_signal_connect(registry, "source-added",
                                            G_CALLBACK(&Impl::onSource), m_impl.get());
    m_impl->removedHandler = g_signal_connect(registry, "source-removed",
                                              G_CALLBACK(&Impl::onSource), m_impl.get());
    return std::nullopt;
}

bool EdsCalendarStore::connected() const
{
    // Tells that connect has succeeded once; it does not ask whether the registry still answers.
    return m_impl->registry != nullptr;
}

QList<StoreCalendar> EdsCalendarStore::calendars()
{
    QList<StoreCalendar> list;
    if (!m_impl->registry)
        return list;
    GList *sources = e_source_registry_list_enabled(m_impl->registry.get(),
                                                    E_SOURCE_EXTENSION_CALENDAR);
    for (GList *each = sources; each; each = each->next) {
        auto *source = E_SOURCE(each->data);
        // The first listing opens a client for each enabled calendar and so takes longer than
        // later ones. A calendar that cannot be opened is left out, and the rest are still listed.
        const auto calendar = m_impl->calendar(source);
        if (!calendar)
            continue;
        StoreCalendar entry;
        entry.id = QString::fromUtf8(e_source_get_uid(source));
        entry.title = QString::fromUtf8(e_source_get_display_name(source));
        if (const gchar *parent = e_source_get_parent(source)) {
            GObjectPtr<ESource> parentSource(
                e_source_registry_ref_source(m_impl->registry.get(), parent));
            // The parent's UID may name a source that the registry does not know; the title then
            // stays empty.
            if (parentSource)
                entry.parentTitle = QString::fromUtf8(e_source_get_display_name(parentSource.get()));
        }
        entry.readOnly = e_client_is_readonly(E_CLIENT(calendar->client.get()));
        // The calendar extension is a kind of selectable source, and that base type holds the
        // colour.
        auto *selectable = E_SOURCE_SELECTABLE(e_source_get_extension(source,
                                                                      E_SOURCE_EXTENSION_CALENDAR));
        gchar *color = e_source_selectable_dup_color(selectable);
        entry.color = QString::fromUtf8(color);
        g_free(color);
        entry.ownAddress = calendar->ownAddress;
        list.append(entry);
    }
    // The list owns a reference to each source besides its own nodes, and both are released here.
    g_list_free_full(sources, g_object_unref);
    return list;
}

// None means that the calendar is unknown or the query failed; an empty vector means that the
// store answered and nothing matched.
std::optional<std::vector<IcalComponentPtr>> EdsCalendarStore::components(const QString &calendarId,
                                                                          const QStringList *uids)
{
    const auto calendar = m_impl->calendar(calendarId);
    if (!calendar)
        return std::nullopt;
    // The UIDs come from outside: each is encoded as a string of the query language.
    GString *query = g_string_new(uids ? "(or" : "#t");
    if (uids) {
        for (const QString &uid : *uids) {
            g_string_append(query, " (uid? ");
            e_sexp_encode_string(query, uid.toUtf8().constData());
            g_string_append_c(query, ')');
        }
        // Two UIDs a and b give (or (uid? "a") (uid? "b")). An empty list gives (or #f), which
        // matches nothing, whereas a null `uids` asks for everything.
        g_string_append(query, uids->isEmpty() ? " #f)" : ")");
    }
    GSList *objects = nullptr;
    GError *error = nullptr;
    const bool listed = e_cal_client_get_object_list_sync(calendar->client.get(), query->str,
                                                          &objects, nullptr, &error);
    g_string_free(query, TRUE);
    if (!listed) {
        qCWarning(lcEdsStore) << "The store did not list the events of" << calendarId << ":"
                              << takeError(error, "unknown error");
        return std::nullopt;
    }
    std::vector<IcalComponentPtr> list;
    for (GSList *each = objects; each; each = each->next) {
        auto *native = static_cast<icalcomponent *>(i_cal_object_get_native(I_CAL_OBJECT(each->data)));
        // The native component still belongs to the wrapper in the list, so it is cloned before
        // the list is freed below.
        if (native && icalcomponent_isa(native) == ICAL_VEVENT_COMPONENT)
            list.push_back(cloneComponent(native));
    }
    g_slist_free_full(objects, g_object_unref);
    return list;
}

std::optional<QString> EdsCalendarStore::create(const QString &calendarId,
                                                const icalcomponent &event)
{
    const auto calendar = m_impl->calendar(calendarId);
    if (!calendar)
        return QStringLiteral("No such calendar.");
    const auto component = toStoreComponent(calendar->client.get(), event);
    // The client hands back the UID of the new event. It is not passed on, but it has to be freed.
    gchar *uid = nullptr;
    GError *error = nullptr;
    if (!e_cal_client_create_object_sync(calendar->client.get(), component.get(),
                                         E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error))
        return takeError(error, "The store refused the event.");
    g_free(uid);
    return std::nullopt;
}

std::optional<QString> EdsCalendarStore::modify(const QString &calendarId,
                                                const icalcomponent &event, StoreSpan span)
{
    const auto calendar = m_impl->calendar(calendarId);
    if (!calendar)
        return QStringLiteral("No such calendar.");
    // The zones are added for a change too, as it may move the event into a zone that the calendar
    // has no definition of yet.
    const auto component = toStoreComponent(calendar->client.get(), event);
    GError *error = nullptr;
    const ECalObjModType mod = span == StoreSpan::thisOccurrence ? E_CAL_OBJ_MOD_THIS
                                                                 : E_CAL_OBJ_MOD_ALL;
    if (!e_cal_client_modify_object_sync(calendar->client.get(), component.get(), mod,
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
        return takeError(error, "The store refused the change.");
    return std::nullopt;
}

std::optional<QString> EdsCalendarStore::remove(const QString &calendarId, const QString &uid,
                                                const QString &recurrenceId, StoreSpan span)
{
    const auto calendar = m_impl->calendar(calendarId);
    if (!calendar)
        return QStringLiteral("No such calendar.");
    GError *error = nullptr;
    // Kept in a variable so that the bytes outlive the call that points into them. An empty id is
    // passed as null, which means that no single occurrence is named.
    const QByteArray rid = recurrenceId.toUtf8();
    const ECalObjModType mod = span == StoreSpan::thisOccurrence ? E_CAL_OBJ_MOD_THIS
                                                                 : E_CAL_OBJ_MOD_ALL;
    if (!e_cal_client_remove_object_sync(calendar->client.get(), uid.toUtf8().constData(),
                                         rid.isEmpty() ? nullptr : rid.constData(), mod,
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
        return takeError(error, "The store refused the removal.");
    return std::nullopt;
}

void EdsCalendarStore::setChangeListener(std::function<void()> listener)
{
    // Replaces the listener set before; an empty function silences the notices, because notice()
    // checks for one. The signals do not depend on it, so it can be set before or after connect.
    m_impl->listener = std::move(listener);
}

} // namespace orvo::host
