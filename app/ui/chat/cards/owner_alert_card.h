#pragma once

#include "models/message_parts.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;

namespace orvo {

// The line under a one-off owner alert that tells how it reached the owner's phone; the set-up
// link points to the alert settings.
struct OwnerAlertFooter {
    QString text;
    bool setUpLink = false;
    bool operator==(const OwnerAlertFooter &other) const = default;
};

// None for a schedule alert.
std::optional<OwnerAlertFooter> ownerAlertFooter(const OwnerAlert &alert);

struct OwnerAlertCardInputs {
    OwnerAlert alert;
    std::function<void()> onOpenAlertSettings;  // none: the set-up link is plain text
    std::function<void()> onOpenScheduledTasks; // none: a schedule alert is not tappable
};

// An alert a bot raised for its owner: title, message and, for one-off alerts, the footer. A
// schedule alert with onOpenScheduledTasks opens the scheduled tasks when clicked or activated
// by keyboard ("owner-alert-open-scheduled").
class OwnerAlertCard : public QWidget {
    Q_OBJECT
public:
    explicit OwnerAlertCard(QWidget *parent = nullptr);

    void setInputs(OwnerAlertCardInputs inputs);
    const OwnerAlertCardInputs &inputs() const { return m_inputs; }
    bool isTappable() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void contentChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OwnerAlertCardInputs m_inputs;
    QFrame *m_frame = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_footer = nullptr;
    QPushButton *m_setUp = nullptr;
};

} // namespace orvo
