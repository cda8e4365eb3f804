/*
 * Hands a staged update over to the host's own updater and turns whatever happens into one result.
 * install() reserves the channel name in a set shared by the process, then handOff() checks the
 * metadata, builds a relay with a random nonce, publishes the active record and sends the relay's
 * feed address to the host. While the host works, its progress events come back through
 * handleNativeCall(), and "installing" starts the clean-up early. That clean-up closes the relay
 * before deleting the files and is shared with the end of handOff(). The installer may be
 * destroyed during the wait for the host, so handOff() works from local copies afterwards and
 * looks at a weak lifetime token before touching members.
 */
#include "services/updates/client_update_installer.h"

#include "core/completion.h"
#include "core/ignored_failure.h"
#include "core/patterns.h"
#include "platform/host_channels.h"
#include "services/updates/client_update_exception.h"
#include "services/updates/client_update_service.h"
#include "services/updates/staged_client_update.h"
#include "services/updates/update_relay.h"

#include <QFileInfo>
#include <QSet>

#include <utility>

namespace orvo {

namespace {

const char *const kBusy = "An update installation is already in progress.";
const char *const kNoNativeUpdater = "The native updater is unavailable in this build.";
const char *const kInvalidResult = "The native updater returned an invalid result.";
const char *const kUnknownResult = "The native updater returned an unknown result.";
const char *const kInvalidCapabilities = "The native updater returned invalid capabilities.";

// The channels on which some installer of this process is handing off an update.
QSet<QString> &activeChannelNames()
{
    // Shared by installers with the same or different channels, so two objects on one channel see
    // each other. The set has no lock, so installers must be used from one thread.
    static QSet<QString> names;
    return names;
}

// A failure of the hand-off that has its own result rather than a sentence.
struct HostRefused {
    // The host's own text, not yet cleaned; handOff() passes it through safeErrorMessage() before
    // it reaches a result.
    QString message;
};
// Thrown both when there is no messenger and when the host answers "not implemented". It ends as
// "unsupported" instead of "error", and as it is no std::exception it needs its own catch clause.
struct NoHostHandler {};

// Linux leaves the switch and shares the final return, so a value outside the enumeration also
// gets a sentence.
QString platformSentence(ClientUpdatePlatform platform)
{
    switch (platform) {
    case ClientUpdatePlatform::macos:
        return QStringLiteral("The staged update is not a valid signed macOS ZIP.");
    case ClientUpdatePlatform::windows:
        return QStringLiteral("The staged update is not a valid signed Windows ZIP.");
    case ClientUpdatePlatform::linux:
        break;
    }
    return QStringLiteral("The staged update is not a valid signed Linux ZIP.");
}

// A name other than "macos" or "windows" counts as Linux here, so validateArtifact() then accepts
// nothing but a Linux artifact.
ClientUpdatePlatform platformNamed(const QString &name)
{
    if (name == u"macos")
        return ClientUpdatePlatform::macos;
    if (name == u"windows")
        return ClientUpdatePlatform::windows;
    return ClientUpdatePlatform::linux;
}

ClientUpdateException formatError(const QString &sentence)
{
    return ClientUpdateException(sentence, QStringLiteral("invalid_update"));
}

// Turns the messenger's callback into something a coroutine can await. The strings and arguments
// are taken by value because the coroutine may outlive the caller's temporaries, and the callback
// holds its own copy of the completion. An answer that never comes leaves the caller suspended;
// there is no timeout.
QCoro::Task<MethodResult> callHost(HostMessenger *messenger, QString channel, QString method,
                                   QVariant arguments)
{
    Completion<MethodResult> answer;
    messenger->invokeMethod(channel, method, arguments,
                            [answer](const MethodResult &result) { answer.complete(result); });
    QCoro::Task<MethodResult> waiting = answer.wait();
    co_return co_await std::move(waiting);
}

} // namespace

// One hand-off in progress: the relay, the released update and the one shared clean-up.
struct ClientUpdateInstaller::ActiveInstall {
    // Moved in from handOff() once the update has been released; from then on closeActive() is
    // what closes it.
    std::unique_ptr<client_update::UpdateRelay> relay;
    std::shared_ptr<StagedClientUpdate> update;
    EventCallback onEvent;
    // Set by the first caller of closeActive(); later callers wait on `closed` instead of deleting
    // again.
    bool closingStarted = false;
    Completion<bool> closed;
};

namespace {

// Closes the relay, then deletes the staged files; the "installing" event and the end of the
// hand-off both run it, and it runs once.
QCoro::Task<> closeActive(std::shared_ptr<ClientUpdateInstaller::ActiveInstall> active)
{
    // The host's "installing" event may have started the clean-up already. Waiting here keeps
    // install() from returning while the files are still being deleted.
    if (active->closingStarted) {
        QCoro::Task<bool> waiting = active->closed.wait();
        co_await std::move(waiting);
        co_return;
    }
    // Set before the first suspension, so a second call that arrives during the deletion takes the
    // waiting branch above.
    active->closingStarted = true;
    // The relay goes first, so that it is no longer serving the archive when the files are
    // removed.
    active->relay->close();
    try {
        QCoro::Task<> deleting = active->update->deleteFiles();
        co_await std::move(deleting);
    } catch (...) {
        // Swallowed so that `closed` is still completed below; otherwise a second caller would
        // wait for ever.
        ignoreFailure("deleting a handed-off update's staging folder");
    }
    active->closed.complete(true);
}

// Started by handleNativeCall(), which cannot await. A QCoro task starts running at once and goes
// on after its handle is dropped, and the shared pointer in this frame keeps the record alive
// until the deletion ends.
QCoro::Task<> closeActiveDetached(std::shared_ptr<ClientUpdateInstaller::ActiveInstall> active)
{
    QCoro::Task<> closing = closeActive(std::move(active));
    co_await std::move(closing);
}

// Clean-up for an update refused before an active record existed. A failed deletion is ignored so
// that the caller still gets the reason for the refusal.
QCoro::Task<> deleteUpdate(std::shared_ptr<StagedClientUpdate> update)
{
    try {
        QCoro::Task<> deleting = update->deleteFiles();
        co_await std::move(deleting);
    } catch (...) {
        ignoreFailure("deleting a refused staged update");
    }
}

} // namespace

namespace client_update {

QString secureNonce(const std::function<QByteArray(int)> &randomBytes)
{
    // 16 bytes are five groups of three (20 characters) and one byte over (2 characters), which
    // gives 22 once the "==" is left out. That is exactly the minimum handOff() accepts, so a
    // source that returns fewer bytes is refused there.
    return QString::fromLatin1(randomBytes(16).toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals));
}

std::optional<QString> safeErrorMessage(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QString line = *text;
    for (QChar &c : line) {
        // Control characters and line separators become spaces instead of vanishing, so words on
        // two lines do not run together; a carriage return plus newline leaves two spaces.
        if (c.unicode() < 0x20 || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            c = u' ';
    }
    line = line.trimmed();
    if (line.isEmpty())
        return std::nullopt;
    if (line.size() <= 240)
        return line;
    // 237 characters plus the three dots make 240. If the character at index 236 is the first half
    // of a pair, the cut moves to 236 and the result has 239.
    qsizetype cut = 237;
    // Never leave half of a surrogate pair behind.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + QStringLiteral("...");
}

bool isEdSignature(const QString &text)
{
    // 64 bytes are 21 groups of three (84 characters) and one byte over (2 characters and "=="),
    // hence 86 characters before the padding.
    static const QRegularExpression pattern = anchored(QStringLiteral("[A-Za-z0-9+/]{86}=="));
    if (text.size() != 88 || !fullMatch(pattern, text))
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 64;
}

ClientUpdateInstallResult resultFromNative(const QVariant &answer)
{
    // toMap() gives an empty map for an answer of another type, and a missing "status" gives a
    // value without a type, so both end in the invalid-result error instead of failing.
    const QVariantMap map = answer.toMap();
    if (answer.typeId() != QMetaType::QVariantMap || map.isEmpty() ||
        map.value(QStringLiteral("status")).typeId() != QMetaType::QString)
        return {QStringLiteral("error"), QString::fromUtf8(kInvalidResult)};
    // "unsupported" is missing on purpose of the protocol: handOff() produces it itself, and a
    // host that sends it gets the unknown-result error.
    static const QSet<QString> known{
        QStringLiteral("noUpdate"),       QStringLiteral("cancelled"),  QStringLiteral("error"),
        QStringLiteral("readyToInstall"), QStringLiteral("installing"), QStringLiteral("dismissed"),
        QStringLiteral("cycleFinished")};
    const QString status = map.value(QStringLiteral("status")).toString();
    if (!known.contains(status))
        return {QStringLiteral("error"), QString::fromUtf8(kUnknownResult)};
    const QVariant error = map.value(QStringLiteral("error"));
    std::optional<QString> message;
    // An error of another type is dropped and the status kept, since the sentence is optional.
    if (error.typeId() == QMetaType::QString)
        message = safeErrorMessage(error.toString());
    return {status, message};
}

} // namespace client_update

ClientUpdateInstaller::ClientUpdateInstaller(QString platform, QString channel,
                                             std::function<QByteArray(int)> nonceSource,
                                             HostMessenger *messenger,
                                             std::optional<ClientUpdateArchitecture> machine)
    : m_platform(std::move(platform)), m_channel(std::move(channel)),
      m_nonceSource(std::move(nonceSource)), m_messenger(messenger), m_machine(machine)
{}

ClientUpdateInstaller::~ClientUpdateInstaller()
{
    // Runs when the installer goes away while the host is still working. The handler captured
    // `this`, so it must be replaced before the object dies. The relay and the files are left to
    // handOff(), whose frame holds its own reference to the active record and cleans up when the
    // host answers.
    if (m_active) {
        if (m_messenger)
            m_messenger->setAppHandler(m_channel, {});
        activeChannelNames().remove(m_channel);
    }
}

QCoro::Task<ClientUpdateCapabilities> ClientUpdateInstaller::capabilities()
{
    if (!m_messenger)
        throw ClientUpdateException(QString::fromUtf8(kNoNativeUpdater),
                                    QStringLiteral("not_implemented"));
    QCoro::Task<MethodResult> asking =
        callHost(m_messenger, m_channel, QStringLiteral("capabilities"), QVariant());
    const MethodResult result = co_await std::move(asking);
    if (result.isNotImplemented())
        throw ClientUpdateException(QString::fromUtf8(kNoNativeUpdater),
                                    QStringLiteral("not_implemented"));
    // The host's code is passed on unchanged, and its message is replaced by the general sentence
    // when it is blank.
    if (result.isError())
        throw ClientUpdateException(
            client_update::safeErrorMessage(result.message).value_or(QString::fromUtf8(kInvalidCapabilities)),
            result.code);
    const QVariantMap map = result.value.toMap();
    const QVariant supported = map.value(QStringLiteral("supported"));
    const QVariant available = map.value(QStringLiteral("available"));
    // A reason may be absent, but if present it must be a string. It is checked for shape and not
    // returned.
    const bool reasonOk = !map.contains(QStringLiteral("reason")) ||
                          map.value(QStringLiteral("reason")).typeId() == QMetaType::QString;
    // Types are compared strictly: a number 1 for "supported" is refused, not converted to true.
    if (map.isEmpty() || supported.typeId() != QMetaType::Bool ||
        available.typeId() != QMetaType::Bool || !reasonOk)
        throw formatError(QString::fromUtf8(kInvalidCapabilities));
    co_return ClientUpdateCapabilities{supported.toBool(), available.toBool()};
}

// Checks metadata alone, without opening the archive. Each refusal uses the same sentence, chosen
// by this installer's platform and not by the artifact's.
void ClientUpdateInstaller::validateArtifact(const StagedClientUpdate &update) const
{
    const ClientUpdatePlatform platform = platformNamed(m_platform);
    const ClientUpdateArtifact &artifact = update.artifact();
    const ClientUpdateArchitecture machine = m_machine.value_or(currentClientArchitecture());
    static const QRegularExpression namePattern =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*"));
    const QString &name = artifact.filename;
    // The ending is compared without regard to case, so "App.ZIP" passes; a name starting with a
    // dot or holding a slash fails the pattern.
    const bool nameOk = name.size() <= 128 && fullMatch(namePattern, name) && name != u"." &&
                        name != u".." && name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
    // Universal, or built for this computer: the archive the check chose is never refused.
    const bool architectureOk = artifact.architecture == ClientUpdateArchitecture::universal ||
                                artifact.architecture == machine;
    const ClientUpdateRelease &release = update.release();
    // Stricter than readArtifact(), which lets Linux and Windows artifacts come without a
    // signature: here a missing one is refused on each platform.
    if (artifact.platform != platform || !architectureOk || artifact.size <= 0 || !nameOk ||
        !artifact.edSignature || !client_update::isEdSignature(*artifact.edSignature) ||
        release.build < 0 || release.build > 2147483647 || release.version.isEmpty())
        throw formatError(platformSentence(platform));
}

QCoro::Task<ClientUpdateInstallResult>
ClientUpdateInstaller::install(std::shared_ptr<StagedClientUpdate> update, EventCallback onEvent)
{
    // The check and the insertion below happen without a suspension between them, so two calls on
    // one thread cannot both pass. A busy refusal returns before handOff(), and so leaves the
    // caller's staged update untouched.
    if (m_active || activeChannelNames().contains(m_channel))
        co_return ClientUpdateInstallResult{QStringLiteral("error"), QString::fromUtf8(kBusy)};
    activeChannelNames().insert(m_channel);
    QCoro::Task<ClientUpdateInstallResult> handing = handOff(update, std::move(onEvent));
    const ClientUpdateInstallResult result = co_await std::move(handing);
    // No member is read after the wait, because the installer may have been destroyed meanwhile.
    co_return result;
}

QCoro::Task<ClientUpdateInstallResult>
ClientUpdateInstaller::handOff(std::shared_ptr<StagedClientUpdate> update, EventCallback onEvent)
{
    ClientUpdateInstallResult result{QStringLiteral("error"), std::nullopt};
    std::unique_ptr<client_update::UpdateRelay> relay;
    std::shared_ptr<ActiveInstall> active;
    // Copied with the channel and the lifetime token before the first suspension; after it,
    // reading them through `this` could touch a destroyed installer.
    HostMessenger *const messenger = m_messenger;
    const QString channel = m_channel;
    const std::weak_ptr<int> alive = m_lifetime;
    try {
        validateArtifact(*update);
        update->ensureValid();
        const QString archive = update->file();
        // QFileInfo reports size 0 for a missing file, and validateArtifact() has required a size
        // above zero, so a vanished archive is refused here as well.
        if (QFileInfo(archive).size() != update->artifact().size)
            throw formatError(QStringLiteral("The verified update archive changed size."));
        // Without a nonce source the string stays empty and fails the pattern below, so no relay
        // is built.
        const QString nonce = m_nonceSource ? client_update::secureNonce(m_nonceSource) : QString();
        static const QRegularExpression noncePattern =
            anchored(QStringLiteral("[A-Za-z0-9_-]{22,128}"));
        if (!fullMatch(noncePattern, nonce))
            throw formatError(QStringLiteral("The update relay nonce is invalid."));
        // The release pointer shares ownership of the whole staged update while pointing at its
        // release, so the release cannot disappear while the relay holds it.
        relay = std::make_unique<client_update::UpdateRelay>(client_update::UpdateRelay::Source{
            std::shared_ptr<const ClientUpdateRelease>(update, &update->release()),
            update->artifact(), archive, nonce});
        // The relay was built on `archive`, so the released path has to be the same one.
        if (update->releaseForInstall() != archive)
            throw ClientUpdateException(QStringLiteral("The staged update changed during handoff."),
                                        QStringLiteral("invalid_state"));
        active = std::make_shared<ActiveInstall>();
        active->relay = std::move(relay);
        active->update = update;
        active->onEvent = std::move(onEvent);
        // From here handleNativeCall() accepts events and the destructor knows there is a channel
        // to release.
        m_active = active;
        if (!messenger)
            throw NoHostHandler{};
        // Registered before the request is sent, so that progress reported before the final answer
        // finds a handler.
        messenger->setAppHandler(channel, [this](const MethodCall &call) { handleNativeCall(call); });
        QCoro::Task<MethodResult> asking = callHost(
            messenger, channel, QStringLiteral("installFromFeed"), active->relay->feedUrl());
        const MethodResult answer = co_await std::move(asking);
        // Tested right after resuming. The throw becomes an "error" result like the other
        // failures, and the clean-up below still runs.
        if (alive.expired())
            throw ClientUpdateException(QStringLiteral("The update installer has closed."),
                                        QStringLiteral("installer_closed"));
        if (answer.isNotImplemented())
            throw NoHostHandler{};
        if (answer.isError())
            throw HostRefused{answer.message};
        result = client_update::resultFromNative(answer.value);
    } catch (const HostRefused &refused) {
        result = {QStringLiteral("error"), client_update::safeErrorMessage(refused.message)};
    } catch (const NoHostHandler &) {
        result = {QStringLiteral("unsupported"), QString::fromUtf8(kNoNativeUpdater)};
    } catch (const UserFacingError &failure) {
        result = {QStringLiteral("error"), client_update::safeErrorMessage(failure.message())};
    } catch (const std::exception &failure) {
        result = {QStringLiteral("error"),
                  client_update::safeErrorMessage(QString::fromUtf8(failure.what()))};
    }
    // Placed after the handlers because C++ does not allow co_await inside a catch block.
    if (active) {
        QCoro::Task<> closing = closeActive(active);
        co_await std::move(closing);
    } else {
        // The relay is still held here when it was built but the release of the update failed or
        // gave another path.
        if (relay)
            relay->close();
        QCoro::Task<> deleting = deleteUpdate(update);
        co_await std::move(deleting);
    }
    // An installer dropped mid-hand-off has released its channel in its destructor.
    if (!alive.expired() && m_active == active) {
        // Also reached when the hand-off failed before an active record existed: both pointers are
        // then null and compare equal, so the channel name is given back in that case too.
        m_active.reset();
        if (messenger)
            messenger->setAppHandler(channel, {});
        activeChannelNames().remove(channel);
    }
    co_return result;
}

void ClientUpdateInstaller::handleNativeCall(const MethodCall &call)
{
    static const QSet<QString> states{QStringLiteral("updateAvailable"),
                                      QStringLiteral("downloaded"), QStringLiteral("cancelled"),
                                      QStringLiteral("installing")};
    // Malformed or unknown events are dropped silently, as are those that come when no hand-off is
    // active.
    if (call.method != u"updaterEvent" || !m_active ||
        call.arguments.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant state = call.arguments.toMap().value(QStringLiteral("state"));
    if (state.typeId() != QMetaType::QString || !states.contains(state.toString()))
        return;
    // The local reference keeps the record alive if the callback destroys the installer; no member
    // is used after that call.
    const std::shared_ptr<ActiveInstall> active = m_active;
    if (active->onEvent) {
        try {
            active->onEvent(state.toString());
        } catch (...) {
            // An exception from the listener must not stop the "installing" step below, which
            // frees the staged files.
            ignoreFailure("reporting an update installer event");
        }
    }
    // The host has the archive by now: the relay stops and the staged files go while it installs.
    if (state.toString() == u"installing")
        closeActiveDetached(active);
}

} // namespace orvo
