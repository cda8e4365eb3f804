#pragma once

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvo {

namespace design {
class ProgressIndicator;
}

struct AccountRecoveryPageInputs {
    QString serverBaseUrl;
    QString username;
    std::function<bool()> isCurrent;
    std::function<QCoro::Task<>(QString username, QString code, QString newPassword)> recover;
    // An object whose changed() signal tells that isCurrent may have turned (the gate).
    QPointer<QObject> changes;
};

// Resets a forgotten password with a recovery code; pushed over the sign-in page by the gate. It
// calls `recover` only while `isCurrent` holds, with the account name and code trimmed and the
// password as typed. Only its button submits; no key press does. After a reset it offers only
// "Back to sign in", which closes it with the answer true.
class AccountRecoveryPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountRecoveryPage(AccountRecoveryPageInputs inputs, QWidget *parent = nullptr);
    ~AccountRecoveryPage() override;

    static const QString kInvalid;

public slots:
    // Shows the form, the success state or the "session changed" sentence, as things stand.
    void refresh();

private:
    QCoro::Task<> submit();
    void close(bool answer);
    bool current() const;

    AccountRecoveryPageInputs m_inputs;
    bool m_busy = false;
    bool m_done = false;
    QWidget *m_form = nullptr;
    QWidget *m_success = nullptr;
    QLabel *m_changed = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_code = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_confirm = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_reset = nullptr;
    design::ProgressIndicator *m_spinner = nullptr;
};

} // namespace orvo
