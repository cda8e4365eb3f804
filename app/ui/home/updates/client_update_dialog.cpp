/*
 * Drives the modal dialog that checks for, downloads and installs a client update. One phase
 * decides what is visible: each operation is a coroutine that ends in setPhase(), which stores the
 * phase and message and redraws everything. initialize() must run first, since it creates the
 * service that checkForUpdates() and download() need; a check that names an update enables the
 * download, and the staged download enables the install. The coroutines outlive clicks and
 * possibly the dialog, so they hold a QPointer and test it after suspending. dispose() stops the
 * work in progress when the dialog closes.
 */
#include "ui/home/updates/client_update_dialog.h"

#include "core/ignored_failure.h"
#include "core/text.h"
#include "services/updates/client_update_installer.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/home/updates/update_dialog_metrics.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

namespace m = updates::metrics;
using Phase = ClientUpdateDialog::Phase;

// Used when the session ends before or during a check; the variant below is for a download or
// install that was already under way.
const QString kSessionChangedCheck =
    QStringLiteral("Your Orvo session changed. Sign in again to check.");
const QString kSessionChangedContinue =
    QStringLiteral("Your Orvo session changed. Sign in again to continue.");
const QString kUnreadableVersion = QStringLiteral("The installed app version could not be read.");

// Turns a stored exception into the sentence shown in the status panel by rethrowing it and
// matching its type. A ClientUpdateException already carries a sentence for the user and passes
// unchanged; anything unknown gets a general sentence, so internal details stay out of the dialog.
// The pointer must not be null, because rethrowing a null exception_ptr is undefined.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ClientUpdateException &error) {
        return error.message();
    } catch (const FormatError &) {
        return QStringLiteral("The update information is invalid.");
    } catch (...) {
        return QStringLiteral("Could not complete the update check. Try again later.");
    }
}

// Tells a cancelled check from a failed one by the error code, not by the sentence, so the wording
// of messages can change freely. Any other exception type counts as a real failure. The same
// non-null rule applies as for failureText().
bool isCancelledFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ClientUpdateException &error) {
        return error.code() == u"cancelled";
    } catch (...) {
        return false;
    }
}

// Picks the status icon's color through toneColor() and the panel's "tone" property in
// renderStatus(); a new value has to be added in both places.
enum class Tone { neutral, attention, success };

// What one phase shows in the status panel. The icon is a borrowed pointer to a string literal, so
// nothing frees it and it must not point at temporary text.
struct StatusText {
    QString title;
    QString detail;
    Tone tone;
    const char16_t *icon;
};

QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::neutral: return design::color(design::Role::muted);
    case Tone::attention: return design::color(design::Role::accent);
    case Tone::success: return design::color(design::Role::success);
    }
    // Reached only by a value outside the enum. The switch has no default, which lets the compiler
    // warn when a new tone is not handled.
    return design::color(design::Role::muted);
}

// Changes a copy of the widget's own palette, so its other color roles stay as they were.
void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *plainLabel(const QString &text, QWidget *parent, design::TextRole role, const char *key)
{
    auto *label = new QLabel(text, parent);
    // QLabel would otherwise guess the format and render text that looks like markup. Release
    // notes, versions and file names come from the update data, so they are shown literally.
    label->setTextFormat(Qt::PlainText);
    if (key)
        label->setObjectName(QString::fromLatin1(key));
    design::applyTextStyle(label, role);
    return label;
}

QPushButton *button(const QString &text, QWidget *parent, design::Variant variant, const char *key,
                    const char16_t *icon = nullptr)
{
    auto *made = new QPushButton(text, parent);
    made->setObjectName(QString::fromLatin1(key));
    made->setAccessibleName(text);
    design::setVariant(made, variant);
    // Return presses the phase's filled button wherever the focus is.
    made->setAutoDefault(variant == design::Variant::filledButton);
    // The icon is tinted for the background it sits on: onAccent on a filled button, accent on the
    // others.
    if (icon)
        made->setIcon(design::icon(icon,
                                   variant == design::Variant::filledButton
                                       ? design::color(design::Role::onAccent)
                                       : design::color(design::Role::accent),
                                   design::metrics::iconSize));
    return made;
}

