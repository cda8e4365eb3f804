#include "ui/widgets/viewer/document_viewer_dialog.h"

#include "core/ignored_failure.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

const QString kForwardFailed = QStringLiteral("Could not forward the file.");

QCoro::Task<bool> viewerForward(DocumentViewerRequest request)
{
    if (!request.onForward)
        co_return false;
    QCoro::Task<bool> forwarding = request.onForward(request.filename, request.bytes);
    co_return co_await std::move(forwarding);
}

} // namespace

DocumentViewerDialog::DocumentViewerDialog(DocumentViewerRequest request, QWidget *parent)
    : QDialog(parent), m_request(std::move(request))
{
    setObjectName(QStringLiteral("document-viewer"));
    setWindowTitle(m_request.filename);
    setAccessibleName(m_request.filename);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);

    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *title = new QLabel(m_request.filename, this);
    title->setObjectName(QStringLiteral("document-viewer-title"));
    title->setTextFormat(Qt::PlainText);
    design::applyTextStyle(title, design::TextRole::topBarTitle);
    bar->addWidget(title, 1);
    m_forward = new QPushButton(QStringLiteral("Forward"), this);
    m_forward->setObjectName(QStringLiteral("document-viewer-forward"));
    m_forward->setEnabled(static_cast<bool>(m_request.onForward));
    connect(m_forward, &QPushButton::clicked, this,
            [this] { home_tasks::detach(forward(), "forwarding the file open in the viewer"); });
    bar->addWidget(m_forward);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("document-viewer-close"));
    design::setVariant(close, design::Variant::textButton);
    connect(close, &QPushButton::clicked, this, &DocumentViewerDialog::reject);
    bar->addWidget(close);
    layout->addLayout(bar);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("document-viewer-error"));
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addStretch(1);
}

DocumentViewerDialog::~DocumentViewerDialog()
{
    m_closed.complete(true);
}

QCoro::Task<> DocumentViewerDialog::forward()
{
    if (m_forwarding)
        co_return;
    m_forwarding = true;
    m_forward->setEnabled(false);
    QPointer<DocumentViewerDialog> self(this);
    bool forwarded = false;
    try {
        QCoro::Task<bool> forwarding = viewerForward(m_request);
        forwarded = co_await std::move(forwarding);
    } catch (...) {
        ignoreFailure("forwarding a file from the viewer (the viewer says it could not)");
    }
    if (!self)
        co_return;
    m_forwarding = false;
    m_forward->setEnabled(true);
    if (forwarded) {
        accept();
        co_return;
    }
    m_error = kForwardFailed;
    m_errorLabel->setText(kForwardFailed);
    m_errorLabel->show();
}

void DocumentViewerDialog::done(int result)
{
    m_closed.complete(true);
    QDialog::done(result);
}

QCoro::Task<> showDocumentViewer(QWidget *parent, DocumentViewerRequest request)
{
    QPointer<DocumentViewerDialog> dialog = new DocumentViewerDialog(std::move(request), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->showFullScreen();
    co_await dialog->closed();
}

} // namespace orvo
