#pragma once

#include "platform/host_channels.h"
#include "platform/package_info.h"
#include "updater/update_framework.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::host {

inline constexpr char kUpdaterChannel[] = "dev.orvo/updater";
// The domain of the errors that the bridge makes itself.
inline constexpr char kUpdaterBridgeErrorDomain[] = "OrvoUpdater";

namespace updater_rules {
// The feed URL of App's loopback relay: http://127.0.0.1:<port>/<nonce>/appcast.xml exactly.
std::optional<QUrl> validatedLoopbackFeedURL(const QString &text);
// An archive from the same scheme, host, port and nonce as `feedUrlString`, with a plain name.
bool isLoopbackArtifactURL(const QString &feedUrlString, const QString &archiveUrl);
// Standard base64 of 32 bytes, blanks and line breaks allowed only at both ends.
bool isValidPublicKey(const QString &key);
} // namespace updater_rules

// The host side of "dev.orvo/updater": hands the relay's feed to the update framework, refuses
// archives from anywhere else, reports the framework's progress to App and answers the install
// call when the cycle ends. The framework is made at the first install and started once.
class OrvoUpdaterBridge : public QObject, private UpdateFrameworkDelegate {
public:
    using FrameworkMaker = std::function<std::unique_ptr<UpdateFramework>(UpdateFrameworkDelegate &)>;
    using PackageReader = std::function<PackageInfo()>;

    // Installs the channel's handler on `messenger`, which must outlive the bridge; the handler
    // stays after the bridge is gone and answers "updater_unavailable".
    // `installLocationWritable` tells whether the program's folder and its parent may be
    // written; the updater never touches a copy it cannot replace.
    OrvoUpdaterBridge(HostMessenger &messenger, FrameworkMaker makeFramework,
                      PackageReader packageInfo, std::function<bool()> installLocationWritable,
                      QObject *parent = nullptr);
    ~OrvoUpdaterBridge() override;

    struct CycleFlags {
        bool didFindUpdate = false;
        bool didDownloadUpdate = false;
        bool didBeginInstallation = false;
        bool didCancelDownload = false;
        bool didReportNoUpdate = false;
        bool operator==(const CycleFlags &) const = default;
    };
    CycleFlags cycleFlags() const { return m_flags; }
    bool isPending() const { return m_pendingResult.has_value(); }
    QString feedURLString() const { return m_feedURLString; }
    UpdateFramework *framework() const { return m_updaterController.get(); }

private:
    void handle(const MethodCall &call, const MethodReply &reply);
    void startUpdate(const MethodCall &call, const MethodReply &reply);
    void finish(const QString &status, const std::optional<UpdateFrameworkError> &error = {});
    void emitState(const QString &state);
    bool hasValidPublicKey() const;

    std::optional<QString> feedUrl() override;
    QStringList allowedSystemProfileKeys() override { return {}; }
    QStringList extraFeedParameters(bool) override { return {}; }
    bool shouldDownloadReleaseNotes() override { return false; }
    void foundValidUpdate() override;
    void foundNoUpdate(const UpdateFrameworkError &error) override;
    std::optional<UpdateFrameworkError> mayProceedWithUpdate(const QString &archiveUrl) override;
    void downloadedUpdate() override;
    void userCancelledDownload() override;
    void willInstallUpdate() override;
    void abortedWithError(const UpdateFrameworkError &error) override;
    void finishedUpdateCycle(const std::optional<UpdateFrameworkError> &error) override;

    HostMessenger &m_messenger;
    FrameworkMaker m_makeFramework;
    PackageReader m_packageInfo;
    std::function<bool()> m_installLocationWritable;
    std::unique_ptr<UpdateFramework> m_updaterController;
    QString m_feedURLString;
    std::optional<MethodReply> m_pendingResult;
    CycleFlags m_flags;
    bool m_updaterStarted = false;
};

} // namespace orvo::host
