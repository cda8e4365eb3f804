#pragma once

#include "services/control_plane/account_usage/account_usage.h"
#include "ui/account_pages/page_frame.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

struct AccountUsagePageInputs {
    std::shared_ptr<AccountUsageClient> client;
    // The account guard.
    std::function<bool()> isCurrent;
};

// The settings area's Usage section: the bot model calls of this UTC month and the two monthly
// limits (a token limit that stops new calls, an advisory cost warning).
class AccountUsagePage : public account_pages::KeptPage {
    Q_OBJECT
public:
    explicit AccountUsagePage(AccountUsagePageInputs inputs, QWidget *parent = nullptr);

    // 1234567 -> "1,234,567".
    static QString number(std::int64_t value);
    // The UTC date of a moment, "2025-03-01".
    static QString date(const Instant &moment);
    // "$" with four decimals and " USD".
    static QString cost(double amount);
    // The cost warning as its input shows it: shortest decimals, a whole amount with ".0".
    static QString amountText(double amount);
    // The field's message, or none when the text is acceptable (blank included).
    static std::optional<QString> tokenLimitProblem(const QString &text);
    static std::optional<QString> costWarningProblem(const QString &text);

    static const QString kTokenLimitRule;
    static const QString kCostWarningRule;

protected:
    void build(account_pages::PageParts &parts) override;
    void showEvent(QShowEvent *event) override;

private:
    bool current() const override;
    QCoro::Task<> load();
    QCoro::Task<> save();
    void take(const AccountUsage &usage, bool refill);

    AccountUsagePageInputs m_inputs;
    std::optional<AccountUsage> m_usage;
    QString m_tokenText;
    QString m_costText;
    std::optional<QString> m_tokenProblem;
    std::optional<QString> m_costProblem;
    bool m_countedOpen = false;
};

} // namespace orvo
