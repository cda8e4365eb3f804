#pragma once

#include "ui/account_pages/page_frame.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ChatRecoveryStore;

struct LocalDataPageInputs {
    // The account's recovery store; null when it could not be opened.
    std::shared_ptr<ChatRecoveryStore> recoveryStore;
    // The account guard.
    std::function<bool()> isCurrent;
    // The home's action that empties the recovery store for good and signs out.
    std::function<QCoro::Task<>()> clearDraftsAndSignOut;
};

// The settings area's Local data section: what this device keeps for the account (drafts and
// unconfirmed sends) and the one action that clears it and signs out. The counts are read again
// whenever the page is drawn.
class LocalDataPage : public account_pages::KeptPage {
    Q_OBJECT
public:
    explicit LocalDataPage(LocalDataPageInputs inputs, QWidget *parent = nullptr);

protected:
    void build(account_pages::PageParts &parts) override;
    void showEvent(QShowEvent *event) override;

private:
    bool current() const override;
    QCoro::Task<> clear();

    LocalDataPageInputs m_inputs;
    bool m_clearing = false;
    account_pages::TrackedDialogs m_dialogs;
};

} // namespace orvo
