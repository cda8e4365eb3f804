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

namespace orvo {

class ClientUpdateInstaller;

// What the update dialog is built with. `close`, once the dialog is shown, closes it.
struct ClientUpdateDialogInputs {
    std::function<PackageInfo()> packageInfo;
    std::function<std::shared_ptr<ClientUpdateService>(PackageInfo info)> createService;
    ClientUpdateInstaller *installer = nullptr;
    SessionGuard guard;
    std::optional<QString> blockingSentence;
    // Called with each check's answer.
    std::function<void(bool available)> onAvailability;
    std::shared_ptr<std::function<void()>> close = std::make_shared<std::function<void()>>();
};

// The client update dialog: says why it cannot check, or asks the feed whether a newer release
// exists and says so. A click outside does not dismiss it; "Close" and Escape do.
class ClientUpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit ClientUpdateDialog(ClientUpdateDialogInputs inputs, QWidget *parent = nullptr);
    ~ClientUpdateDialog() override;

    QCoro::Task<bool> closed() const { return m_closed.wait(); }
    // Runs the check (unless a sentence blocks it) and shows its answer.
    QCoro::Task<> check();

protected:
    void done(int result) override;

private:
    ClientUpdateDialogInputs m_inputs;
    QLabel *m_status = nullptr;
    Completion<bool> m_closed;
};

QCoro::Task<> showClientUpdateDialog(QWidget *parent, ClientUpdateDialogInputs inputs);

} // namespace orvo
