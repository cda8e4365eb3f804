#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>

#include <optional>

namespace orvo {

struct DeleteConversationInputs {
    bool group = false;
    std::optional<QString> teammateName; // a direct chat's teammate, when found
};

// Asks before a conversation is deleted and says what goes with it: a group chat loses only its
// local conversation, a direct chat its teammate and the teammate's remote computer. It answers
// true only when confirmed; "Cancel" and a click outside answer false.
//   if (co_await showDeleteConversationConfirmation(window, false, bot->name)) …
class DeleteConversationDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeleteConversationDialog(DeleteConversationInputs inputs, QWidget *parent = nullptr);
    ~DeleteConversationDialog() override;

    QCoro::Task<bool> result() const { return m_result.wait(); }

public slots:
    void accept() override;
    void reject() override;

private:
    Completion<bool> m_result;
};

QCoro::Task<bool> showDeleteConversationConfirmation(QWidget *parent, bool group,
                                                     std::optional<QString> teammateName);

} // namespace orvo
