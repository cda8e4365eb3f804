#pragma once

#include "models/chat_records.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace orvo {

using AutonomyLoader = std::function<QCoro::Task<QString>(QString botId)>;
using AutonomyChange = std::function<QCoro::Task<QString>(QString botId, QString autonomy)>;

// The sentence under the choice, after the bot's name.
QString autonomyExplanation(const QString &value, const QString &botName);

// The "AUTONOMY" card: how freely the bot acts in calls, texts and email. A pick is shown at once
// and saved; the server's answer is shown, and any failure restores the value before it.
class BotAutonomyCard : public QWidget {
    Q_OBJECT
public:
    BotAutonomyCard(BotPtr bot, AutonomyLoader load, AutonomyChange change,
                    QWidget *parent = nullptr);

    const std::optional<QString> &autonomy() const { return m_autonomy; }
    int revision() const { return m_revision; }
    bool isSaving() const { return m_saving; }
    const std::optional<QString> &error() const { return m_error; }

    QCoro::Task<> load();
    QCoro::Task<> change(QString value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    BotPtr m_bot;
    AutonomyLoader m_load;
    AutonomyChange m_change;
    std::optional<QString> m_autonomy;
    int m_revision = 0;
    bool m_saving = false;
    bool m_started = false;
    std::optional<QString> m_error;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace orvo