// Elides against the width of two lines put end to end, less one average character because word
// wrapping rarely fills the first line exactly. With a label 400 pixels wide and an average
// character of 7, the text may take 2 × 400 − 7 = 793 pixels. A label without a usable width falls
// back to an estimate from the dialog's width, and the result never drops below 1.
QString fileLine(const QLabel *label, const QString &text)
{
    // Two lines at most: elide what would spill into a third.
    const QFontMetrics metrics(label->font());
    const int width = std::max(1, label->width() > 1 ? label->width() : m::dialogWidth - 80);
    return metrics.elidedText(text, Qt::ElideRight, width * 2 - metrics.averageCharWidth());
}

} // namespace

// Formats with steps of 1024: 1000 gives "1000 B", 1536 gives "1.5 KB", 5242880 gives "5.0 MB" and
// 1610612736 gives "1.50 GB". The GB test stands before the final return, so MB is what remains
// between the two limits.
QString formatUpdateBytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes >= 1073741824)
        return QString::number(double(bytes) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// Builds every widget for every phase once; afterwards render() only changes texts and visibility.
// The inputs must carry a non-null close slot, because it is filled in below without a test.
ClientUpdateDialog::ClientUpdateDialog(ClientUpdateDialogInputs inputs, QWidget *parent)
    : QDialog(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("client-update-dialog"));
    setWindowTitle(QStringLiteral("Client updates"));
    setAccessibleName(QStringLiteral("Client updates"));
    setModal(true);
    setFixedWidth(m::dialogWidth);
    design::setVariant(this, design::Variant::dialog);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(m::padding, m::padding, m::padding, m::padding);
    outer->setSpacing(m::gap);

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(plainLabel(QStringLiteral("Client updates"), this,
                                   design::TextRole::dialogTitle, "client-update-title"),
                        1);
    m_closeIcon = new QPushButton(this);
    m_closeIcon->setObjectName(QStringLiteral("client-update-close"));
    m_closeIcon->setAccessibleName(QStringLiteral("Close"));
    m_closeIcon->setIcon(
        design::icon(u"close", design::color(design::Role::muted), design::metrics::iconSize));
    design::setVariant(m_closeIcon, design::Variant::iconButton);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Return could press the
    // close icon instead of the phase's filled button.
    m_closeIcon->setAutoDefault(false);
    connect(m_closeIcon, &QPushButton::clicked, this, &ClientUpdateDialog::reject);
    titleRow->addWidget(m_closeIcon);
    outer->addLayout(titleRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("client-update-content"));
    // Lets the content take the scroll area's width, which the wrapped labels need, as horizontal
    // scrolling is off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMaximumHeight(m::maxContentHeight);
    auto *content = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(m::gap);

    // The installed version.
    auto *versionRow = new QHBoxLayout;
    versionRow->addWidget(plainLabel(QStringLiteral("Installed version"), content,
                                     design::TextRole::bodyMedium, nullptr));
    versionRow->addStretch(1);
    m_versionValue = plainLabel(QStringLiteral("Reading installed version…"), content,
                                design::TextRole::bodyMedium, "client-update-installed-version");
    versionRow->addWidget(m_versionValue);
    column->addLayout(versionRow);

    // The status panel.
    m_statusPanel = new QWidget(content);
    m_statusPanel->setObjectName(QStringLiteral("client-update-status"));
    m_statusPanel->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(m_statusPanel, design::Variant::panel);
    auto *statusRow = new QHBoxLayout(m_statusPanel);
    statusRow->setContentsMargins(m::panelPadding, m::panelPadding, m::panelPadding,
                                  m::panelPadding);
    statusRow->setSpacing(m::gap);
    m_statusIcon = new QLabel(m_statusPanel);
    m_statusIcon->setFont(design::iconFont(m::statusIconSize));
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
    auto *statusText = new QVBoxLayout;
    m_statusTitle = plainLabel({}, m_statusPanel, design::TextRole::titleSmall,
                               "client-update-status-title");
    m_statusDetail = plainLabel({}, m_statusPanel, design::TextRole::bodySmall,
                                "client-update-status-detail");
    m_statusDetail->setWordWrap(true);
    statusText->addWidget(m_statusTitle);
    statusText->addWidget(m_statusDetail);
    m_progressBar = new QProgressBar(m_statusPanel);
    m_progressBar->setObjectName(QStringLiteral("client-update-progress"));
    m_progressBar->setAccessibleName(QStringLiteral("Download progress"));
    // The byte counts are already in the status detail above the bar.
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(m::progressHeight);
    statusText->addWidget(m_progressBar);
    statusRow->addLayout(statusText, 1);
    m_spinner = new design::ProgressIndicator(m::spinnerSize, m_statusPanel);
    m_spinner->setObjectName(QStringLiteral("client-update-spinner"));
    statusRow->addWidget(m_spinner, 0, Qt::AlignTop);
    column->addWidget(m_statusPanel);

    // The release found.
    m_releaseBox = new QWidget(content);
    m_releaseBox->setObjectName(QStringLiteral("client-update-release"));
    m_releaseBox->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(m_releaseBox, design::Variant::card);
    auto *release = new QVBoxLayout(m_releaseBox);
    release->setContentsMargins(m::panelPadding, m::panelPadding, m::panelPadding,
                                m::panelPadding);
    auto *releaseTitleRow = new QHBoxLayout;
    m_releaseTitle = plainLabel({}, m_releaseBox, design::TextRole::titleSmall,
                                "client-update-release-title");
    releaseTitleRow->addWidget(m_releaseTitle);
    m_requiredBadge = plainLabel(QStringLiteral("REQUIRED"), m_releaseBox,
                                 design::TextRole::labelSmall, "client-update-required-badge");
    m_requiredBadge->setContentsMargins(m::badgePaddingHorizontal, 0, m::badgePaddingHorizontal, 0);
    setForeground(m_requiredBadge, design::color(design::Role::accent));
    releaseTitleRow->addWidget(m_requiredBadge);
    releaseTitleRow->addStretch(1);
    release->addLayout(releaseTitleRow);
    m_releaseFile = plainLabel({}, m_releaseBox, design::TextRole::bodySmall,
                               "client-update-release-file");
    m_releaseFile->setWordWrap(true);
    release->addWidget(m_releaseFile);
    m_notesHeading = plainLabel(QStringLiteral("Release notes"), m_releaseBox,
                                design::TextRole::labelLarge, "client-update-notes-heading");
    release->addWidget(m_notesHeading);
    m_notes = plainLabel({}, m_releaseBox, design::TextRole::bodySmall, "client-update-notes");
    m_notes->setWordWrap(true);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    release->addWidget(m_notes);
    column->addWidget(m_releaseBox);
    column->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);

    // The buttons; each phase shows its own.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = button(QStringLiteral("Cancel"), this, design::Variant::textButton,
                      "client-update-cancel");
    m_dismiss = button(QStringLiteral("Close"), this, design::Variant::textButton,
                       "client-update-dismiss");
    m_cancelCheck = button(QStringLiteral("Cancel check"), this, design::Variant::textButton,
                           "client-update-cancel-check");
    m_cancelDownload = button(QStringLiteral("Cancel download"), this,
                              design::Variant::textButton, "client-update-cancel-download");
    m_checkAgain = button(QStringLiteral("Check again"), this, design::Variant::outlinedButton,
                          "client-update-check-again", u"refresh");
    m_download = button(QStringLiteral("Download update"), this, design::Variant::filledButton,
                        "client-update-download", u"download");
    m_install = button(QStringLiteral("Install and restart"), this,
                       design::Variant::filledButton, "client-update-install", u"restart_alt");
    // Hidden widgets take no room in a layout, so all buttons can share one row and the visible
    // ones stay together at the right edge.
    for (QPushButton *each :
         {m_cancel, m_dismiss, m_cancelCheck, m_cancelDownload, m_checkAgain, m_download, m_install})
        buttons->addWidget(each);
    outer->addLayout(buttons);

    const QPointer<ClientUpdateDialog> self(this);
    connect(m_cancel, &QPushButton::clicked, this, &ClientUpdateDialog::reject);
    connect(m_dismiss, &QPushButton::clicked, this, &ClientUpdateDialog::reject);
    connect(m_cancelCheck, &QPushButton::clicked, this, &ClientUpdateDialog::cancelOperation);
    connect(m_cancelDownload, &QPushButton::clicked, this, &ClientUpdateDialog::cancelOperation);
    connect(m_checkAgain, &QPushButton::clicked, this, [this] {
        home_tasks::detach(checkForUpdates(), "checking for updates in the dialog");
    });
    connect(m_download, &QPushButton::clicked, this,
            [this] { home_tasks::detach(download(), "downloading an update in the dialog"); });
    connect(m_install, &QPushButton::clicked, this,
            [this] { home_tasks::detach(install(), "installing an update from the dialog"); });

    *m_inputs.close = [self] {
        if (self)
            self->done(QDialog::Rejected);
    };
    // Puts the loading phase on screen and hides the other phases' widgets before the dialog is
    // first shown.
    render();
}

