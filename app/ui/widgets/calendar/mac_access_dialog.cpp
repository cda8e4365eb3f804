/*
 * Builds a dialog that explains how to grant calendar access, and lets a coroutine wait until it
 * is gone. Its buttons end in done(), which completes the wait; the destructor completes it too,
 * for a dialog destroyed without being closed. The wait tells only that the dialog ended, not
 * which button ended it.
 */
#include "ui/widgets/calendar/mac_access_dialog.h"

#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

QLabel *accessLabel(const QString &text, design::TextRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // With word wrap on, the fixed width settles where lines break and so how tall the label has
    // to be.
    label->setFixedWidth(dialogs::metrics::confirmationWidth);
    design::applyTextStyle(label, role);
    return label;
}

} // namespace

MacAccessDialog::MacAccessDialog(QWidget *parent, std::function<void()> openSettings)
    : QDialog(parent)
{
    namespace m = dialogs::metrics;
    const QString title = QStringLiteral("Allow Orvo to use Calendar");
    setObjectName(QStringLiteral("mac-access-dialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m::padding, m::padding, m::padding, m::padding);
    layout->setSpacing(m::gap);
    layout->addWidget(accessLabel(title, design::TextRole::dialogTitle, this));
    layout->addWidget(accessLabel(QStringLiteral("Open System Settings → Privacy & Security → "
                                                 "Calendars, set Orvo to Full Access, then try "
                                                 "again."),
                                  design::TextRole::dialogText, this));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("mac-access-close"));
    close->setAccessibleName(close->text());
    design::setVariant(close, design::Variant::textButton);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    auto *open = new QPushButton(QStringLiteral("Open System Settings"), this);
    open->setObjectName(QStringLiteral("mac-access-open-settings"));
    open->setAccessibleName(open->text());
    design::setVariant(open, design::Variant::filledButton);
    // An empty function means there is nothing to open, which decides both the button's state and
    // which button Enter presses.
    if (openSettings) {
        open->setDefault(true);
        connect(open, &QPushButton::clicked, this, [this, openSettings] {
            // Runs while the dialog is still open; accept() then closes it through done().
            openSettings();
            accept();
        });
    } else {
        // This desktop keeps no per-program calendar permission, so there is no settings pane to
        // open: the button stays, greyed, and says why.
        const QString why = noCalendarSettingsReason();
        open->setEnabled(false);
        open->setToolTip(why);
        open->setAccessibleDescription(why);
        // Enter should press a button that works, so the default moves to Close.
        close->setDefault(true);
    }
    buttons->addWidget(open);
    layout->addLayout(buttons);
}

// Reached without done() when, for example, the parent window is deleted; a waiting caller would
// otherwise stay suspended. After a normal close this is the second completion.
MacAccessDialog::~MacAccessDialog()
{
    m_closed.complete(true);
}

// Accepting, rejecting, Escape and the window's close button all pass through here, so one
// override catches them. The dialog is hidden before waiters hear of it.
void MacAccessDialog::done(int result)
{
    QDialog::done(result);
    m_closed.complete(true);
}

QString MacAccessDialog::noCalendarSettingsReason()
{
    return QStringLiteral("This computer has no privacy settings for calendars: Orvo reads them "
                          "from the desktop's calendar service, which is not running.");
}

QCoro::Task<> showMacAccessDialog(QWidget *view)
{
    // Without a view the dialog has no parent window.
    auto *dialog = new MacAccessDialog(view ? view->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    QCoro::Task<bool> closing = dialog->closed();
    // The dialog deletes itself on close, so it must not be touched after this point.
    co_await std::move(closing);
}

} // namespace orvo
