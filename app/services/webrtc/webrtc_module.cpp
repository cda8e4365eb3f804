/*
 * Loads a folder's WebRTC module once and sends screen and voice requests through the table its
 * entry returns. A request awaits loadWebRtcModule, which searches the file on a worker thread,
 * enters it back on the caller's thread and keeps the answer, good or bad, in that folder's slot.
 * Screen requests turn a failure into DesktopViewerException, voice rooms into VoiceRoomFailure.
 * The slots and the first entered stack are process-wide and have no lock, so only the UI thread
 * may touch them.
 */
#include "services/webrtc/webrtc_module.h"

#include "models/control_plane_settings.h"
#include "core/module_library.h"
#include "platform/package_info.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_session.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFuture>
#include <QLibrary>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <map>

namespace orvo {
namespace {

// What the worker found in the module's file: the entry, or why there is none.
struct FoundWebRtcEntry {
    QString path;
    WebRtcModuleEntry entry = nullptr;
    QString failure;
};

// One folder's module: found once on a worker, entered once on the UI thread.
struct WebRtcModuleSlot {
    // Copies of a QFuture share one result, so several callers can await the same search.
    QFuture<FoundWebRtcEntry> finding;
    // Becomes true after a failed attempt too: a folder without a usable module is not tried again
    // in this process.
    bool entered = false;
    WebRtcModuleLoad load;
};

std::map<QString, WebRtcModuleSlot> &webRtcModuleSlots()
{
    static std::map<QString, WebRtcModuleSlot> modules;
    return modules;
}

// The first stack entered: a texture exists only once one of its renderers does.
const WebRtcModuleStack *&firstEnteredWebRtcStack()
{
    // Set at the first successful entry and not replaced. With modules of two folders loaded,
    // texture views still come from the first.
    static const WebRtcModuleStack *stack = nullptr;
    return stack;
}

// Runs on a worker thread, so it touches only its own locals and hands everything back by value.
FoundWebRtcEntry findWebRtcEntry(QString path)
{
    FoundWebRtcEntry found;
    found.path = path;
    // Leaving scope does not unload a QLibrary's file, so the entry found here can still be called
    // after the return.
    QLibrary library(path);
    // The module's relocations are done here too, not call by call on the UI thread.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    found.entry = reinterpret_cast<WebRtcModuleEntry>(
        loadModuleEntry(library, kWebRtcModuleEntry, found.failure));
    return found;
}

// Ends with either a stack or a finished failure sentence. The reason is the search's own when no
// entry was found, and a separate one when the entry ran but returned null. Being called once per
// folder keeps the warning below to one log line.
WebRtcModuleLoad enterWebRtcModule(const FoundWebRtcEntry &found)
{
    WebRtcModuleLoad load;
    QString failure = found.failure;
    if (found.entry) {
        WebRtcModuleContext context;
        context.package = &PackageInfo::current();
        load.stack = found.entry(&context);
        if (!load.stack)
            failure = QStringLiteral("its entry gave no stack");
    }
    if (load.stack) {
        if (!firstEnteredWebRtcStack())
            firstEnteredWebRtcStack() = load.stack;
        return load;
    }
    load.failure = moduleFailureSentence(
        QStringLiteral("Remote desktops and calls are unavailable: the WebRTC module"), found.path,
        failure);
    qWarning().noquote() << load.failure;
    return load;
}

// The common first step of the renderer and the peer: it waits for the module and turns its
// failure sentence into the exception that screen callers expect.
QCoro::Task<const WebRtcModuleStack *> webRtcScreenStack(QString moduleDirectory)
{
    const WebRtcModuleLoad load = co_await loadWebRtcModule(std::move(moduleDirectory));
    if (!load.stack)
        throw DesktopViewerException(load.failure);
    co_return load.stack;
}

QCoro::Task<std::shared_ptr<ScreenRenderer>> createWebRtcModuleRenderer(QString moduleDirectory)
{
    const WebRtcModuleStack *stack = co_await webRtcScreenStack(std::move(moduleDirectory));
    co_return co_await stack->createScreenRenderer();
}

QCoro::Task<std::shared_ptr<ScreenPeer>>
createWebRtcModulePeer(QString moduleDirectory, QString controlPlaneHost,
                       QList<ScreenIceServer> iceServers, std::shared_ptr<ScreenRenderer> renderer)
{
    const WebRtcModuleStack *stack = co_await webRtcScreenStack(std::move(moduleDirectory));
    co_return co_await stack->createScreenPeer(std::move(iceServers), std::move(renderer),
                                               std::move(controlPlaneHost));
}

// A call's room before and after the module is there: the first connect loads the module and
// makes the module's room, to which everything is then handed on.
class WebRtcModuleVoiceRoom final : public VoiceMediaRoom {
public:
    WebRtcModuleVoiceRoom(VoiceRoomOptions options, VoiceRoomDevices devices, Clock *clock,
                          QString moduleDirectory)
        : m_options(std::move(options)), m_devices(std::move(devices)), m_clock(clock),
          m_moduleDirectory(std::move(moduleDirectory))
    {}

