#pragma once

#include "services/control_plane/business_setup/business_setup.h"
#include "ui/account_pages/page_frame.h"
#include "ui/account_pages/page_rows.h"

#include <QCoro/QCoroTask>

#include <QTime>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AppStore;

struct BusinessSetupPageInputs {
    QString botId;
    QString botName;
    std::shared_ptr<BusinessSetupClient> client;
    // True while the session that opened the page holds and the bot is still stored.
    std::function<bool()> isCurrent;
    // Listened to, to notice account or bot changes.
    std::shared_ptr<AppStore> store;
    // Asks for a time of day; none when dismissed. Our own picker on QTimeEdit when null.
    std::function<QCoro::Task<std::optional<QTime>>(QWidget *parent, QTime initial)> pickTime;
};

// One bot's business setup in four steps: its role, a service connector with its token and
// discovered tools, exception monitors from the connector's presets, and a daily briefing in the
// bot's chat. Lives in the home's modal dialog; emits closeRequested() from its back control.
class BusinessSetupPage : public account_pages::KeptPage {
    Q_OBJECT
public:
    explicit BusinessSetupPage(BusinessSetupPageInputs inputs, QWidget *parent = nullptr);
    ~BusinessSetupPage() override;

    // Seconds since the epoch as local "yyyy-MM-dd HH:mm:ss", or "Not checked yet".
    static QString checkedAt(const Json &value);
    // The status word of a monitor.
    static QString monitorStatus(const Json &monitor);
    // Our own time-of-day picker: none when dismissed.
    static QCoro::Task<std::optional<QTime>> pickTimeOfDay(QWidget *parent, QTime initial);

signals:
    void closeRequested();

protected:
    void build(account_pages::PageParts &parts) override;

private:
    bool current() const override;
    void changed();
    const Connector *connection() const;
    QString tool() const;
    bool hasBriefingTool() const;
    QString clock() const;

    QCoro::Task<> load();
    QCoro::Task<> run(std::function<QCoro::Task<>()> action, std::optional<QString> success);
    QCoro::Task<> select(QString connectorId);
    QCoro::Task<> token();
    QCoro::Task<> briefing();
    QCoro::Task<> chooseTime();
    QCoro::Task<bool> confirm(QString title, QString message);
    QCoro::Task<> confirmThenRun(QString title, QString message,
                                 std::function<QCoro::Task<>()> action,
                                 std::optional<QString> success);

    QList<account_pages::PageRowFace> connectorFaces() const;
    QList<account_pages::PageRowFace> presetFaces(bool addable) const;
    QList<account_pages::PageRowFace> monitorFaces() const;
    QList<account_pages::PageRowFace> briefingFaces() const;
    void addPreset(int index);
    void monitorAction(const QString &id, int action);
    void cancelBriefing(const QString &id);

    BusinessSetupPageInputs m_inputs;
    QList<Connector> m_connectors;
    std::optional<BusinessMonitors> m_monitors;
    std::optional<BusinessBriefingPage> m_briefings;
    QList<Json> m_presets;
    std::optional<QString> m_selectedConnectorId;
    QString m_role = QStringLiteral("support");
    QTime m_briefingTime = QTime(9, 0);
    std::int64_t m_loadGeneration = 0;
    account_pages::TrackedDialogs m_dialogs;
};

} // namespace orvo
