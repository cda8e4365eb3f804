#include "ui/widgets/viewer/document_viewer_dialog.h"

#include "core/event_loop_turn.h"
#include "ui/design/controls.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/viewer_file_actions.h"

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
                                           const std::function<void(ViewerShellInputs &)> &adjust,
                                           ViewerShellBuild build)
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
    m_shell = new ViewerShell(std::move(inputs), this, build);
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
    QPointer<DocumentViewerDialog> dialog =
        new DocumentViewerDialog(std::move(request), parent, {}, ViewerShellBuild::inParts);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The view, each part of the page, the window and the page's first frame each get a turn of
    // the event loop, so that none of them holds the window for the others: together they took
    // 15-25 ms, more than a frame.
    bool more = true;
    while (more) {
        co_await nextEventLoopTurn();
        if (!dialog)
            co_return;
        more = dialog->shell()->buildNextPart();
    }
    co_await nextEventLoopTurn();
    if (!dialog)
        co_return;
    // The window first, with the page's place still empty, and two turns for the platform's
    // answers to it; then the page with its toolbar's place kept, and the toolbar last.
    dialog->shell()->hide();
    dialog->showFullScreen();
    for (int turn = 0; turn < 2; ++turn) {
        co_await nextEventLoopTurn();
        if (!dialog)
            co_return;
    }
    dialog->shell()->showWithoutToolbar();
    co_await nextEventLoopTurn();
    if (!dialog)
        co_return;
    dialog->shell()->showToolbar();
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

} // namespace orvo
