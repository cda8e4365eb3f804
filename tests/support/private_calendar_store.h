#pragma once

// The desktop's calendar store (Evolution Data Server) of our own for tests: a private session
// bus started here, whose environment has HOME and the XDG config, data, cache and runtime
// folders in a fresh temporary folder, so no user's calendars are ever touched. The source
// registry and the calendar factory start on it by D-Bus activation. Test calendars are
// sources with the "local" backend under the parent "local-stub", committed through the
// registry. Include only in programs that link the host's calendar library.

#include "calendar/eds_calendar_store.h"

#include "support/async.h"

#pragma push_macro("signals")
#undef signals
#include <libedataserver/libedataserver.h>
#pragma pop_macro("signals")

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace orvo::test {

class PrivateCalendarBus {
public:
    // The one bus of this test program, started on first use and ended when the program ends.
    static PrivateCalendarBus &instance()
    {
        static PrivateCalendarBus bus;
        return bus;
    }

    // Empty when the store can run here; else why not (the store's programs are missing).
    QString missing() const { return m_missing; }
    QString failure() const { return m_failure; }
    QString address() const { return m_address; }
    QString root() const { return m_dir.path(); }
    // The process talks to this bus and no other.
    bool isOurs() const
    {
        return !m_address.isEmpty() && qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") == m_address;
    }

    ~PrivateCalendarBus()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGTERM);
        if (m_connection)
            g_object_unref(m_connection);
        // The store's services leave files without write permission behind.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"),
                                                    m_dir.path()});
    }

private:
    PrivateCalendarBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QStringList needed{QStringLiteral("/usr/libexec/evolution-source-registry"),
                                 QStringLiteral("/usr/libexec/evolution-calendar-factory")};
        if (daemon.isEmpty())
            m_missing = QStringLiteral("dbus-daemon is not installed");
        for (const QString &program : needed) {
            if (!QFileInfo(program).isExecutable())
                m_missing = program + QStringLiteral(" is not installed (evolution-data-server)");
        }
        if (!m_missing.isEmpty())
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR"}) {
            const QString folder = m_dir.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
            environment.insert(QString::fromLatin1(name), folder);
        }
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        m_address = QStringLiteral("unix:path=") + socket;
        QProcess process;
        process.setProcessEnvironment(environment);
        // A session of its own: the bus and the services it starts get no signal meant for the
        // test program's process group, nor send one to it.
        process.setProgram(QStringLiteral("setsid"));
        process.setArguments({daemon, QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--address=") + m_address});
        process.setStandardOutputFile(m_dir.filePath(QStringLiteral("bus.log")));
        process.setStandardErrorFile(m_dir.filePath(QStringLiteral("bus.log")), QIODevice::Append);
        if (!process.startDetached(&m_pid)) {
            m_failure = QStringLiteral("dbus-daemon did not start");
            return;
        }
        for (int i = 0; i < 500 && !QFileInfo::exists(socket); ++i)
            QThread::msleep(10);
        if (!QFileInfo::exists(socket)) {
            m_failure = QStringLiteral("dbus-daemon did not listen");
            return;
        }
        // From now on this process reaches no bus but ours.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        // The program outlives the bus it ends at exit; GLib would end it with SIGTERM.
        if (GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            m_connection = connection;
        }
    }

    GDBusConnection *m_connection = nullptr;

    QTemporaryDir m_dir;
    QString m_missing;
    QString m_failure;
    QString m_address;
    qint64 m_pid = 0;
};

// Skips the test when the store's programs are missing, fails it when the private bus did not
// start or the process would talk to a bus it did not start.
#define ORVO_REQUIRE_PRIVATE_CALENDAR_STORE()                                                    \
    do {                                                                                          \
        auto &bus = ::orvo::test::PrivateCalendarBus::instance();                                 \
        if (!bus.missing().isEmpty())                                                             \
            GTEST_SKIP() << "The calendar store cannot run here: "                                \
                         << bus.missing().toStdString();                                          \
        ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();                      \
        ASSERT_TRUE(bus.isOurs()) << "refusing a session bus this test did not start";            \
    } while (false)

// Adds a calendar through the registry and gives its id (the source's UID).
inline QString addTestCalendar(const QString &title, const QString &color = QStringLiteral("#1BADF8"))
{
    if (!PrivateCalendarBus::instance().isOurs())
        return {};
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        ADD_FAILURE() << "no source registry: " << error->message;
        g_error_free(error);
        return {};
    }
    const QString uid = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ESource *source = e_source_new_with_uid(uid.toUtf8().constData(), nullptr, &error);
    e_source_set_display_name(source, title.toUtf8().constData());
    e_source_set_parent(source, "local-stub");
    auto *calendar = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(calendar, "local");
    if (!color.isEmpty())
        e_source_selectable_set_color(E_SOURCE_SELECTABLE(calendar), color.toUtf8().constData());
    const bool committed = e_source_registry_commit_source_sync(registry, source, nullptr, &error);
    if (!committed) {
        ADD_FAILURE() << "the registry refused the calendar: " << error->message;
        g_error_free(error);
    }
    g_object_unref(source);
    g_object_unref(registry);
    return committed ? uid : QString();
}

// Removes a test calendar with its events, so that the next test searches only its own.
inline void removeTestCalendar(const QString &id)
{
    if (id.isEmpty() || !PrivateCalendarBus::instance().isOurs())
        return;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, nullptr);
    if (!registry)
        return;
    if (ESource *source = e_source_registry_ref_source(registry, id.toUtf8().constData())) {
        GError *error = nullptr;
        if (!e_source_remove_sync(source, nullptr, &error)) {
            ADD_FAILURE() << "the registry kept the calendar: " << error->message;
            g_error_free(error);
        }
        g_object_unref(source);
    }
    g_object_unref(registry);
}

// Writes events straight into the private store, beside the bridge under test.
class TestCalendarWriter {
public:
    TestCalendarWriter() { m_store.connect(); }

    // Waits until the store lists the calendar.
    bool waitFor(const QString &calendarId)
    {
        return processEventsUntil([&] { return m_store.components(calendarId).has_value(); },
                                  10000);
    }
    // One VEVENT in iCalendar text; fails the test when the store refuses it.
    void add(const QString &calendarId, const QString &event)
    {
        icalcomponent *component = icalcomponent_new_from_string(event.toUtf8().constData());
        ASSERT_NE(component, nullptr) << event.toStdString();
        const auto error = m_store.create(calendarId, *component);
        icalcomponent_free(component);
        ASSERT_FALSE(error) << error->toStdString();
    }
    std::vector<host::IcalComponentPtr> events(const QString &calendarId)
    {
        auto list = m_store.components(calendarId);
        return list ? std::move(*list) : std::vector<host::IcalComponentPtr>{};
    }
    host::EdsCalendarStore &store() { return m_store; }

private:
    host::EdsCalendarStore m_store;
};

} // namespace orvo::test
