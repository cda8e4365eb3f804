#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvo::host {

// An error as the update framework reports it: its domain, code and a sentence for people.
struct UpdateFrameworkError {
    QString domain;
    int code = 0;
    QString description;
};

// The framework's own error domain and the two codes that its callers tell apart.
inline constexpr char kUpdateFrameworkErrorDomain[] = "OrvoUpdateFramework";
inline constexpr int kNoUpdateFoundCode = 1001;
inline constexpr int kInstallationCancelledCode = 4007;

// What the framework asks of and tells its owner during one update cycle, in the order a cycle
// meets them. Called on the UI thread.
class UpdateFrameworkDelegate {
public:
    virtual ~UpdateFrameworkDelegate() = default;

    // The feed to read; none stops the cycle.
    virtual std::optional<QString> feedUrl() = 0;
    virtual QStringList allowedSystemProfileKeys() = 0;
    virtual QStringList extraFeedParameters(bool sendingSystemProfile) = 0;
    virtual bool shouldDownloadReleaseNotes() = 0;
    virtual void foundValidUpdate() = 0;
    virtual void foundNoUpdate(const UpdateFrameworkError &error) = 0;
    // None lets the update proceed; an error refuses it with that reason.
    virtual std::optional<UpdateFrameworkError> mayProceedWithUpdate(const QString &archiveUrl) = 0;
    virtual void downloadedUpdate() = 0;
    virtual void userCancelledDownload() = 0;
    virtual void willInstallUpdate() = 0;
    virtual void abortedWithError(const UpdateFrameworkError &error) = 0;
    virtual void finishedUpdateCycle(const std::optional<UpdateFrameworkError> &error) = 0;
};

// The updater that fetches, verifies and installs, with its own windows.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;

    virtual void start() = 0;
    virtual bool canCheckForUpdates() const = 0;
    // A check started by the user: the cycle runs through the delegate.
    virtual void checkForUpdates() = 0;
};

} // namespace orvo::host
