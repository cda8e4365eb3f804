#pragma once

#include "core/completion.h"
#include "models/chat_records.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QMap>
#include <QStringList>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace orvo {

struct GroupCreatorInputs {
    QList<BotPtr> bots; // offered in this order
};

// The group creator: the user ticks two or more teammates for a new group conversation and gets
// their ids back, in the order they were (last) ticked. It creates nothing itself. A click
// outside it cancels, as "Cancel" does.
//   const std::optional<QStringList> ids = co_await showGroupCreator(window, bots);
class GroupCreatorDialog : public QDialog {
    Q_OBJECT
public:
    explicit GroupCreatorDialog(GroupCreatorInputs inputs, QWidget *parent = nullptr);
    ~GroupCreatorDialog() override;

    // The chosen ids, or none when cancelled, dismissed or destroyed.
    QCoro::Task<std::optional<QStringList>> result() const { return m_result.wait(); }
    QStringList chosen() const { return m_chosen; }

public slots:
    void reject() override;

private:
    void toggle(const QString &botId, bool on);
    void create();

    GroupCreatorInputs m_inputs;
    QStringList m_chosen;
    QMap<QString, QCheckBox *> m_checks;
    QPushButton *m_create = nullptr;
    Completion<std::optional<QStringList>> m_result;
};

QCoro::Task<std::optional<QStringList>> showGroupCreator(QWidget *parent, QList<BotPtr> bots);

} // namespace orvo
