#pragma once

#include "core/completion.h"
#include "models/chat_records.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

namespace orvo {

struct ForwardTargetInputs {
    QList<BotPtr> candidates; // offered in this order
};

// The simple "Forward to" chooser of a document forward: one option per teammate, with its
// avatar and its name on one line; choosing one answers its id, a click outside answers none.
class ForwardTargetDialog : public QDialog {
    Q_OBJECT
public:
    explicit ForwardTargetDialog(ForwardTargetInputs inputs, QWidget *parent = nullptr);
    ~ForwardTargetDialog() override;

    QCoro::Task<std::optional<QString>> result() const { return m_result.wait(); }

public slots:
    void reject() override;

private:
    Completion<std::optional<QString>> m_result;
};

QCoro::Task<std::optional<QString>> showForwardTargetChooser(QWidget *parent,
                                                             QList<BotPtr> candidates);

} // namespace orvo
