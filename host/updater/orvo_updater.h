#pragma once

#include "platform/package_info.h"
#include "updater/update_framework.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace orvo::host::updater {

class UpdateOfferWindow;
struct AppcastItem;

// The private folder beside the program's that one cycle downloads and unpacks into, removed off
// the UI thread: it holds the whole archive, and the unpacked program until the swap.
struct StagingFolder {
    QString path;
    bool installed = false;
    ~StagingFolder();
};

// What the updater touches outside itself, so that tests run it in temporary directories.
struct OrvoUpdaterEnvironment {
    // The folder that holds the running program, and the program to start again from it.
    QString programDirectory;
    QString programPath;
    // The installed version and build and the archive key, read anew for each cycle.
    std::function<PackageInfo()> installed;
    // Whether the updater may write the folder (the program's and its parent).
    std::function<bool(const QString &folder)> isWritable;
    // Starts the program again from `programPath` once the event loop has ended.
    std::function<void(const QString &programPath)> restart;

    // The running program in its own folder.
    static OrvoUpdaterEnvironment current();
};

// Our update framework: reads the feed that its delegate names, offers the update in its own
// window, downloads the archive next to the program's folder, verifies its Ed25519 signature,
// unpacks it under strict path rules, swaps it in for the program's folder (the old one kept as
// "<folder>.previous") and starts the program again. One cycle at a time.
class OrvoUpdater : public QObject, public UpdateFramework {
public:
    OrvoUpdater(UpdateFrameworkDelegate &delegate, OrvoUpdaterEnvironment environment,
                QObject *parent = nullptr);
    ~OrvoUpdater() override;

    void start() override { m_started = true; }
    bool canCheckForUpdates() const override { return m_started && !m_running; }
    void checkForUpdates() override;

    // The window of the cycle under way, once the update is offered.
    UpdateOfferWindow *offerWindow() const;

private:
    QCoro::Task<> runCycle();
    QCoro::Task<std::optional<UpdateFrameworkError>>
    offerAndInstall(AppcastItem item, PackageInfo installed, std::shared_ptr<StagingFolder> staging);
    void endCycle(const std::optional<UpdateFrameworkError> &error);

    UpdateFrameworkDelegate &m_delegate;
    OrvoUpdaterEnvironment m_environment;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<UpdateOfferWindow> m_window;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_started = false;
    bool m_running = false;
};

// The error of our framework with `code` and `description`.
UpdateFrameworkError updaterError(int code, const QString &description);

} // namespace orvo::host::updater
