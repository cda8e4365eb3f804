#include "ui/widgets/viewer/document_viewer_dialog.h"

#include "ui/design/controls.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/viewer_file_actions.h"

#include <QCoro/QCoroTimer>

#include <QPointer>
#include <QVBoxLayout>

namespace orvo {

ViewerShellInputs viewerShellInputsFor(const DocumentViewerRequest &request)
{
    ViewerShellInputs inputs;
    static_cast<DocumentViewerRequest &>(inputs) = request;
    if (!request.siblings)
        inputs.siblingIndex.reset();
    inputs.prefs = &FileViewerPrefs::shared();
    inputs.createView = createDocumentView;
    inputs.openWithDefaultApp = [](const QString &path) { openWithDefaultApp(path); };
    inputs.createOpenTempDirectory = createViewerOpenTempDirectory;
    return inputs;
}

DocumentViewerDialog::DocumentViewerDialog(DocumentViewerRequest request, QWidget *parent)
    : DocumentViewerDialog(std::move(request), parent, {})
{}

DocumentViewerDialog::DocumentViewerDialog(DocumentViewerRequest request, QWidget *parent,
                                           const std::function<void(ViewerShellInputs &)> &adjust)
    : QDialog(parent), m_request(std::move(request))
{
    setObjectName(QStringLiteral("document-viewer"));
    setWindowTitle(m_request.filename);
    setAccessibleName(m_request.filename);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    ViewerShellInputs inputs = viewerShellInputsFor(m_request);
    if (adjust)
        adjust(inputs);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_shell = new ViewerShell(std::move(inputs), this);
    layout->addWidget(m_shell);
    connect(m_shell, &ViewerShell::closeRequested, this, &QDialog::reject);
}

DocumentViewerDialog::~DocumentViewerDialog()
{
    m_closed.complete(true);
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
    // Built in one turn of the event loop and shown (styled, laid out) in the next, so that
    // neither holds the window for the two together.
    QCoro::Task<> yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(yielding);
    if (!dialog)
        co_return;
    dialog->showFullScreen();
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

} // namespace orvo
