#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvo::host::updater {

// Our updater's own window: the offer ("Install and Restart", "Later"), then the download's
// progress with "Cancel". Return installs; Escape or closing is "Later" (or "Cancel" while
// downloading).
class UpdateOfferWindow : public QDialog {
public:
    struct Choices {
        std::function<void()> install;
        std::function<void()> later;
        std::function<void()> cancel;
    };

    UpdateOfferWindow(const QString &version, const QString &notes, Choices choices,
                      QWidget *parent = nullptr);

    // From the offer to the download.
    void showDownloading();
    void setProgress(qint64 received, qint64 total);
    void showStatus(const QString &text);

protected:
    void reject() override;

private:
    Choices m_choices;
    bool m_downloading = false;
    bool m_answered = false;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace orvo::host::updater
