#pragma once

#include <QCoro/QCoroTask>

#include <memory>

class QDialog;

namespace orvo {

class SessionRequestRegistry;

// Shows `dialog` modally over its window and yields its result code. With a registry, the end of
// the signed-in session closes it unanswered (QDialog::Rejected), and a registry that is already
// closed never shows it: a question must not outlive the session it belongs to, as the sheet it
// was asked from does not. A dialog destroyed while open also yields QDialog::Rejected. The
// dialog is deleted later once it has closed, so its caller may still read it.
QCoro::Task<int> showSessionDialog(QDialog *dialog,
                                   std::shared_ptr<SessionRequestRegistry> registry);

} // namespace orvo
