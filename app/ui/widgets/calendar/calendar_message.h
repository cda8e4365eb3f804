#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace orvo {

// The centred calendar notice, with "Try again" under it when a retry is given.
class CalendarMessage : public QWidget {
    Q_OBJECT
public:
    explicit CalendarMessage(QWidget *parent = nullptr);
    CalendarMessage(const QString &text, std::function<void()> retry, QWidget *parent = nullptr);

    void setMessage(const QString &text, std::function<void()> retry = {});
    QString text() const;
    QPushButton *retryButton() const { return m_retry; }

private:
    QLabel *m_text = nullptr;
    QPushButton *m_retry = nullptr;
    std::function<void()> m_onRetry;
};

} // namespace orvo
