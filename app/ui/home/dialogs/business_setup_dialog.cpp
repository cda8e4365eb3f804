/*
 * Shows the business setup page in a modal dialog and completes once that dialog has finished. The
 * page's closeRequested rejects the dialog, which emits finished and resumes the waiting
 * coroutine.
 */
#include "ui/home/dialogs/business_setup_dialog.h"

#include "ui/account_pages/business_setup_page.h"
#include "ui/design/controls.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr int kBusinessSetupWidth = 850;
constexpr double kBusinessSetupHeightShare = 0.85;

} // namespace

QSize businessSetupDialogSize(const QSize &window)
{
    return {kBusinessSetupWidth, qRound(window.height() * kBusinessSetupHeightShare)};
}

QCoro::Task<> showBusinessSetupDialog(QWidget *parent, BusinessSetupRequest request)
{
    // Tracked, because a parent window that goes away deletes its child dialog while this
    // coroutine is suspended.
    QPointer<QDialog> dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QString::fromUtf8("business-setup-") + request.botId);
    dialog->setWindowTitle(request.botName + QString::fromUtf8(" · Business setup"));
    dialog->setAccessibleName(dialog->windowTitle());
    dialog->setModal(true);
    design::setVariant(dialog, design::Variant::dialog);
    // Without a parent a window of 1280 × 800 is assumed, which gives a dialog of 850 × 680.
    const QSize window = parent ? parent->window()->size() : QSize(1280, 800);
    dialog->resize(businessSetupDialogSize(window));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    BusinessSetupPageInputs inputs;
    inputs.botId = request.botId;
    inputs.botName = request.botName;
    inputs.client = std::make_shared<BusinessSetupClient>(request.request);
    inputs.isCurrent = request.isCurrent;
    inputs.store = request.store;
    auto *page = new BusinessSetupPage(std::move(inputs), dialog);
    layout->addWidget(page);
    QObject::connect(page, &BusinessSetupPage::closeRequested, dialog, &QDialog::reject);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // The coroutine can resume inside the dialog's own finished signal, so deletion is left to the
    // event loop.
    if (dialog)
        dialog->deleteLater();
}

} // namespace orvo