    QCoro::Task<> connect(QString serverUrl, QString token,
                          std::optional<VoiceRoomConnectOptions> options) override
    {
        // Only a room that has not yet adopted the module's room goes through the load. A later
        // connect goes straight to the adopted one.
        if (!m_room) {
            // The room can be destroyed while the load is awaited. After that no member may be
            // read, so the check below throws before touching any.
            const QPointer<WebRtcModuleVoiceRoom> self(this);
            m_loading = true;
            m_leftWhileLoading = false;
            emit changed();
            const WebRtcModuleLoad load = co_await loadWebRtcModule(m_moduleDirectory);
            if (!self)
                throw VoiceRoomFailure(QStringLiteral("The voice room could not be connected."));
            m_loading = false;
            if (!load.stack) {
                emit changed();
                throw VoiceRoomFailure(load.failure);
            }
            // A disconnect during the load found no room to leave and only set this flag. Without
            // the check the call would join after it had been left.
            if (m_leftWhileLoading) {
                emit changed();
                throw VoiceRoomFailure(QStringLiteral("The voice room could not be connected."));
            }
            // Two connects can wait for the same load. The one that resumes second uses the room
            // the first adopted instead of replacing it.
            if (!m_room)
                adopt(load.stack->createVoiceRoom(m_options, m_devices, m_clock));
        }
        // Held here too: the room must outlive its own connect even if this one goes first.
        const std::shared_ptr<VoiceMediaRoom> room = m_room;
        co_await room->connect(std::move(serverUrl), std::move(token), std::move(options));
    }

    QCoro::Task<> disconnect() override
    {
        if (!m_room) {
            // Without a load under way this stores false and the call has no effect; during one it
            // tells the waiting connect to give up.
            m_leftWhileLoading = m_loading;
            co_return;
        }
        const std::shared_ptr<VoiceMediaRoom> room = m_room;
        co_await room->disconnect();
    }

    VoiceRoomConnectionState connectionState() const override
    {
        if (m_room)
            return m_room->connectionState();
        // The module's load already counts as connecting, although no room exists yet. A
        // disconnect turns the answer to disconnected at once, before the load has ended.
        return m_loading && !m_leftWhileLoading ? VoiceRoomConnectionState::connecting
                                                : VoiceRoomConnectionState::disconnected;
    }
    VoiceRoomAgentState agentState() const override
    {
        return m_room ? m_room->agentState() : VoiceRoomAgentState::none;
    }
    VoiceLocalParticipant *localParticipant() override
    {
        return m_room ? m_room->localParticipant() : nullptr;
    }
    std::optional<VoiceRoomFailure> lastFailure() const override
    {
        return m_room ? m_room->lastFailure() : std::nullopt;
    }

private:
    void adopt(std::shared_ptr<VoiceMediaRoom> room)
    {
        m_room = std::move(room);
        // By name: the module's room has the module's own copy of this class's meta-object, so
        // a connection through App's member pointer would rest on the two copies agreeing.
        QObject::connect(m_room.get(), SIGNAL(changed()), this, SIGNAL(changed()));
    }