// Covers a dialog deleted without passing through done(), for instance along with its parent: the
// work is still stopped and whoever waits on closed() is still released.
ClientUpdateDialog::~ClientUpdateDialog()
{
    dispose();
    m_closed.complete(true);
}

// Escape, the window's close button and the Close and Cancel buttons all arrive here. During a
// check or a download the base class goes on to done(), which cancels the work.
void ClientUpdateDialog::reject()
{
    // An install under way owns the dialog until its result arrives.
    if (m_installStarted || m_phase == Phase::installing)
        return;
    QDialog::reject();
}

// The base reject() ends here as well, so cleanup and the signal to the waiting
// showClientUpdateDialog() happen on every ordinary way of closing.
void ClientUpdateDialog::done(int result)
{
    dispose();
    m_closed.complete(true);
    QDialog::done(result);
}

// Runs its body once, though both done() and the destructor call it. It cancels the current
// operation before closing the service that operation uses.
void ClientUpdateDialog::dispose()
{
    if (std::exchange(m_disposed, true))
        return;
    if (m_cancellation)
        m_cancellation->cancel();
    if (m_service)
        m_service->close();
    // A staged download that was never handed to the installer has no further use once the dialog
    // closes. After the handover the files must stay, because the installer may still be reading
    // them.
    if (!m_installStarted && m_staged)
        home_tasks::detach(std::exchange(m_staged, {})->deleteFiles(),
                           "deleting the dialog's staged update");
}

