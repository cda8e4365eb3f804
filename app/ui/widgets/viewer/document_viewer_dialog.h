#pragma once

#include "core/completion.h"
#include "models/chat_context_ref.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace orvo {

struct FloatingChatBinding;

// A neighbouring file the viewer can step to; its bytes are loaded when the user steps there.
struct ViewerFile {
    QString name;
    std::function<QCoro::Task<QByteArray>()> loadBytes;
    std::optional<ChatContextRef> context;
};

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
    // The files around the shown one, and its index among them; both none when it is not there.
    std::optional<QList<ViewerFile>> neighbours;
    std::optional<int> index;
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
    // Loads the neighbour `step` places away and shows it; on failure the shown file stays and
    // the failure is reported in the viewer.
    QCoro::Task<> stepBy(int step);

protected:
    void done(int result) override;

private:
    DocumentViewerRequest m_request;
    Completion<bool> m_closed;
    std::optional<QString> m_error;
    bool m_forwarding = false;
    bool m_stepping = false;
    QLabel *m_title = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_forward = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;

    void showError(const QString &message);
    void updateStepButtons();
};

QCoro::Task<> showDocumentViewer(QWidget *parent, DocumentViewerRequest request);

} // namespace orvo
