#pragma once

#include "models/control_plane_settings.h"
#include "services/auth/auth_api.h"
#include "ui/session_handover.h"

#include <QCoro/QCoroTask>

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace orvo {

class AppStore;
class Clock;
class LocalConnectionSettingsRepository;
class SecureAuthSessionRepository;
class SessionRequestRegistry;
class SignInPage;
class OrvoAuthGateState;

// The options of the gate's sign-in clients: `clock` reads "now" for the expiry check of a sign-in.
HttpOrvoAuthApi::Options authApiOptions(const Clock &clock);

// What the gate works with; standard() gives the real ones around the given home builder.
struct OrvoAuthGateServices {
    std::shared_ptr<SecureAuthSessionRepository> sessions;
    std::shared_ptr<LocalConnectionSettingsRepository> connectionSettings;
    std::function<std::shared_ptr<HttpOrvoAuthApi>()> authApiFactory;
    std::function<QCoro::Task<std::shared_ptr<AppStore>>(ControlPlaneSettings settings,
                                                         QString userId)>
        accountStoreFactory;
    Clock *clock = nullptr;
    OrvoHomeBuilder buildHome;

    static OrvoAuthGateServices standard(OrvoHomeBuilder buildHome);
};

// The only page of the root view. It owns the signed-in session of one account: it restores the
// saved session at start, signs in, renews the session (at once, then every six hours, retrying
// failures after fifteen minutes), ends it at expiry, on a 401 or 403, on request and when the
// server settings change, and owns the account's store and request registry while it lasts.
// Without a session it shows a loading page or the sign-in page; with one, the home.
class OrvoAuthGate : public QWidget {
    Q_OBJECT
public:
    // With the standard services; `buildHome` makes the home of each signed-in session.
    explicit OrvoAuthGate(OrvoHomeBuilder buildHome, QWidget *parent = nullptr);
    explicit OrvoAuthGate(OrvoAuthGateServices services, QWidget *parent = nullptr);
    ~OrvoAuthGate() override;

    enum class View { loading, signIn, home };
    View view() const { return m_view; }
    // Built when the gate first shows it, so a start that reads a saved session first maps its
    // window with only the loading page.
    SignInPage *signInPage();
    QWidget *home() const { return m_home; }

signals:
    // After every rebuild of the view.
    void viewChanged();

private:
    void rebuild();

    std::unique_ptr<OrvoAuthGateState> m_state;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loading = nullptr;
    SignInPage *m_signIn = nullptr;
    QWidget *m_home = nullptr;
    QString m_homeKey;
    View m_view = View::loading;
};

} // namespace orvo