void ClientUpdateDialog::tellAvailability(bool available)
{
    if (m_inputs.onAvailability)
        m_inputs.onAvailability(available);
}

// Reads the installed version, rules out the cases in which no check can be made, creates the
// service and starts the first check. Each early exit leaves m_service null, which also keeps
// "Check again" disabled, since checkForUpdates() would return at once.
QCoro::Task<> ClientUpdateDialog::initialize()
{
    const QPointer<ClientUpdateDialog> self(this);
    try {
        const PackageInfo info = m_inputs.packageInfo ? m_inputs.packageInfo() : PackageInfo{};
        // The callback is the caller's code and could have destroyed the dialog; no member may be
        // touched before this test.
        if (!self)
            co_return;
        if (!sessionCurrent()) {
            tellAvailability(false);
            setUnavailable(kSessionChangedCheck);
            co_return;
        }
        // The build must be a whole number of zero or more: "42" passes, "1.2" does not parse, and
        // "-3" parses but is refused for being negative.
        bool isNumber = false;
        const qlonglong build = info.build.toLongLong(&isNumber);
        if (text::isBlank(info.version) || !isNumber || build < 0) {
            tellAvailability(false);
            setUnavailable(kUnreadableVersion);
            co_return;
        }
        m_packageInfo = info;
        // Shows the version before the blocking sentence is considered, so a user who can't update
        // still sees what is installed.
        render();
        if (m_inputs.blockingSentence) {
            tellAvailability(false);
            setUnavailable(*m_inputs.blockingSentence);
            co_return;
        }
        m_service = m_inputs.createService(info);
    } catch (...) {
        if (self && sessionCurrent()) {
            self->tellAvailability(false);
            self->setUnavailable(failureText(std::current_exception()));
        }
        co_return;
    }
    QCoro::Task<> checking = checkForUpdates();
    co_await std::move(checking);
}

