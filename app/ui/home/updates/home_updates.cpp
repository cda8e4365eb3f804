/*
 * Checks for client updates in the background, downloads a release ahead of time when the
 * installer can use it, shows the update dialog, and installs or discards the staged result. The
 * check and the dialog take the session guard and a weak pointer to the home before their first
 * wait and test them again afterwards. Each also leaves a token in a member, so a coroutine that
 * was cancelled or replaced finds its token gone and leaves its successor's state alone. A feed
 * client passes from the check to the ready update once a download is kept; the dialog has its
 * own.
 */
#include "ui/home/updates/home_updates.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/updates/client_update_installer.h"
#include "services/updates/staged_client_update.h"
#include "services/voice/voice_call_controller.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/updates/client_update_dialog.h"

#include <QPointer>

namespace orvo {
namespace {

const QString kUpdateInstallFailed =
    QStringLiteral("The update could not be installed. Orvo will try again later.");

// Takes the pointer by value so that the coroutine itself keeps the staged update alive until
// deletion ends, even when it runs detached and the caller has let go.
QCoro::Task<> updatesDeleteStaged(std::shared_ptr<StagedClientUpdate> staged)
{
    QCoro::Task<> deleting = staged->deleteFiles();
    co_await std::move(deleting);
}

// A missing registry counts as closed, so callers need no separate null test.
bool updatesRegistryOpen(const std::shared_ptr<SessionRequestRegistry> &registry)
{
    return registry && !registry->isClosed();
}

} // namespace

// The build number is tested before the feed key, so when both are bad the caller sees
// invalid_client_version. Nothing is created until both tests pass.
std::shared_ptr<ClientUpdateService> HomeUpdates::createClientUpdateService(
    const PackageInfo &info, SessionGuard guard, std::function<void()> onSessionExpired,
    std::shared_ptr<SessionRequestRegistry> registry, std::shared_ptr<const void> identity,
    ControlPlaneSettings settings, QString accessToken)
{
    bool isNumber = false;
    // Surrounding spaces are accepted: " 42 " gives 42, while "1.2" or an empty text clears
    // isNumber and ends in the exception.
    const std::int64_t build = info.build.trimmed().toLongLong(&isNumber);
    if (!isNumber)
        throw ClientUpdateException(QStringLiteral("The installed app version could not be read."),
                                    QStringLiteral("invalid_client_version"));
    // A build without the feed's key could verify no release, so it does not ask the server.
    if (info.updateFeedPublicKey.trimmed().isEmpty())
        throw ClientUpdateException(ClientUpdateFailure::updatesUnavailable);
    ClientUpdateServiceConfig config;
    config.platform = ClientUpdatePlatform::linux;
    config.architecture = currentClientArchitecture();
    config.publicKey = info.updateFeedPublicKey;
    config.accessToken = std::move(accessToken);
    config.build = build;
    // The identity is handed out only while the guard holds. After a session change, or with an
    // empty guard, the client gets null instead of the old account's identity.
    config.sessionIdentity = [guard, identity]() -> std::shared_ptr<const void> {
        return guard && guard() ? identity : nullptr;
    };
    config.version = info.version;
    // An expiry reported late, after the session has changed, is dropped here so that it cannot be
    // taken for the expiry of the session that followed.
    config.onSessionExpired = [guard, onSessionExpired] {
        if (guard && guard() && onSessionExpired)
            onSessionExpired();
    };
    config.registry = std::move(registry);
    config.settings = std::move(settings);
    return std::shared_ptr<ClientUpdateService>(
        m_home.m_environment.controllers.updateService(std::move(config)));
}

// Works in stages: ask whether a release exists, publish the flag, probe the installer, fetch the
// full check, download. Currency is tested after each wait, and a stage that fails the test falls
// through to the cleanup at the end.
QCoro::Task<> HomeUpdates::refreshAvailability(bool force)
{
    OrvoHomeState &home = m_home;
    HomeClientUpdate &update = home.clientUpdate;
    const OrvoHomeInputs inputs = home.inputs();
    // These conditions hold back a forced check too; force only skips the interval below. An
    // update that is already staged also stops further checks until it is discarded.
    if (!home.isMounted() || inputs.accessToken.trimmed().isEmpty() ||
        !updatesRegistryOpen(inputs.sessionRegistry) || dialogOpen() ||
        update.checkingAvailability || update.readyUpdate)
        co_return;
    const Instant now = home.clock().nowLocal();
    // The interval is 900,000 ms times 1,000, or 900,000,000 microseconds. After a check at 10:00,
    // an unforced one at 10:14 returns here and one at 10:15 goes ahead.
    if (!force && update.lastAvailabilityCheck &&
        now.micros() - update.lastAvailabilityCheck->micros() < kRecheckMillis * 1000)
        co_return;
    // Stamped before asking, so a check that fails also uses up the interval.
    update.lastAvailabilityCheck = now;
    update.checkingAvailability = true;
    const SessionGuard guard = home.captureSessionGuard();
    const std::shared_ptr<const void> identity = home.session.accountEpoch;
    const ClientUpdateCancellation token;
    m_checkCancellation = token;
    const QPointer<OrvoHomeState> self(&home);
    // self must be tested first, because the other tests read members that go away with the home.
    // A cancelled check fails the token comparison, as cancelAvailability empties the member.
    const auto isCurrent = [&] {
        return self && self->isMounted() && m_checkCancellation == token && !token.isCancelled() &&
               !dialogOpen() && guard();
    };

    std::shared_ptr<ClientUpdateService> service;
    // kept means the client now belongs to the ready update and must stay open; published means
    // the flag already shows this check's answer.
    bool kept = false;
    bool published = false;
    try {
        const PackageInfo info = home.m_environment.controllers.packageInfo();
        if (isCurrent()) {
            service = createClientUpdateService(info, guard, inputs.onSessionExpired,
                                                inputs.sessionRegistry, identity, inputs.settings,
                                                inputs.accessToken);
            // Held in the member as well, so that cancelAvailability can close the client while
            // this coroutine waits on it.
            m_checkService = service;
            QCoro::Task<bool> asking = service->hasAvailableUpdate(token);
            const bool available = co_await std::move(asking);
            if (isCurrent()) {
                home.rebuild([&] { update.updateAvailable = available; });
                published = true;
                ClientUpdateInstaller *installer = home.controllers.clientUpdateInstaller.get();
                // Without an installer the check ends with the flag alone, and nothing is
                // downloaded.
                if (available && installer) {
                    QCoro::Task<ClientUpdateCapabilities> probing = installer->capabilities();
                    const ClientUpdateCapabilities can = co_await std::move(probing);
                    if (isCurrent() && can.supported && can.available) {
                        QCoro::Task<ClientUpdateCheck> checking = service->checkForUpdates(token);
                        const ClientUpdateCheck check = co_await std::move(checking);
                        if (isCurrent() && check.namesUpdate()) {
                            QCoro::Task<std::shared_ptr<StagedClientUpdate>> downloading =
                                service->downloadUpdate(check, token);
                            const std::shared_ptr<StagedClientUpdate> staged =
                                co_await std::move(downloading);
                            if (isCurrent()) {
                                home.rebuild([&] {
                                    update.readyUpdate = staged;
                                    update.readyUpdateDeferred = false;
                                });
                                // The client stays with the staged update from here on, and
                                // discardReadyUpdate lets go of both together.
                                m_readyService = service;
                                kept = true;
                            } else if (staged) {
                                // The folder goes on a worker; the check ends now.
                                home_tasks::detach(updatesDeleteStaged(staged),
                                                   "deleting a late staged client update");
                            }
                        }
                    }
                }
            }
        }
    } catch (...) {
        // Once the flag is published, a later failure leaves it as it is. If a release was found
        // and its download then fails, the home still shows that an update is available.
        ignoreFailure("checking for a client update");
        if (!published && isCurrent())
            home.rebuild([&] { update.updateAvailable = false; });
    }
    // Reached after success and failure alike. When cancelAvailability has closed the client
    // already, this is a second close() on it.
    if (service && !kept)
        service->close();
    // If the token differs, cancelAvailability has already reset these members or a newer check
    // has filled them, so they are not this check's to clear.
    if (self && m_checkCancellation == token) {
        m_checkCancellation.reset();
        m_checkService.reset();
        update.checkingAvailability = false;
    }
}

// Emptying the token makes the running check stale, which also makes it skip its own cleanup; that
// is why checkingAvailability is cleared here.
void HomeUpdates::cancelAvailability()
{
    if (m_checkCancellation)
        m_checkCancellation->cancel();
    m_checkCancellation.reset();
    // The member is emptied before close(), so code that runs during the close finds no client
    // there.
    if (const std::shared_ptr<ClientUpdateService> service = std::exchange(m_checkService, {}))
        service->close();
    m_home.clientUpdate.checkingAvailability = false;
}

QCoro::Task<> HomeUpdates::showDialog()
{
    OrvoHomeState &home = m_home;
    if (dialogOpen() || !home.isMounted())
        co_return;
    // Done before the dialog's token is set, so the background check is over and its client closed
    // by the time the dialog opens its own.
    cancelAvailability();
    const SessionGuard guard = home.captureSessionGuard();
    const std::shared_ptr<const void> identity = home.session.accountEpoch;
    const OrvoHomeInputs inputs = home.inputs();

    // A blocked dialog still opens and gets the sentence. The first match wins: with no access
    // token and a closed registry, the sentence about signing in is used.
    std::optional<QString> blocking;
    if (inputs.accessToken.trimmed().isEmpty())
        blocking = QStringLiteral("Sign in to Orvo before checking for updates.");
    else if (!updatesRegistryOpen(inputs.sessionRegistry))
        blocking = QStringLiteral("Your Orvo session is unavailable. Sign in again.");
    else if (!guard())
        blocking = QStringLiteral("Your Orvo session has ended. Sign in again.");

    // Only the address of this object matters, not the 0 in it. Pointers to two live allocations
    // never compare equal, so each dialog can be told from a later one.
    const auto dialogToken = std::make_shared<const int>(0);
    m_dialogToken = dialogToken;
    home.clientUpdate.clientUpdateDialogOpen = true;
    const QPointer<OrvoHomeState> self(&home);

    ClientUpdateDialogInputs dialog;
    dialog.packageInfo = home.m_environment.controllers.packageInfo;
    dialog.createService = [self, guard, identity, inputs](PackageInfo info) {
        if (!self)
            throw ClientUpdateException(
                QStringLiteral("Your Orvo session has ended. Sign in again."),
                QStringLiteral("session_required"));
        std::shared_ptr<ClientUpdateService> service = self->updates.createClientUpdateService(
            info, guard, inputs.onSessionExpired, inputs.sessionRegistry, identity, inputs.settings,
            inputs.accessToken);
        // The swap comes after the new client was made, so if making it throws, the earlier one
        // stays in the member. Otherwise the earlier client is closed and the newest remains.
        if (const auto earlier = std::exchange(self->updates.m_dialogService, service))
            earlier->close();
        return service;
    };
    dialog.installer = home.controllers.clientUpdateInstaller.get();
    dialog.guard = guard;
    dialog.blockingSentence = blocking;
    // A report that arrives after the dialog was dismissed or replaced, or after the session
    // changed, is ignored.
    dialog.onAvailability = [self, guard, dialogToken](bool available) {
        if (!self || !self->isMounted() || !guard() || self->updates.m_dialogToken != dialogToken)
            return;
        self->rebuild([&] {
            self->clientUpdate.updateAvailable = available;
            // The dialog's answer counts as a check, so the next unforced background check waits a
            // full interval from now.
            self->clientUpdate.lastAvailabilityCheck = self->clock().nowLocal();
        });
    };
    // Must be copied before dialog is moved away below. The pointer is shared, so a function put
    // into it later is visible to dismissDialog.
    m_closeDialog = dialog.close;
    QCoro::Task<> showing = home.dialogs().clientUpdateDialog(std::move(dialog));
    co_await std::move(showing);
    // After dismissDialog, or once another dialog has opened, the token no longer matches and the
    // members are left alone.
    if (self && self->updates.m_dialogToken == dialogToken) {
        HomeUpdates &updates = self->updates;
        updates.m_dialogToken.reset();
        updates.m_closeDialog.reset();
        self->clientUpdate.clientUpdateDialogOpen = false;
        if (const auto service = std::exchange(updates.m_dialogService, {}))
            service->close();
    }
}

// Clears the dialog's state before calling its close function. showDialog may resume as a result,
// and it then finds its token gone and does nothing more.
void HomeUpdates::dismissDialog()
{
    if (const auto service = std::exchange(m_dialogService, {}))
        service->close();
    const bool wasOpen = dialogOpen();
    m_dialogToken.reset();
    m_home.clientUpdate.clientUpdateDialogOpen = false;
    const std::shared_ptr<std::function<void()>> close = std::exchange(m_closeDialog, {});
    // The shared function may still be empty if the dialog has not filled it in, so both the
    // pointer and the function are tested.
    if (wasOpen && close && *close)
        (*close)();
}

QCoro::Task<> HomeUpdates::installReadyUpdate()
{
    OrvoHomeState &home = m_home;
    HomeClientUpdate &update = home.clientUpdate;
    if (!update.readyUpdate || update.installingUpdate)
        co_return;
    // A call that is starting, or that has media and is not ending, blocks the install. The ready
    // update is kept for a later attempt.
    const VoiceCallController &call = *home.controllers.voiceCallController;
    if ((call.hasMediaClient() && !call.isEnding()) || call.isStarting())
        co_return;
    home.rebuild([&] { update.installingUpdate = true; });
    const QPointer<OrvoHomeState> self(&home);
    ClientUpdateInstallResult result{QStringLiteral("error"), std::nullopt};
    try {
        ClientUpdateInstaller *installer = home.controllers.clientUpdateInstaller.get();
        if (!installer)
            throw ClientUpdateException(kUpdateInstallFailed, QStringLiteral("no_installer"));
        QCoro::Task<ClientUpdateInstallResult> installing = installer->install(update.readyUpdate);
        result = co_await std::move(installing);
    } catch (...) {
        ignoreFailure("installing the client update");
        result = ClientUpdateInstallResult{QStringLiteral("error"), std::nullopt};
    }
    // With the status "installing" the work is still under way, so installingUpdate stays true and
    // the staged files are not discarded.
    if (!self || !self->isMounted() || result.status == u"installing")
        co_return;
    self->rebuild([&] {
        // Must come before the discard, which leaves the files in place while this flag is true.
        self->clientUpdate.installingUpdate = false;
        self->updates.discardReadyUpdate();
        // Forgetting the last check lets the next unforced one run without waiting out the
        // interval.
        self->clientUpdate.lastAvailabilityCheck.reset();
    });
    if (result.status != u"cancelled" && result.status != u"dismissed")
        emit self->transientNoticeShown(result.sentence.value_or(kUpdateInstallFailed));
}

void HomeUpdates::discardReadyUpdate()
{
    HomeClientUpdate &update = m_home.clientUpdate;
    // Both members are emptied first, so a second call finds nothing left to delete or close.
    const std::shared_ptr<StagedClientUpdate> staged = std::exchange(update.readyUpdate, {});
    const std::shared_ptr<ClientUpdateService> service = std::exchange(m_readyService, {});
    update.readyUpdateDeferred = false;
    // The installer owns the files of an install under way.
    if (update.installingUpdate)
        return;
    // Detached because this function does not wait; the coroutine holds the update until its files
    // are gone.
    if (staged)
        home_tasks::detach(updatesDeleteStaged(staged), "deleting a staged client update");
    if (service)
        service->close();
}

} // namespace orvo
