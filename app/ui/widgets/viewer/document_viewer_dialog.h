#pragma once

#include "core/completion.h"
#include "models/chat_context_ref.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace orvo {

struct FloatingChatBinding;

// What an opener hands the document viewer.
struct DocumentViewerRequest {
    QString filename;
    QByteArray bytes;
    std::optional<int> initialPage;
    std::optional<QString> locationLabel;
    // Answers true when the file was forwarded; the viewer then closes.
    std::function<QCoro::Task<bool>(QString filename, QByteArray bytes)> onForward;
    std::shared_ptr<FloatingChatBinding> floatingChat;
    std::optional<ChatContextRef> context;
};

// The one way into the document viewer: a full-screen page over the window showing one file.
// Its forward action calls the opener's callback, closes the viewer when it answers true and says
// "Could not forward the file." when it answers false or fails.
//   co_await showDocumentViewer(window, request); // completes when the viewer closes
class DocumentViewerDialog : public QDialog {
    Q_OBJECT
public:
    explicit DocumentViewerDialog(DocumentViewerRequest request, QWidget *parent = nullptr);
    ~DocumentViewerDialog() override;

    const DocumentViewerRequest &request() const { return m_request; }
    // Completes when the viewer closes (or is destroyed).
    QCoro::Task<bool> closed() const { return m_closed.wait(); }
    std::optional<QString> error() const { return m_error; }

    QCoro::Task<> forward();

protected:
    void done(int result) override;

private:
    DocumentViewerRequest m_request;
    Completion<bool> m_closed;
    std::optional<QString> m_error;
    bool m_forwarding = false;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_forward = nullptr;
};

QCoro::Task<> showDocumentViewer(QWidget *parent, DocumentViewerRequest request);

} // namespace orvo
