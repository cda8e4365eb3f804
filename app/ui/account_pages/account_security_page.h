#pragma once

#include "services/control_plane/account_security/account_security.h"
#include "ui/account_pages/page_frame.h"
#include "ui/account_pages/page_rows.h"

#include <QCoro/QCoroTask>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AppStore;

struct AccountSecurityPageInputs {
    std::shared_ptr<AccountSecurityClient> client;
    // The account guard.
    std::function<bool()> isCurrent;
    // Listened to, to notice that the account changed.
    std::shared_ptr<AppStore> store;
    // The home's sign-out, run when a change ended this device's own session.
    std::function<QCoro::Task<>()> onSignedOut;
};

// The settings area's Security section: the password, the recovery codes and the signed-in
// sessions. It loads whenever it comes into view. Recovery codes live only in the dialog that
// shows them (and on the clipboard when the user copies them).
class AccountSecurityPage : public account_pages::KeptPage {
    Q_OBJECT
public:
    explicit AccountSecurityPage(AccountSecurityPageInputs inputs, QWidget *parent = nullptr);
    ~AccountSecurityPage() override;

    static QString sessionDate(const Instant &moment);

protected:
    void build(account_pages::PageParts &parts) override;
    void showEvent(QShowEvent *event) override;

private:
    bool current() const override;
    void changeEnded() override { changed(); }
    void changed();
    QCoro::Task<> load();
    QCoro::Task<> revoke(std::optional<AccountSessionInfo> session);
    QCoro::Task<> finishRevocation(SessionRevocation revocation);
    QCoro::Task<> password(bool codes);
    QCoro::Task<> showCodes(QStringList codes);
    QCoro::Task<bool> confirm(QString title);
    QList<account_pages::PageRowFace> sessionFaces() const;
    void signOut(const QString &id);

    AccountSecurityPageInputs m_inputs;
    std::optional<SecurityOverview> m_overview;
    bool m_loading = false;
    account_pages::TrackedDialogs m_dialogs;
};

} // namespace orvo
