#pragma once

#include <QCoro/QCoroTask>

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvo {

struct AccountRecoveryPageInputs {
    QString serverBaseUrl;
    QString username;
    std::function<bool()> isCurrent;
    std::function<QCoro::Task<>(QString username, QString code, QString newPassword)> recover;
};

// Resets a forgotten password with a recovery code; pushed over the sign-in page by the gate. It
// calls `recover` only while `isCurrent` holds, with the account name and code trimmed.
class AccountRecoveryPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountRecoveryPage(AccountRecoveryPageInputs inputs, QWidget *parent = nullptr);

private:
    QCoro::Task<> submit();
    void close();

    AccountRecoveryPageInputs m_inputs;
    bool m_busy = false;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_code = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_reset = nullptr;
};

} // namespace orvo
