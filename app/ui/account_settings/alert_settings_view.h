#pragma once

#include "services/control_plane/owner_alerts/owner_alerts.h"

#include <QCoro/QCoroTask>

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace orvo {

struct AlertSettingsViewInputs {
    std::function<QCoro::Task<std::optional<OwnerAlertSettings>>()> load;
    std::function<void()> onOpenProfile;
    int reloadToken = 0;
};

// How the bots' alerts reach the owner: texts to the profile's number, phone notifications and
// the chat. It loads when first given inputs and again for each new reload token; only the
// newest of overlapping loads shows its result.
class AlertSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AlertSettingsView(QWidget *parent = nullptr);

    void setInputs(AlertSettingsViewInputs inputs);

    bool isLoading() const { return m_loading; }
    const std::optional<OwnerAlertSettings> &settings() const { return m_settings; }
    const std::optional<QString> &loadError() const { return m_loadError; }

    // The view's lines for the settings it shows (also used to size the page before showing).
    static QString phoneLine(const std::optional<QString> &phone);
    static QString pushLine(const std::optional<std::int64_t> &devices);

private:
    QCoro::Task<> load();
    void render();

    AlertSettingsViewInputs m_inputs;
    bool m_hasInputs = false;
    std::optional<OwnerAlertSettings> m_settings;
    bool m_loading = true;
    std::optional<QString> m_loadError;
    std::int64_t m_generation = 0;
    QVBoxLayout *m_column;
};

} // namespace orvo
