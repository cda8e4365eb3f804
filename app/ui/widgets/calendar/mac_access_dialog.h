#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <QDialog>

#include <functional>

namespace orvo {

// Shown when Orvo cannot use this computer's calendars: how to allow it, and a way to the
// system's privacy settings for calendars where there are any. Completes when it closes.
class MacAccessDialog : public QDialog {
    Q_OBJECT
public:
    // `openSettings` opens the settings; without one the button is disabled and says why.
    explicit MacAccessDialog(QWidget *parent = nullptr, std::function<void()> openSettings = {});
    ~MacAccessDialog() override;

    QCoro::Task<bool> closed() const { return m_closed.wait(); }

    void done(int result) override;

    // Why "Open System Settings" is disabled when there is nothing to open.
    static QString noCalendarSettingsReason();

private:
    Completion<bool> m_closed;
};

// Opens the dialog over `view`'s window and completes when it closed.
QCoro::Task<> showMacAccessDialog(QWidget *view);

} // namespace orvo
