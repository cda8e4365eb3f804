/*
 * Shows the form for the server address and an optional extra CA certificate, and hands the answer
 * to a waiting coroutine. showControlPlaneSettings() opens the dialog without blocking and waits
 * on its result, which save() completes with checked settings and reject() or the destructor with
 * none. Nothing is stored here; the caller decides what to do with the answer. Importing a file
 * only fills the certificate field, so its text passes the same check as typed text when Save is
 * pressed.
 */
#include "ui/auth/server_settings_dialog.h"

#include "core/text.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/file_panel.h"

#include <QBoxLayout>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>

#include <stdexcept>

namespace orvo {
namespace {

namespace settingsMetrics = design::metrics::serverSettings;
using design::TextRole;

// A CA file is a few kilobytes; anything far larger is not a certificate and is not read whole.
constexpr qint64 kMaxCertificateFileBytes = 4 * 1024 * 1024;

// Both markers must be present for a text to count as a PEM certificate.
const QString kPemBegin = QStringLiteral("-----BEGIN CERTIFICATE-----");
const QString kPemEnd = QStringLiteral("-----END CERTIFICATE-----");

QLabel *greyText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    design::applyTextStyle(label, TextRole::bodySmall);
    return label;
}

// Works on a copy, since a widget's palette can only be replaced as a whole. WindowText is the
// role a QLabel draws its text with.
void setForeground(QWidget *widget, design::Role role)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, design::color(role));
    widget->setPalette(palette);
}

// The URL as the user meant it, or none when it is not an HTTPS address without credentials,
// query or fragment.
std::optional<QString> normalisedServerUrl(const QString &typed)
{
    const QString trimmed = text::trimmed(typed);
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid() || url.scheme() != QStringLiteral("https") ||
        url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QUrl normalised = url;
    // 443 is the default for HTTPS; dropping it gives one spelling for the same server, whether or
    // not the port was typed.
    if (normalised.port() == 443)
        normalised.setPort(-1);
    return normalised.toString(QUrl::FullyEncoded);
}

// Reads the file as UTF-8 text; fails when it cannot be read or is far too large for a certificate.
QString readCertificateFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCertificateFileBytes)
        throw std::runtime_error("unreadable certificate file");
    // The size reported above may not match what is read, for example when the file grows. Reading
    // up to 4,194,305 bytes, one above the limit, lets the next check notice that without loading
    // the rest.
    const QByteArray bytes = file.read(kMaxCertificateFileBytes + 1);
    if (bytes.size() > kMaxCertificateFileBytes || file.error() != QFileDevice::NoError)
        throw std::runtime_error("unreadable certificate file");
    // Bytes that are not valid UTF-8 become replacement characters rather than an error; a binary
    // certificate is then turned away by the marker check in runImport().
    return QString::fromUtf8(bytes);
}

