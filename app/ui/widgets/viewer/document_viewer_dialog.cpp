#include "ui/widgets/viewer/document_viewer_dialog.h"

#include "core/errors.h"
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
    m_title = new QLabel(m_request.filename, this);
    m_title->setObjectName(QStringLiteral("document-viewer-title"));
    m_title->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_title, design::TextRole::topBarTitle);
    bar->addWidget(m_title, 1);
    if (m_request.neighbours && m_request.index) {
        m_previous = new QPushButton(QStringLiteral("Previous"), this);
        m_previous->setObjectName(QStringLiteral("document-viewer-previous"));
        connect(m_previous, &QPushButton::clicked, this,
                [this] { home_tasks::detach(stepBy(-1), "opening the previous file"); });
        bar->addWidget(m_previous);
        m_next = new QPushButton(QStringLiteral("Next"), this);
        m_next->setObjectName(QStringLiteral("document-viewer-next"));
        connect(m_next, &QPushButton::clicked, this,
                [this] { home_tasks::detach(stepBy(1), "opening the next file"); });
        bar->addWidget(m_next);
    }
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
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addStretch(1);
    updateStepButtons();
}

void DocumentViewerDialog::updateStepButtons()
{
    if (!m_previous || !m_next)
        return;
    const int index = *m_request.index;
    const int count = int(m_request.neighbours->size());
    m_previous->setEnabled(!m_stepping && index > 0);
    m_next->setEnabled(!m_stepping && index + 1 < count);
}

void DocumentViewerDialog::showError(const QString &message)
{
    m_error = message;
    m_errorLabel->setText(message);
    m_errorLabel->show();
}

QCoro::Task<> DocumentViewerDialog::stepBy(int step)
{
    if (m_stepping || !m_request.neighbours || !m_request.index)
        co_return;
    const int target = *m_request.index + step;
    if (target < 0 || target >= int(m_request.neighbours->size()))
        co_return;
    const ViewerFile file = m_request.neighbours->at(target);
    m_stepping = true;
    updateStepButtons();
    QPointer<DocumentViewerDialog> self(this);
    QByteArray bytes;
    std::optional<QString> failure;
    try {
        if (!file.loadBytes)
            throw UserFacingError(QStringLiteral("Could not load ") + file.name + QLatin1Char('.'));
        QCoro::Task<QByteArray> loading = file.loadBytes();
        bytes = co_await std::move(loading);
    } catch (const UserFacingError &error) {
        failure = error.message();
    } catch (...) {
        ignoreFailure("loading a neighbouring file of the viewer (the viewer says so)");
        failure = QStringLiteral("Could not load ") + file.name + QLatin1Char('.');
    }
    if (!self)
        co_return;
    m_stepping = false;
    if (failure) {
        showError(*failure);
        updateStepButtons();
        co_return;
    }
    m_request.index = target;
    m_request.filename = file.name;
    m_request.bytes = std::move(bytes);
    m_request.context = file.context;
    m_error.reset();
    m_errorLabel->hide();
    m_title->setText(file.name);
    setWindowTitle(file.name);
    setAccessibleName(file.name);
    updateStepButtons();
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
    showError(kForwardFailed);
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
