#pragma once

#include "core/json_fwd.h"
#include "ui/account_pages/page_frame.h"

#include <QCoro/QCoroTask>

#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class DiagnosticStore;

struct DiagnosticsPageInputs {
    // The account guard.
    std::function<bool()> isCurrent;
    // An authorised call of the account's diagnostics path (method, path, optional body).
    std::function<QCoro::Task<Json>(QString method, QString path, std::optional<Json> body)>
        request;
    // The process-wide diagnostics store; AppDiagnostics::shared() when null.
    std::function<QCoro::Task<std::shared_ptr<DiagnosticStore>>()> openStore;
};

// The settings area's Diagnostics section: the recording switch, the recorded reports (send one,
// copy one), deleting the reports this account sent, and clearing the local ones.
class DiagnosticsPage : public account_pages::KeptPage {
    Q_OBJECT
public:
    explicit DiagnosticsPage(DiagnosticsPageInputs inputs, QWidget *parent = nullptr);
    ~DiagnosticsPage() override;

    static const QString kUnavailable;

protected:
    void build(account_pages::PageParts &parts) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> openStore();
    bool current() const override;
    QCoro::Task<> setRecording(bool on);
    QCoro::Task<> clearLocal();
    QCoro::Task<> send(Json report);
    QCoro::Task<> deleteSubmitted();
    QWidget *reportCard(const Json &report, const QString &subtitle, QWidget *parent);

    DiagnosticsPageInputs m_inputs;
    std::shared_ptr<DiagnosticStore> m_store;
    QSet<QString> m_sent;
    QSet<QString> m_expanded;
    account_pages::TrackedDialogs m_dialogs;
};

} // namespace orvo