// The panel deletes itself on closing, so it is held by a QPointer. The name filter only narrows
// the list; the content is judged after reading.
QCoro::Task<std::optional<QString>> chooseWithSystemPanel(QWidget *parent)
{
    QPointer<QFileDialog> panel = new QFileDialog(
        parent, QString(), QString(), QStringLiteral("PEM certificate (*.pem *.crt *.cer)"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    QCoro::Task<std::optional<QString>> choosing = chosenFilePath(panel);
    co_return co_await std::move(choosing);
}

} // namespace

CertificateFileChooser systemCertificateFileChooser()
{
    return chooseWithSystemPanel;
}

// Looks for the two markers only and does not parse what lies between them. Shared by the import
// and by save(), so both accept the same texts.
bool isPemCertificateText(const QString &text)
{
    return text.contains(kPemBegin) && text.contains(kPemEnd);
}

// Builds the form inside a scroll area, filled from `current`. An empty chooser is replaced by the
// system file panel, so m_chooser can be called without a check.
ControlPlaneSettingsDialog::ControlPlaneSettingsDialog(const ControlPlaneSettings &current,
                                                       CertificateFileChooser chooser,
                                                       QWidget *parent)
    : QDialog(parent), m_chooser(chooser ? std::move(chooser) : systemCertificateFileChooser())
{
    setObjectName(QStringLiteral("server-settings-dialog"));
    setWindowTitle(QStringLiteral("Orvo server"));
    setAccessibleName(QStringLiteral("Orvo server"));
    setModal(true);
    design::setVariant(this, design::Variant::dialog);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    // The width is fixed and the scroll area is made at least as wide below, because the
    // horizontal scroll bar is switched off and could not reveal cut-off content.
    content->setFixedWidth(settingsMetrics::contentWidth);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(settingsMetrics::padding, settingsMetrics::padding,
                               settingsMetrics::padding, settingsMetrics::padding);
    layout->setSpacing(settingsMetrics::gap);

    auto *title = new QLabel(QStringLiteral("Orvo server"), content);
    design::applyTextStyle(title, TextRole::dialogTitle);
    layout->addWidget(title);
    layout->addWidget(greyText(
        QStringLiteral("Choose your private Orvo server and, if needed, its trusted CA. Sign in "
                       "with your Orvo account after saving. HTTPS verification is always on."),
        content));

    auto *urlLabel = new QLabel(QStringLiteral("HTTPS server URL"), content);
    design::applyTextStyle(urlLabel, TextRole::fieldLabel);
    layout->addWidget(urlLabel);
    m_baseUrl = new QLineEdit(current.baseUrl, content);
    m_baseUrl->setObjectName(QStringLiteral("server-settings-url"));
    m_baseUrl->setAccessibleName(QStringLiteral("HTTPS server URL"));
    m_baseUrl->setPlaceholderText(QStringLiteral("https://orvo.example.com"));
    m_baseUrl->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                   Qt::ImhNoPredictiveText);
    urlLabel->setBuddy(m_baseUrl);
    layout->addWidget(m_baseUrl);

    auto *caRow = new QHBoxLayout();
    auto *caLabel = new QLabel(QStringLiteral("Trusted CA certificate (PEM)"), content);
    design::applyTextStyle(caLabel, TextRole::fieldLabel);
    caRow->addWidget(caLabel, 1);
    m_import = new QPushButton(QStringLiteral("Import PEM"), content);
    m_import->setObjectName(QStringLiteral("server-settings-import"));
    m_import->setIcon(
        design::icon(u"file_open", design::color(design::Role::accent), design::metrics::iconSize));
    design::setVariant(m_import, design::Variant::textButton);
    caRow->addWidget(m_import);
    layout->addLayout(caRow);

    m_caPem = new QPlainTextEdit(content);
    m_caPem->setObjectName(QStringLiteral("server-settings-ca"));
    m_caPem->setAccessibleName(QStringLiteral("Trusted CA certificate (PEM)"));
    m_caPem->setPlaceholderText(QStringLiteral("Optional. Platform trust roots remain enabled."));
    m_caPem->setPlainText(current.trustedCaPem);
    m_caPem->setFont(design::font(TextRole::monospaceSmall));
    m_caPem->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_caPem->setLineWrapMode(QPlainTextEdit::NoWrap);
    {
        // Measured after setFont(), so the line height is that of the monospace font. The chrome
        // counts padding, border and document margin at top and bottom, so the limits are whole
        // visible lines of text.
        const int lineHeight = m_caPem->fontMetrics().lineSpacing();
        const int chrome =
            2 * (design::metrics::fieldPaddingVertical + design::metrics::borderWidth) +
            2 * static_cast<int>(m_caPem->document()->documentMargin());
        m_caPem->setMinimumHeight(settingsMetrics::caMinLines * lineHeight + chrome);
        m_caPem->setMaximumHeight(settingsMetrics::caMaxLines * lineHeight + chrome);
    }
    caLabel->setBuddy(m_caPem);
    layout->addWidget(m_caPem);

    layout->addWidget(greyText(
        QStringLiteral("Import the CA that issued your server certificate. Orvo adds it to "
                       "normal certificate validation; it never accepts invalid TLS certificates."),
        content));

    m_errorLabel = new QLabel(content);
    m_errorLabel->setObjectName(QStringLiteral("server-settings-error"));
    m_errorLabel->setWordWrap(true);
    // Plain text keeps a message from being interpreted as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_errorLabel, TextRole::bodyMedium);
    setForeground(m_errorLabel, design::Role::softError);
    layout->addWidget(m_errorLabel);
    m_noticeLabel = new QLabel(content);
    m_noticeLabel->setObjectName(QStringLiteral("server-settings-notice"));
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_noticeLabel, TextRole::bodyMedium);
    setForeground(m_noticeLabel, design::Role::success);
    layout->addWidget(m_noticeLabel);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), content);
    m_cancel->setObjectName(QStringLiteral("server-settings-cancel"));
    design::setVariant(m_cancel, design::Variant::textButton);
    m_save = new QPushButton(QStringLiteral("Save"), content);
    m_save->setObjectName(QStringLiteral("server-settings-save"));
    m_save->setAccessibleName(QStringLiteral("Save"));
    // Makes Enter in the URL field press Save; in the certificate field Enter still starts a new
    // line.
    m_save->setDefault(true);
    design::setVariant(m_save, design::Variant::filledButton);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    scroll->setWidget(content);
    outer->addWidget(scroll);
    scroll->setMinimumWidth(settingsMetrics::contentWidth);
    // No message exists yet, so this hides both labels and they take no room in the layout.
    refreshMessages();

    connect(m_cancel, &QPushButton::clicked, this, &ControlPlaneSettingsDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &ControlPlaneSettingsDialog::save);
    connect(m_import, &QPushButton::clicked, this, &ControlPlaneSettingsDialog::importCertificate);
}