// Asks the service for the newest release and moves to available, up to date or unavailable. It
// does nothing without a service or while a check is already running, so repeated clicks start no
// second request.
QCoro::Task<> ClientUpdateDialog::checkForUpdates()
{
    if (!m_service || m_phase == Phase::checking)
        co_return;
    const QPointer<ClientUpdateDialog> self(this);
    const ClientUpdateCancellation cancellation;
    m_cancellation = cancellation;
    m_message.reset();
    // Dropping the old result hides the release box at once, so a failed check can't leave an
    // outdated release on offer.
    m_check.reset();
    m_progress.reset();
    setPhase(Phase::checking);
    // The local copy keeps the service alive while the coroutine is suspended, even if the dialog
    // and its member are gone by then.
    const std::shared_ptr<ClientUpdateService> service = m_service;
    std::exception_ptr failure;
    std::optional<ClientUpdateCheck> result;
    try {
        QCoro::Task<ClientUpdateCheck> checking = service->checkForUpdates(cancellation);
        result = co_await std::move(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The member is cleared only if it still belongs to this check; a newer operation's
    // cancellation must stay reachable for cancelOperation().
    if (m_cancellation == cancellation)
        m_cancellation.reset();
    if (failure) {
        // A cancelled check has learned nothing about updates, so the last availability reported
        // to the caller stands. Any other failure reports that none is available.
        if (!isCancelledFailure(failure))
            tellAvailability(false);
        setUnavailable(failureText(failure));
        co_return;
    }
    if (!sessionCurrent()) {
        tellAvailability(false);
        setUnavailable(kSessionChangedCheck);
        co_return;
    }
    // Reported from the local result before it is moved into m_check. The callback may close and
    // delete the dialog, hence the second test of self.
    tellAvailability(result->namesUpdate());
    if (!self)
        co_return;
    m_check = std::move(result);
    setPhase(m_check->namesUpdate() ? Phase::available : Phase::upToDate);
}

// Downloads the artifact of the last check and keeps the staged result for install(). A check that
// names an update must come first, and the code relies on namesUpdate() meaning that the artifact
// is set.
QCoro::Task<> ClientUpdateDialog::download()
{
    if (!m_service || !m_check || !m_check->namesUpdate())
        co_return;
    if (!sessionCurrent()) {
        setUnavailable(kSessionChangedContinue);
        co_return;
    }
    const QPointer<ClientUpdateDialog> self(this);
    const ClientUpdateCancellation cancellation;
    m_cancellation = cancellation;
    // Starting from zero of the known size gives the progress bar a definite range before the
    // first progress report.
    m_progress = ClientUpdateProgress{0, m_check->artifact->size};
    m_message.reset();
    setPhase(Phase::downloading);
    const std::shared_ptr<ClientUpdateService> service = m_service;
    // Copied because the session is tested again after the wait, when the dialog and its inputs
    // may no longer exist.
    const SessionGuard guard = m_inputs.guard;
    std::shared_ptr<StagedClientUpdate> staged;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<StagedClientUpdate>> downloading = service->downloadUpdate(
            *m_check, cancellation, [self, cancellation](const ClientUpdateProgress &progress) {
                // Drops reports that arrive after the dialog is gone or after another operation
                // has replaced this one. Without the comparison, a late report could overwrite the
                // newer progress.
                if (!self || self->m_cancellation != cancellation)
                    return;
                self->m_progress = progress;
                // Redraws the status alone: frequent progress reports need no new layout height
                // and should not touch the buttons or the focus.
                self->renderStatus();
            });
        staged = co_await std::move(downloading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (self && (!guard || guard())) {
            if (m_cancellation == cancellation)
                m_cancellation.reset();
            m_staged = staged;
            setPhase(Phase::ready);
        } else {
            // No dialog member takes over the archive on this path, so dispose() will not find it
            // and its files have to be deleted here.
            QCoro::Task<> deleting = staged->deleteFiles();
            co_await std::move(deleting);
        }
        co_return;
    }
    if (!self)
        co_return;
    if (m_cancellation == cancellation)
        m_cancellation.reset();
    // Asks the token and not the exception, so whatever error the interruption caused counts as a
    // cancel. m_check is still set, and the same release can be downloaded again.
    if (cancellation.isCancelled())
        setPhase(Phase::available, QStringLiteral("Download canceled."));
    else
        setUnavailable(failureText(failure));
}

// Hands the staged update to the platform's installer and turns its outcome into a phase. An
// update that is invalid or already released to an installer is refused, as is a second click
// while installing.
QCoro::Task<> ClientUpdateDialog::install()
{
    if (!m_staged || !m_staged->isValid() || m_staged->isReleasedForInstall() ||
        m_phase == Phase::installing)
        co_return;
    if (!sessionCurrent()) {
        setUnavailable(kSessionChangedContinue);
        co_return;
    }
    const QPointer<ClientUpdateDialog> self(this);
    // Set before the first wait, so the dialog can't be dismissed and a second install can't start
    // while the capabilities are being read.
    setPhase(Phase::installing, QStringLiteral("Starting the native installer…"));
    std::exception_ptr failure;
    try {
        // Thrown so that a platform without an installer ends in the catch block below like any
        // other failure, with this sentence as the message.
        if (!m_inputs.installer)
            throw ClientUpdateException(
                QStringLiteral("Installing updates is not supported on this platform yet."),
                QStringLiteral("unsupported"));
        ClientUpdateInstaller *installer = m_inputs.installer;
        QCoro::Task<ClientUpdateCapabilities> asking = installer->capabilities();
        const ClientUpdateCapabilities can = co_await std::move(asking);
        if (!self)
            co_return;
        if (!sessionCurrent()) {
            setUnavailable(kSessionChangedContinue);
            co_return;
        }
        // Nothing has been handed over yet, so the staged update is kept and the phase goes back
        // to ready.
        if (!can.supported || !can.available) {
            setPhase(Phase::ready,
                     can.supported
                         ? QStringLiteral("The native updater is not available in this build.")
                         : QStringLiteral(
                               "Installing updates is not supported on this platform yet."));
            co_return;
        }
        // The point of handover: from here reject() refuses to close the dialog and dispose()
        // leaves the files alone. It must be set before install() is called, since the installer
        // may begin using the files at once.
        m_installStarted = true;
        QCoro::Task<ClientUpdateInstallResult> installing =
            installer->install(m_staged, [self](const QString &event) {
                if (!self)
                    return;
                // Progress events from the installer. The last two change only the message and
                // keep the current phase; the final phase comes from the install result.
                if (event == u"installing")
                    self->setPhase(Phase::installing,
                                   QStringLiteral("The installer is preparing to restart Orvo."));
                else if (event == u"downloaded")
                    self->setPhase(self->m_phase,
                                   QStringLiteral("The update archive was downloaded."));
                else if (event == u"cancelled")
                    self->setPhase(self->m_phase, QStringLiteral("The native update was canceled."));
            });
        const ClientUpdateInstallResult result = co_await std::move(installing);
        if (!self)
            co_return;
        // The update is let go whatever the result, so trying again needs a new download. With the
        // status "installing", m_installStarted stays true and the dialog remains locked while the
        // app restarts.
        m_staged.reset();
        if (result.status != u"installing")
            m_installStarted = false;
        const QString status = result.status;
        if (status == u"installing")
            setPhase(Phase::installing, QStringLiteral("Orvo is restarting to complete the update."));
        else if (status == u"cancelled")
            setPhase(Phase::available,
                     QStringLiteral("The native update was canceled. Download it to retry."));
        else if (status == u"error")
            setUnavailable(result.sentence.value_or(
                QStringLiteral("The native updater could not start.")));
        else if (status == u"unsupported")
            setUnavailable(result.sentence.value_or(
                QStringLiteral("Installing updates is not supported on this platform yet.")));
        else
            setPhase(Phase::finished, QStringLiteral("The update cycle ended. Check again after "
                                                     "restarting to confirm the installed "
                                                     "version."));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // After an exception the lock is lifted as well, so the user can close the dialog or check
    // again.
    m_staged.reset();
    m_installStarted = false;
    setUnavailable(failureText(failure));
}

// Only signals the token. The running coroutine notices when its operation fails and sets the next
// phase itself; when nothing is running the token is empty and the call has no effect.
void ClientUpdateDialog::cancelOperation()
{
    if (m_cancellation)
        m_cancellation->cancel();
}

void ClientUpdateDialog::setUnavailable(const QString &text)
{
    setPhase(Phase::unavailable, text);
}

// The one place that changes the phase after construction. Leaving out the message clears the
// previous one, so a sentence from an earlier phase can't reappear.
void ClientUpdateDialog::setPhase(Phase phase, std::optional<QString> message)
{
    m_phase = phase;
    m_message = std::move(message);
    render();
}

// Phases that are waiting for a result. They disable the close icon; the phase's own cancel
// button, where it has one, remains.
bool ClientUpdateDialog::busy() const
{
    return m_phase == Phase::loading || m_phase == Phase::checking ||
           m_phase == Phase::downloading || m_phase == Phase::installing;
}

void ClientUpdateDialog::render()
{
    if (m_packageInfo)
        m_versionValue->setText(m_packageInfo->version + QStringLiteral(" (") +
                                m_packageInfo->build + QStringLiteral(")"));
    m_closeIcon->setEnabled(!busy());
    m_closeIcon->setToolTip(busy() ? QStringLiteral("Please wait") : QStringLiteral("Close"));
    renderStatus();
    renderRelease();
    // The height is measured after the three calls above, because their texts and visibility
    // determine it. Wrapped labels get taller as they get narrower, so the content is asked for
    // its height at the width left between the paddings.
    renderButtons();
    // As tall as the content, up to the bound; beyond it the content scrolls.
    QWidget *content = m_scroll->widget();
    const int width = m::dialogWidth - 2 * m::padding;
    const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                     : content->sizeHint().height();
    m_scroll->setFixedHeight(std::min(wanted, m::maxContentHeight));
}

void ClientUpdateDialog::renderStatus()
{
    // For phases whose detail can be replaced by the message given to setPhase(); the fallback is
    // used when none was given.
    const auto messageOr = [this](const char *fallback) {
        return m_message.value_or(QString::fromUtf8(fallback));
    };
    const bool required = m_check && m_check->updateRequired();
    StatusText status;
    switch (m_phase) {
    case Phase::loading:
        status = {QStringLiteral("Preparing update check"),
                  QStringLiteral("Reading the installed app version…"), Tone::neutral,
                  u"hourglass_empty"};
        break;
    case Phase::checking:
        status = {QStringLiteral("Checking for updates"),
                  QStringLiteral("Verifying the signed release information…"), Tone::attention,
                  u"sync"};
        break;
    case Phase::unavailable:
        status = {QStringLiteral("Update check unavailable"),
                  messageOr("Could not check for updates."), Tone::attention, u"error_outline"};
        break;
    case Phase::upToDate:
        status = {QStringLiteral("You’re up to date"),
                  QStringLiteral("No newer signed release is available."), Tone::success,
                  u"check_circle"};
        break;
    case Phase::available:
        status = {required ? QStringLiteral("Update required") : QStringLiteral("Update available"),
                  required ? QStringLiteral("This release is required to remain supported.")
                           : QStringLiteral("A newer release is ready to download."),
                  Tone::attention, u"system_update"};
        break;
    case Phase::downloading:
        status = {QStringLiteral("Downloading update"),
                  m_progress ? formatUpdateBytes(m_progress->receivedBytes) +
                                   QStringLiteral(" of ") +
                                   formatUpdateBytes(m_progress->totalBytes)
                             : QStringLiteral("Starting the verified download…"),
                  Tone::attention, u"download"};
        break;
    case Phase::ready:
        status = {QStringLiteral("Download verified"),
                  messageOr("The signed archive is ready for installation."), Tone::success,
                  u"verified"};
        break;
    case Phase::installing:
        status = {QStringLiteral("Starting installer"),
                  messageOr("The installer will restart Orvo to apply the update."),
                  Tone::attention, u"restart_alt"};
        break;
    case Phase::finished:
        status = {QStringLiteral("Update cycle finished"),
                  messageOr("Check again after restarting to confirm the version."), Tone::neutral,
                  u"info"};
        break;
    }
    m_statusIcon->setText(design::iconGlyph(status.icon));
    setForeground(m_statusIcon, toneColor(status.tone));
    m_statusTitle->setText(status.title);
    m_statusDetail->setText(status.detail);
    m_statusPanel->setProperty("tone", status.tone == Tone::success     ? "success"
                                       : status.tone == Tone::attention ? "attention"
                                                                        : "neutral");
    m_statusPanel->setAccessibleName(status.title);
    m_statusPanel->setAccessibleDescription(status.detail);
    setAccessibleDescription(status.title + QStringLiteral(". ") + status.detail);

    // Loading is left out although busy() includes it; that phase shows only its hourglass icon.
    const bool spinning = m_phase == Phase::checking || m_phase == Phase::downloading ||
                          m_phase == Phase::installing;
    m_spinner->setVisible(spinning);
    m_progressBar->setVisible(m_phase == Phase::downloading);
    if (m_phase == Phase::downloading) {
        if (!m_progress) {
            // An empty range makes Qt draw a moving bar without a percentage, which suits a
            // download of unknown progress.
            m_progressBar->setRange(0, 0);
        } else {
            m_progressBar->setRange(0, 1000);
            // Scaled to 1000 steps, which also avoids putting 64-bit byte counts into the bar's
            // int range: 512 of 2048 bytes is 0.25 and sets 250. A total of zero or less gives 0
            // instead of a division by zero, and receiving more than the total stops at 1000.
            const double fraction =
                m_progress->totalBytes <= 0
                    ? 0.0
                    : std::clamp(double(m_progress->receivedBytes) / double(m_progress->totalBytes),
                                 0.0, 1.0);
            m_progressBar->setValue(int(fraction * 1000));
        }
    }
}

// Shows the release for as long as m_check names an update, so it stays visible through download
// and install. Release and artifact are dereferenced on the strength of namesUpdate() alone.
void ClientUpdateDialog::renderRelease()
{
    const bool shown = m_check && m_check->namesUpdate();
    m_releaseBox->setVisible(shown);
    if (!shown)
        return;
    const ClientUpdateRelease &release = *m_check->release;
    const ClientUpdateArtifact &artifact = *m_check->artifact;
    m_releaseTitle->setText(QStringLiteral("Version ") + release.version +
                            QStringLiteral(" · build ") + QString::number(release.build));
    m_requiredBadge->setVisible(m_check->updateRequired());
    m_releaseFile->setText(
        fileLine(m_releaseFile, formatUpdateBytes(artifact.size) + QStringLiteral(" · ") +
                                    artifact.filename));
    const bool hasNotes = !text::isBlank(release.notes);
    m_notesHeading->setVisible(hasNotes);
    m_notes->setVisible(hasNotes);
    m_notes->setText(release.notes);
}

void ClientUpdateDialog::renderButtons()
{
    // Phases where nothing is running and no release is waiting for a click; these offer both
    // Close and "Check again".
    const bool settled =
        m_phase == Phase::unavailable || m_phase == Phase::upToDate || m_phase == Phase::finished;
    // While installing, none of the buttons is shown, in line with reject() refusing to close.
    m_cancel->setVisible(m_phase == Phase::loading);
    m_dismiss->setVisible(settled || m_phase == Phase::available || m_phase == Phase::ready);
    m_cancelCheck->setVisible(m_phase == Phase::checking);
    m_cancelDownload->setVisible(m_phase == Phase::downloading);
    m_checkAgain->setVisible(settled);
    m_checkAgain->setEnabled(bool(m_service));
    m_download->setVisible(m_phase == Phase::available);
    m_install->setVisible(m_phase == Phase::ready);
    // Return presses the filled button of the phase, if it has one.
    m_download->setDefault(m_phase == Phase::available);
    m_install->setDefault(m_phase == Phase::ready);
    QPushButton *focus = m_phase == Phase::available ? m_download
                         : m_phase == Phase::ready   ? m_install
                                                     : nullptr;
    // Focus moves only once the dialog is on screen; the constructor also renders, before it is
    // shown.
    if (focus && isVisible())
        focus->setFocus();
}

// Finishes when the dialog closes, not when the check does. open() returns at once, so
// initialize() can run beside it as a detached task, and closed() is completed by done() or the
// destructor. The dialog deletes itself on closing, so the caller has nothing to free.
QCoro::Task<> showClientUpdateDialog(QWidget *parent, ClientUpdateDialogInputs inputs)
{
    QPointer<ClientUpdateDialog> dialog = new ClientUpdateDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    home_tasks::detach(dialog->initialize(), "opening the client update dialog");
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

} // namespace orvo
