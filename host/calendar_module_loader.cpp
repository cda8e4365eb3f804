/*
 * Delays loading the calendar library until a calendar call needs it. That first call and those
 * after it wait in m_waiting while a separate thread loads the library; finishLoading then runs
 * the module's entry on the loader's own thread and passes the waiting calls on in order of
 * arrival. The state goes from idle to loading and ends as ready or failed, so the load is tried
 * once.
 */
#include "calendar_module_loader.h"

#include "calendar/calendar_module.h"
#include "core/module_library.h"

#include <QDir>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

namespace orvo::host {
namespace {

Q_LOGGING_CATEGORY(lcCalendarModule, "orvo.host.calendar")

QString calendarChannel()
{
    return QString::fromLatin1(kMacCalendarChannelName);
}

MethodResult calendarAccessUnavailable()
{
    return MethodResult::error(QStringLiteral("unavailable"),
                               QStringLiteral("Calendar access is unavailable."));
}

} // namespace

// Filled by the loading thread and read after that thread has finished, so it needs no lock.
// Destroying a QLibrary does not unload it, so the bridge's code stays mapped when this struct
// goes.
struct CalendarModuleLoader::Loaded {
    QLibrary library;
    CalendarModuleEntry entry = nullptr;
    QString failure; // why there is no entry
};

CalendarModuleLoader::CalendarModuleLoader(HostMessenger &messenger, QString moduleDirectory,
                                           QObject *parent)
    : QObject(parent), m_messenger(messenger),
      m_path(QDir(moduleDirectory).filePath(QString::fromLatin1(kCalendarModuleFile)))
{
    m_messenger.setHostHandler(calendarChannel(),
                               [loader = QPointer<CalendarModuleLoader>(this)](
                                   const MethodCall &call, const MethodReply &reply) {
                                   if (!loader) {
                                       reply(calendarAccessUnavailable());
                                       return;
                                   }
                                   loader->call(call, reply);
                               });
}

CalendarModuleLoader::~CalendarModuleLoader()
{
    // The bridge goes first: its thread ends and the calls it holds are answered.
    m_bridge.reset();
    // Calls are left here when the loader goes during a load, because finishLoading then never
    // runs.
    for (auto &[call, reply] : m_waiting)
        reply(calendarAccessUnavailable());
}

void CalendarModuleLoader::call(const MethodCall &call, const MethodReply &reply)
{
    if (m_state == State::failed) {
        reply(calendarAccessUnavailable());
        return;
    }
    m_waiting.emplace_back(call, reply);
    // The call that finds the state idle starts the load; those that come during it only join the
    // list.
    if (m_state != State::idle)
        return;
    m_state = State::loading;
    // Mapping and relocating the store's libraries takes tens of milliseconds: a thread of its
    // own does it, and the module's entry then runs here, on the UI thread.
    auto loaded = std::make_shared<Loaded>();
    loaded->library.setFileName(m_path);
    // Bound on that thread too, not call by call on this one.
    loaded->library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    // The thread shares ownership of the result, so it can finish its work even if the loader is
    // gone by then.
    QThread *thread = QThread::create([loaded] {
        loaded->entry = reinterpret_cast<CalendarModuleEntry>(
            loadModuleEntry(loaded->library, kCalendarModuleEntry, loaded->failure));
    });
    // With the loader as context, the signal from the other thread is queued to the loader's
    // thread, and is dropped if the loader no longer exists.
    connect(thread, &QThread::finished, this, [this, loaded] { finishLoading(loaded); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void CalendarModuleLoader::finishLoading(const std::shared_ptr<Loaded> &loaded)
{
    HostMessenger::HostHandler handler;
    if (loaded->entry)
        loaded->entry(m_messenger, m_bridge, handler);
    else
        qCWarning(lcCalendarModule).noquote()
            << moduleFailureSentence(
                   QStringLiteral("Calendar access is unavailable: the calendar module"), m_path,
                   loaded->failure);
    m_state = handler ? State::ready : State::failed;
    std::vector<std::pair<MethodCall, MethodReply>> waiting;
    // Emptied before the replies run, so the destructor cannot answer the same calls again.
    waiting.swap(m_waiting);
    for (auto &[call, reply] : waiting) {
        if (handler)
            handler(call, reply);
        else
            reply(calendarAccessUnavailable());
    }
}

} // namespace orvo::host
