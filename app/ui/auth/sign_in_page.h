#pragma once

#include "models/control_plane_settings.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace orvo {

class TextController;
namespace design {
class ProgressIndicator;
}

struct SignInPageInputs {
    TextController *usernameController = nullptr;
    TextController *passwordController = nullptr;
    ControlPlaneSettings settings;
    bool signingIn = false;
    std::optional<QString> message;
    std::function<void()> onSignIn;
    std::function<void()> onServerSettings;
    std::function<void()> onForgotPassword;
};

// The page the sign-in gate shows while no session is active. It keeps no state: the gate owns
// the fields' text, the flag and the message and hands them over with setInputs. From 900 wide a
// brand panel stands beside the form; narrower, the form starts with the product mark.
class SignInPage : public QWidget {
    Q_OBJECT
public:
    explicit SignInPage(QWidget *parent = nullptr);

    void setInputs(SignInPageInputs inputs);
    const SignInPageInputs &inputs() const { return m_inputs; }

    bool isWideLayout() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildForm(QWidget *column);
    void bindControllers();
    void updateLayoutForWidth(int width);
    void submit();

    SignInPageInputs m_inputs;
    bool m_wide = false;
    QPointer<TextController> m_boundUsername;
    QPointer<TextController> m_boundPassword;

    QWidget *m_brandPanel = nullptr;
    QWidget *m_narrowHeader = nullptr;
    QScrollArea *m_formScroll = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_signIn = nullptr;
    design::ProgressIndicator *m_signInProgress = nullptr;
    QPushButton *m_forgotPassword = nullptr;
    QPushButton *m_serverButton = nullptr;
    QLabel *m_baseUrl = nullptr;
};

} // namespace orvo
