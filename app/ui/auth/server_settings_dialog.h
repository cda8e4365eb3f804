#pragma once

#include "core/completion.h"
#include "models/control_plane_settings.h"

#include <QCoro/QCoroTask>

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvo {

// Picks one file for the certificate import; none when the user chose nothing. Fails when the
// panel cannot be shown.
using CertificateFileChooser = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent)>;

// The system's file-open panel for "PEM certificate" files (pem, crt, cer).
CertificateFileChooser systemCertificateFileChooser();

// True when `text` holds both the begin and the end line of a PEM CERTIFICATE block.
bool isPemCertificateText(const QString &text);

// The server settings dialog: where the user chooses the control-plane server and, for a private
// server, the one extra trusted authority. It validates what was typed and returns the new
// settings; it stores nothing itself.
class ControlPlaneSettingsDialog : public QDialog {
    Q_OBJECT
public:
    ControlPlaneSettingsDialog(const ControlPlaneSettings &current, CertificateFileChooser chooser,
                               QWidget *parent = nullptr);
    ~ControlPlaneSettingsDialog() override;

    // Completes with the saved settings, or none when the dialog was cancelled or destroyed.
    QCoro::Task<std::optional<ControlPlaneSettings>> result() const { return m_result.wait(); }

    std::optional<QString> error() const { return m_error; }
    std::optional<QString> notice() const { return m_notice; }

public slots:
    void reject() override;

private:
    void importCertificate();
    QCoro::Task<> runImport();
    void save();
    void showError(const QString &error);
    void showNotice(const QString &notice);
    void setSaving(bool saving);
    void refreshMessages();

    CertificateFileChooser m_chooser;
    Completion<std::optional<ControlPlaneSettings>> m_result;
    bool m_saving = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;

    QLineEdit *m_baseUrl = nullptr;
    QPlainTextEdit *m_caPem = nullptr;
    QPushButton *m_import = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

// Opens the dialog over `parent` (it does not close on a click outside it) and completes with the
// new settings or none when cancelled.
QCoro::Task<std::optional<ControlPlaneSettings>>
showControlPlaneSettings(QWidget *parent, ControlPlaneSettings current,
                         CertificateFileChooser chooser = {});

} // namespace orvo
