/*
 * Turns a modal dialog's end into an awaitable result code. One completion is fed both by the
 * dialog finishing and by its destruction, and a registered callback finishes the dialog when the
 * session ends. Once the wait is over the callback is withdrawn and the dialog is deleted later.
 */
#include "ui/chat/details/session_dialog.h"

#include "core/completion.h"
#include "services/control_plane/gateway/session_request_registry.h"

#include <QDialog>
#include <QPointer>

namespace orvo {

QCoro::Task<int> showSessionDialog(QDialog *dialog,
                                   std::shared_ptr<SessionRequestRegistry> registry)
{
    QPointer<QDialog> shown(dialog);
    if (!shown)
        co_return QDialog::Rejected;
    SessionRequestRegistry::Untrack untrack;
    if (registry) {
        // done() rather than reject(): a dialog that refuses "no" while it waits for the server
        // still goes with the session.
        untrack = registry->track([shown] {
            if (shown)
                shown->done(QDialog::Rejected);
        });
    }
    int result = QDialog::Rejected;
    if (shown && !(registry && registry->isClosed())) {
        Completion<int> answer;
        QObject::connect(shown, &QDialog::finished, shown,
                         [answer](int code) { answer.complete(code); });
        // Destruction emits no finished signal, so without this connection the coroutine would
        // wait for ever.
        QObject::connect(shown, &QObject::destroyed,
                         [answer] { answer.complete(QDialog::Rejected); });
        shown->open();
        QCoro::Task<int> waiting = answer.wait();
        result = co_await std::move(waiting);
    }
    if (untrack)
        untrack();
    if (shown)
        shown->deleteLater();
    co_return result;
}

} // namespace orvo
