/*
 * Builds a modal dialog with a wrapped heading and one Close button, and lets callers await its
 * end through closed(). Both done() and the destructor complete that wait, so it also ends when
 * the dialog is destroyed without being closed.
 */
#include "ui/home/dialogs/account_dialog_placeholder.h"

#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace orvo {
namespace {

namespace placeholderMetrics = dialogs::metrics;

constexpr int kBusinessSetupWidth = 850;
constexpr double kBusinessSetupHeightShare = 0.85;

} // namespace

AccountDialogPlaceholder::AccountDialogPlaceholder(const QString &key, const QString &title,
                                                   QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    // The key also prefixes the names of the heading and the button: key "setup" gives
    // "setup-title" and "setup-close".
    setObjectName(key);
    setWindowTitle(title);
    setAccessibleName(title);
    design::setVariant(this, design::Variant::dialog);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(placeholderMetrics::padding, placeholderMetrics::padding,
                               placeholderMetrics::padding, placeholderMetrics::padding);
    layout->setSpacing(placeholderMetrics::gap);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(key + QStringLiteral("-title"));
    heading->setWordWrap(true);
    heading->setMinimumWidth(placeholderMetrics::confirmationWidth);
    design::applyTextStyle(heading, design::TextRole::dialogTitle);
    layout->addWidget(heading);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(key + QStringLiteral("-close"));
    close->setAccessibleName(QStringLiteral("Close"));
    design::setVariant(close, design::Variant::filledButton);
    connect(close, &QPushButton::clicked, this, &AccountDialogPlaceholder::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    close->setDefault(true);
    close->setFocus();
}

AccountDialogPlaceholder::~AccountDialogPlaceholder()
{
    m_closed.complete(true);
}

// QDialog's accept() and reject() both come through here, so the Close button and Escape complete
// the wait alike, with true. The base call goes first, so the dialog is already hidden when a
// waiter resumes.
void AccountDialogPlaceholder::done(int result)
{
    QDialog::done(result);
    m_closed.complete(true);
}

QSize businessSetupDialogSize(const QSize &window)
{
    // The width ignores the window's; a window 1000 high gives 850 × 850.
    return {kBusinessSetupWidth, qRound(window.height() * kBusinessSetupHeightShare)};
}

} // namespace orvo
