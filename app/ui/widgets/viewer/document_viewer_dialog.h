#pragma once

#include "core/completion.h"
#include "models/chat_context_ref.h"
#include "ui/widgets/viewer/viewer_shell.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The shell inputs of a request, with the process's preferences, the view table and the
// platform's file actions.
ViewerShellInputs viewerShellInputsFor(const DocumentViewerRequest &request);

// The one way into the document viewer: a full-screen page over the window showing one file in
// the viewer shell.
//   co_await showDocumentViewer(window, request); // completes when the viewer closes
class DocumentViewerDialog : public QDialog {
    Q_OBJECT
public:
    explicit DocumentViewerDialog(DocumentViewerRequest request, QWidget *parent = nullptr);
    // Tests replace the shell's seams (view table, file actions) through `adjust`.
    DocumentViewerDialog(DocumentViewerRequest request, QWidget *parent,
                         const std::function<void(ViewerShellInputs &)> &adjust,
                         ViewerShellBuild build = ViewerShellBuild::whole);
    ~DocumentViewerDialog() override;

    const DocumentViewerRequest &request() const { return m_request; }
    ViewerShell *shell() const { return m_shell; }
    // Completes when the viewer closes (or is destroyed).
    QCoro::Task<bool> closed() const { return m_closed.wait(); }
    Completion<bool> closedSignal() const { return m_closed; }

protected:
    void done(int result) override;

private:
    DocumentViewerRequest m_request;
    Completion<bool> m_closed;
    ViewerShell *m_shell = nullptr;
};

QCoro::Task<> showDocumentViewer(QWidget *parent, DocumentViewerRequest request);

} // namespace orvo
