#pragma once

#include "models/account_storage.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

struct StorageBannerInputs {
    AccountStorage storage;
    std::function<void()> onManage;
    std::function<void()> onDismiss;
};

// The strip above the page that warns that the account's storage is filling up, with a way to the
// storage settings and, at the warning level only, a dismiss button.
class StorageBanner : public QWidget {
    Q_OBJECT
public:
    explicit StorageBanner(QWidget *parent = nullptr);

    static QString message(const AccountStorage &storage);

    void setInputs(StorageBannerInputs inputs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor tone() const;

    StorageBannerInputs m_inputs;
    QLabel *m_icon = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_manage = nullptr;
    QToolButton *m_dismiss = nullptr;
};

} // namespace orvo
