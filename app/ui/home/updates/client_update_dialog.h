#pragma once

#include "core/completion.h"
#include "core/session_guard.h"
#include "platform/package_info.h"
#include "services/updates/client_update_service.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QWidget;

namespace orvo {

class ClientUpdateInstaller;
namespace design {
class ProgressIndicator;
}

// What the update dialog is built with. `close`, once the dialog is shown, closes it.
struct ClientUpdateDialogInputs {
    std::function<PackageInfo()> packageInfo;
    // Makes the dialog's feed client for the home's current session; may throw.
    std::function<std::shared_ptr<ClientUpdateService>(PackageInfo info)> createService;
    ClientUpdateInstaller *installer = nullptr;
    // True while the home's session is the one the dialog was opened for.
    SessionGuard guard;
    std::optional<QString> blockingSentence;
    // Whether a newer release with an archive for this computer is available.
    std::function<void(bool available)> onAvailability;
    std::shared_ptr<std::function<void()>> close = std::make_shared<std::function<void()>>();
};

// "1023 B", "1.5 KB", "1.0 MB", "1.00 GB".
QString formatUpdateBytes(std::int64_t bytes);

// The "Client updates" dialog: checks the signed feed, downloads and verifies the release, and
// hands it to the installer. A click outside does not close it; Escape does, except while an
// install runs. Closing it cancels what runs, closes its feed client and deletes a staged update
// that the installer has not taken over.
class ClientUpdateDialog : public QDialog {
    Q_OBJECT
public:
    enum class Phase {
        loading,
        checking,
        unavailable,
        upToDate,
        available,
        downloading,
        ready,
        installing,
        finished,
    };

    explicit ClientUpdateDialog(ClientUpdateDialogInputs inputs, QWidget *parent = nullptr);
    ~ClientUpdateDialog() override;

    QCoro::Task<bool> closed() const { return m_closed.wait(); }
    // Reads the installed version and, unless something blocks it, runs the first check.
    QCoro::Task<> initialize();

    Phase phase() const { return m_phase; }
    // The phase's note; the available phase keeps the reason it was returned to without showing it.
    const std::optional<QString> &message() const { return m_message; }
    bool installStarted() const { return m_installStarted; }
    const std::shared_ptr<StagedClientUpdate> &stagedUpdate() const { return m_staged; }

public slots:
    void reject() override;

protected:
    void done(int result) override;

private:
    QCoro::Task<> checkForUpdates();
    QCoro::Task<> download();
    QCoro::Task<> install();
    void cancelOperation();
    void setUnavailable(const QString &text);
    void setPhase(Phase phase, std::optional<QString> message = std::nullopt);
    void dispose();
    void render();
    void renderStatus();
    void renderRelease();
    void renderButtons();
    bool busy() const;
    bool sessionCurrent() const { return !m_inputs.guard || m_inputs.guard(); }
    void tellAvailability(bool available);

    ClientUpdateDialogInputs m_inputs;
    Phase m_phase = Phase::loading;
    std::optional<PackageInfo> m_packageInfo;
    std::shared_ptr<ClientUpdateService> m_service;
    std::optional<ClientUpdateCheck> m_check;
    std::shared_ptr<StagedClientUpdate> m_staged;
    std::optional<ClientUpdateCancellation> m_cancellation;
    std::optional<ClientUpdateProgress> m_progress;
    std::optional<QString> m_message;
    bool m_installStarted = false;
    bool m_disposed = false;
    Completion<bool> m_closed;

    QPushButton *m_closeIcon = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_versionValue = nullptr;
    QWidget *m_statusPanel = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusDetail = nullptr;
    design::ProgressIndicator *m_spinner = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QWidget *m_releaseBox = nullptr;
    QLabel *m_releaseTitle = nullptr;
    QLabel *m_requiredBadge = nullptr;
    QLabel *m_releaseFile = nullptr;
    QLabel *m_notesHeading = nullptr;
    QLabel *m_notes = nullptr;
    QPushButton *m_dismiss = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_cancelCheck = nullptr;
    QPushButton *m_checkAgain = nullptr;
    QPushButton *m_download = nullptr;
    QPushButton *m_cancelDownload = nullptr;
    QPushButton *m_install = nullptr;
};

QCoro::Task<> showClientUpdateDialog(QWidget *parent, ClientUpdateDialogInputs inputs);

} // namespace orvo