    VoiceRoomOptions m_options;
    VoiceRoomDevices m_devices;
    // Borrowed, not owned; it is handed on when the module's room is made.
    Clock *m_clock;
    QString m_moduleDirectory;
    std::shared_ptr<VoiceMediaRoom> m_room;
    bool m_loading = false;
    bool m_leftWhileLoading = false;
};

} // namespace

QCoro::Task<WebRtcModuleLoad> loadWebRtcModule(QString moduleDirectory)
{
    // The key is the text as passed, so the same folder written with and without a trailing slash
    // would get two slots.
    auto slot = webRtcModuleSlots().find(moduleDirectory);
    if (slot == webRtcModuleSlots().end()) {
        // The slot enters the map before the first await, so a caller arriving during the search
        // finds it and does not start a second one.
        slot = webRtcModuleSlots().emplace(moduleDirectory, WebRtcModuleSlot{}).first;
        slot->second.finding = QtConcurrent::run(
            &findWebRtcEntry,
            QDir(moduleDirectory).filePath(QString::fromLatin1(kWebRtcModuleFile)));
    }
    if (!slot->second.entered) {
        // The local copy keeps the shared result at hand, so no reference into the map is held
        // across the await.
        QFuture<FoundWebRtcEntry> finding = slot->second.finding;
        const FoundWebRtcEntry found = co_await finding;
        // Looked up again: another caller may have entered the module meanwhile.
        WebRtcModuleSlot &entering = webRtcModuleSlots().at(moduleDirectory);
        if (!entering.entered) {
            entering.entered = true;
            entering.load = enterWebRtcModule(found);
        }
    }
    // A copy: QCoro's co_return of a named object moves from it, here the kept answer.
    WebRtcModuleLoad load = webRtcModuleSlots().at(moduleDirectory).load;
    co_return load;
}

void useWebRtcModuleScreen(WebRtcScreenConnector &connector, const ControlPlaneSettings &settings,
                           QString moduleDirectory)
{
    // The host is read now and captured by value. The factories therefore do not depend on the
    // settings object living on, nor do they follow later changes to it.
    const QString host = QUrl(settings.baseUrl).host();
    connector.createRenderer = [moduleDirectory] {
        return createWebRtcModuleRenderer(moduleDirectory);
    };
    connector.createPeer = [moduleDirectory, host](QList<ScreenIceServer> iceServers,
                                                   std::shared_ptr<ScreenRenderer> renderer) {
        return createWebRtcModulePeer(moduleDirectory, host, std::move(iceServers),
                                      std::move(renderer));
    };
}

QWidget *createWebRtcModuleTextureView(qint64 textureId, QWidget *parent)
{
    const WebRtcModuleStack *stack = firstEnteredWebRtcStack();
    return stack ? stack->createScreenTextureView(textureId, parent) : nullptr;
}

VoiceMediaRoomFactory webRtcModuleVoiceRoomFactory(VoiceRoomDevices devices, Clock *clock,
                                                   QString moduleDirectory)
{
    // Making a room does not load the module; its connect does. The devices and the folder are
    // copied for each room, so the factory can be called repeatedly.
    return [devices = std::move(devices), clock,
            moduleDirectory = std::move(moduleDirectory)](VoiceRoomOptions options) {
        return std::static_pointer_cast<VoiceMediaRoom>(std::make_shared<WebRtcModuleVoiceRoom>(
            std::move(options), devices, clock, moduleDirectory));
    };
}

} // namespace orvo
