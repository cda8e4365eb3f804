#pragma once

#include "models/control_plane_settings.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvo {

class AppStore;
class SessionRequestRegistry;

// What the sign-in gate hands to the home workspace of one signed-in session. It lives below both
// so that neither includes the other: the root view gives the gate the builder of the home.
struct OrvoHomeInputs {
    QString key; // "account-", the server identity, "-", the user id
    std::shared_ptr<AppStore> store;
    QString accessToken;
    QString username;
    ControlPlaneSettings settings;
    std::shared_ptr<SessionRequestRegistry> sessionRegistry;
    std::optional<QString> sessionNotice;
    std::function<void()> onSignOut;
    std::function<void()> onSessionExpired;
    std::function<QCoro::Task<>(ControlPlaneSettings)> onChangeSettings;
};

// A home made by an OrvoHomeBuilder that takes later hand-overs: while its key stays the same,
// the gate hands it the session values of every rebuild, a renewal's among them.
class OrvoHomeReceiver {
public:
    virtual ~OrvoHomeReceiver() = default;
    virtual void setInputs(OrvoHomeInputs inputs) = 0;
};

// Makes the home of one session as a child of `parent`.
using OrvoHomeBuilder = std::function<QWidget *(const OrvoHomeInputs &inputs, QWidget *parent)>;

} // namespace orvo
