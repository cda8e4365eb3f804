/*
 * Shows a small modal dialog that carries a bot's name and one "Close" button, and lets a
 * coroutine wait until it is gone. The name is worked out once in the constructor, and the inputs
 * are not kept. Ways of closing meet in done(), which completes m_closed; the destructor completes
 * it too, for a dialog deleted while open.
 */
#include "ui/home/dialogs/desktop_viewer_placeholder.h"

#include "ui/chat/floating_chat_binding.h"
#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

namespace viewerMetrics = dialogs::metrics;

// Both the floating chat and its bot may be null, so each is tested before the name is read.
// Without them the id stands in: the id "b1" gives the window title "b1’s computer".
QString viewerBotName(const DesktopViewerInputs &inputs)
{
    if (inputs.floatingChat && inputs.floatingChat->bot)
        return inputs.floatingChat->bot->name;
    return inputs.botId;
}

} // namespace

DesktopViewerPlaceholder::DesktopViewerPlaceholder(const DesktopViewerInputs &inputs,
                                                   QWidget *parent)
    : QDialog(parent)
{
    const QString name = viewerBotName(inputs);
    setModal(true);
    setObjectName(QStringLiteral("desktop-viewer"));
    setWindowTitle(name + QStringLiteral("’s computer"));
    setAccessibleName(name + QStringLiteral("’s computer"));
    design::setVariant(this, design::Variant::dialog);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(viewerMetrics::padding, viewerMetrics::padding,
                               viewerMetrics::padding, viewerMetrics::padding);
    layout->setSpacing(viewerMetrics::gap);
    auto *title = new QLabel(name, this);
    title->setObjectName(QStringLiteral("desktop-viewer-title"));
    title->setWordWrap(true);
    title->setFixedWidth(viewerMetrics::confirmationWidth);
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    layout->addWidget(title);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("desktop-viewer-close"));
    close->setAccessibleName(QStringLiteral("Close"));
    design::setVariant(close, design::Variant::filledButton);
    connect(close, &QPushButton::clicked, this, &DesktopViewerPlaceholder::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Return presses this button, and the focus set next lets the space key do so as well.
    close->setDefault(true);
    close->setFocus();
}

DesktopViewerPlaceholder::~DesktopViewerPlaceholder()
{
    m_closed.complete(true);
}

// QDialog sends both accept() and reject() through done(), so this one override covers the button,
// Escape and the window's own close control. The base call comes first, so the dialog is already
// hidden when the waiter is told.
void DesktopViewerPlaceholder::done(int result)
{
    QDialog::done(result);
    m_closed.complete(true);
}

QCoro::Task<> showDesktopViewerPlaceholder(QWidget *parent, DesktopViewerInputs inputs)
{
    QPointer<DesktopViewerPlaceholder> dialog = new DesktopViewerPlaceholder(inputs, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // The bool says nothing beyond "closed", so it is dropped and the function returns no value.
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

} // namespace orvo
