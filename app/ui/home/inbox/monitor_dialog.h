#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QObject;
class QPushButton;
class QVBoxLayout;

namespace orvo {

// What the monitor dialog shows; an account that changed shows only its title.
struct MonitorDialogContent {
    QString title;
    bool accountChanged = false;
    QString body;
    QString botName;
    bool paused = false;
    bool lastCheckFailed = false;

    bool operator==(const MonitorDialogContent &other) const = default;
};

// The dialog shows `content()` and builds it again whenever `source` emits `changed()`.
struct MonitorDialogInputs {
    std::function<MonitorDialogContent()> content;
    QObject *source = nullptr;
};

// A small popup over the workspace about one inbox monitor item: its text, its bot, whether the
// monitor runs, and whether its latest check failed. "Close", Escape and a click outside answer
// false; "Open chat" answers true.
class MonitorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 440;

    explicit MonitorDialog(MonitorDialogInputs inputs, QWidget *parent = nullptr);
    ~MonitorDialog() override;

    QCoro::Task<bool> result() const { return m_result.wait(); }

public slots:
    // Builds the content again from the inputs.
    void refresh();
    void accept() override;
    void reject() override;

private:
    MonitorDialogInputs m_inputs;
    QLabel *m_title = nullptr;
    QWidget *m_details = nullptr;
    QWidget *m_scroll = nullptr;
    QLabel *m_body = nullptr;
    QLabel *m_bot = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_failure = nullptr;
    QPushButton *m_openChat = nullptr;
    Completion<bool> m_result;
};

// Opens the dialog over `parent` and answers whether "Open chat" closed it.
QCoro::Task<bool> showMonitorDialog(QWidget *parent, MonitorDialogInputs inputs);

} // namespace orvo
