#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <QDialog>

#include <functional>

namespace orvo {

// Shown when this computer denies Orvo access to its calendars: how to allow it, and a way to
// the system's privacy settings for calendars. Completes when it closes.
class MacAccessDialog : public QDialog {
    Q_OBJECT
public:
    // `openSettings` opens the settings (the system's privacy pane for calendars by default).
    explicit MacAccessDialog(QWidget *parent = nullptr, std::function<void()> openSettings = {});
    ~MacAccessDialog() override;

    QCoro::Task<bool> closed() const { return m_closed.wait(); }

    void done(int result) override;

    // Where "Open System Settings" leads.
    static void openCalendarPrivacySettings();

private:
    Completion<bool> m_closed;
};

// Opens the dialog over `view`'s window and completes when it closed.
QCoro::Task<> showMacAccessDialog(QWidget *view);

} // namespace orvo
