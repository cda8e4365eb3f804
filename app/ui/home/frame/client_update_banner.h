/*
 * Declares an update strip that is driven wholly by one inputs struct: each setInputs call
 * replaces the text, button states and callbacks together.
 */
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace orvo {

struct ClientUpdateReadyBannerInputs {
    QString version;
    std::int64_t build = 0;
    // Turns both buttons off and changes the restart caption while true.
    bool installing = false;
    std::optional<QString> blockedReason; // why restarting must wait
    std::function<void()> onRestart;
    std::function<void()> onLater;
};

// The strip that offers to restart into a downloaded client update.
class ClientUpdateReadyBanner : public QWidget {
    Q_OBJECT
public:
    explicit ClientUpdateReadyBanner(QWidget *parent = nullptr);

    static QString message(const QString &version, std::int64_t build);

    void setInputs(ClientUpdateReadyBannerInputs inputs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Kept whole because the click handlers read the callbacks from here.
    ClientUpdateReadyBannerInputs m_inputs;
    QLabel *m_message = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_restart = nullptr;
};

} // namespace orvo