// Answers a caller still waiting when the dialog is destroyed without a choice, for instance
// together with its parent. After save() or reject() an answer has already been given, and the
// code relies on that first one standing.
ControlPlaneSettingsDialog::~ControlPlaneSettingsDialog()
{
    m_result.complete(std::nullopt);
}

// Also reached by Escape and by closing the window, which QDialog routes here. It does nothing
// while a save is in progress, so an answer being given is not replaced by a cancel.
void ControlPlaneSettingsDialog::reject()
{
    if (m_saving)
        return;
    m_result.complete(std::nullopt);
    QDialog::reject();
}

void ControlPlaneSettingsDialog::importCertificate()
{
    runImport();
}

// Waits for a file choice, reads the file and puts its text into the certificate field. A
// cancelled choice leaves the field and the messages as they were.
QCoro::Task<> ControlPlaneSettingsDialog::runImport()
{
    QPointer<ControlPlaneSettingsDialog> self(this);
    // Copied into the coroutine so that the callable lives through the wait even if the dialog
    // does not.
    CertificateFileChooser chooser = m_chooser;
    try {
        const std::optional<QString> path = co_await chooser(this);
        // The dialog may have gone while the panel was open; no member may be touched before this
        // check.
        if (!self || !path)
            co_return;
        const QString contents = readCertificateFile(*path);
        if (!self)
            co_return;
        if (isPemCertificateText(contents)) {
            m_caPem->setPlainText(text::trimmed(contents));
            // showNotice() leaves the error as it is, so an earlier one is cleared here; otherwise
            // both would show.
            m_error.reset();
            showNotice(QStringLiteral("Certificate loaded. Save to trust it for this server."));
        } else {
            showError(QStringLiteral("Choose a PEM-encoded CA certificate."));
        }
    } catch (...) {
        if (self)
            showError(QStringLiteral("Could not read that certificate file."));
    }
}

// Checks both fields and gives the normalised values as the answer. On a failed check the dialog
// stays open with an error and the typed text untouched.
void ControlPlaneSettingsDialog::save()
{
    if (m_saving)
        return;
    const std::optional<QString> baseUrl = normalisedServerUrl(m_baseUrl->text());
    if (!baseUrl) {
        showError(QStringLiteral("Enter a valid HTTPS server URL without credentials or query."));
        return;
    }
    const QString caPem = text::trimmed(m_caPem->toPlainText());
    // An empty field is valid and means no additional CA; any other text must contain the PEM
    // markers.
    if (!caPem.isEmpty() && !isPemCertificateText(caPem)) {
        showError(QStringLiteral("Import a PEM-encoded trusted CA certificate."));
        return;
    }
    setSaving(true);
    m_error.reset();
    m_notice.reset();
    refreshMessages();
    // The answer is given before accept() closes the dialog, because closing leads to its deletion
    // and the destructor answers with none.
    m_result.complete(ControlPlaneSettings{*baseUrl, caPem});
    accept();
    // Still valid after accept(): deletion on close is deferred to the event loop, so the members
    // exist until this returns.
    setSaving(false);
}

// An error replaces a notice, so "Certificate loaded" does not stand beside a failure.
void ControlPlaneSettingsDialog::showError(const QString &error)
{
    m_error = error;
    m_notice.reset();
    refreshMessages();
}

void ControlPlaneSettingsDialog::showNotice(const QString &notice)
{
    m_notice = notice;
    refreshMessages();
}

// The flag makes save() and reject() return early, which also covers Escape; disabling the buttons
// shows the same state to the user.
void ControlPlaneSettingsDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_save->setText(saving ? QStringLiteral("Saving\u2026") : QStringLiteral("Save"));
    m_save->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
    m_import->setEnabled(!saving);
}

// A label without a message is hidden rather than left empty, so it adds no gap to the form.
void ControlPlaneSettingsDialog::refreshMessages()
{
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    m_noticeLabel->setText(m_notice.value_or(QString()));
    m_noticeLabel->setVisible(m_notice.has_value());
}

// The settings and the chooser are taken by value, so they do not depend on the caller's objects
// while this coroutine waits.
QCoro::Task<std::optional<ControlPlaneSettings>>
showControlPlaneSettings(QWidget *parent, ControlPlaneSettings current,
                         CertificateFileChooser chooser)
{
    QPointer<ControlPlaneSettingsDialog> dialog =
        new ControlPlaneSettingsDialog(current, std::move(chooser), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and blocks only the parent window, so the event loop goes on; the
    // wait below ends with the settings, or with none after a cancel.
    dialog->open();
    co_return co_await dialog->result();
}

} // namespace orvo
