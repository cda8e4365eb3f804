#include "ui/home/updates/client_update_dialog.h"

#include "core/ignored_failure.h"
#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"
#include "ui/home/home_tasks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

namespace updateMetrics = dialogs::metrics;

QString updateFailureSentence(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UserFacingError &error) {
        return error.message();
    } catch (...) {
        // A failure without a sentence of its own gets the dialog's general one.
        return QStringLiteral("Orvo could not check for updates. Try again later.");
    }
}

} // namespace

ClientUpdateDialog::ClientUpdateDialog(ClientUpdateDialogInputs inputs, QWidget *parent)
    : QDialog(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("client-update-dialog"));
    setWindowTitle(QStringLiteral("Orvo updates"));
    setAccessibleName(QStringLiteral("Orvo updates"));
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(updateMetrics::padding, updateMetrics::padding,
                               updateMetrics::padding, updateMetrics::padding);
    layout->setSpacing(updateMetrics::gap);
    auto *title = new QLabel(QStringLiteral("Orvo updates"), this);
    title->setTextFormat(Qt::PlainText);
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    layout->addWidget(title);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("client-update-status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFixedWidth(updateMetrics::confirmationWidth);
    design::applyTextStyle(m_status, design::TextRole::dialogText);
    layout->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("client-update-close"));
    close->setAccessibleName(QStringLiteral("Close"));
    design::setVariant(close, design::Variant::textButton);
    connect(close, &QPushButton::clicked, this, &ClientUpdateDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    *m_inputs.close = [self = QPointer<ClientUpdateDialog>(this)] {
        if (self)
            self->reject();
    };
}

ClientUpdateDialog::~ClientUpdateDialog()
{
    m_closed.complete(true);
}

void ClientUpdateDialog::done(int result)
{
    m_closed.complete(true);
    QDialog::done(result);
}

QCoro::Task<> ClientUpdateDialog::check()
{
    if (m_inputs.blockingSentence) {
        m_status->setText(*m_inputs.blockingSentence);
        co_return;
    }
    m_status->setText(QStringLiteral("Checking for updates…"));
    const QPointer<ClientUpdateDialog> self(this);
    const SessionGuard guard = m_inputs.guard;
    const auto onAvailability = m_inputs.onAvailability;
    try {
        const std::shared_ptr<ClientUpdateService> service =
            m_inputs.createService(m_inputs.packageInfo());
        QCoro::Task<bool> asking = service->hasAvailableUpdate(ClientUpdateCancellation());
        const bool available = co_await std::move(asking);
        if (!self || (guard && !guard()))
            co_return;
        if (onAvailability)
            onAvailability(available);
        m_status->setText(available ? QStringLiteral("A newer version of Orvo is available.")
                                    : QStringLiteral("Orvo is up to date."));
    } catch (...) {
        if (self)
            self->m_status->setText(updateFailureSentence(std::current_exception()));
    }
}

QCoro::Task<> showClientUpdateDialog(QWidget *parent, ClientUpdateDialogInputs inputs)
{
    QPointer<ClientUpdateDialog> dialog = new ClientUpdateDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    home_tasks::detach(dialog->check(), "checking for updates in the dialog");
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

} // namespace orvo
