#pragma once

#include "core/completion.h"
#include "ui/home/account/account_dialog_requests.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QSize>
#include <QString>

namespace orvo {

// Stands where the business setup dialog will be: a modal dialog carrying the dialog's key and
// title that closes with "Close".
class AccountDialogPlaceholder : public QDialog {
    Q_OBJECT
public:
    AccountDialogPlaceholder(const QString &key, const QString &title, QWidget *parent = nullptr);
    ~AccountDialogPlaceholder() override;

    QCoro::Task<bool> closed() const { return m_closed.wait(); }

protected:
    void done(int result) override;

private:
    Completion<bool> m_closed;
};

// The business setup dialog's size over a window of `window`'s size: 850 wide, 85 % as high.
QSize businessSetupDialogSize(const QSize &window);


} // namespace orvo
