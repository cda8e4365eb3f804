/*
 * Shows an update offer and then, in the same window, the progress of its download. The owner
 * hears the user's answer through the callbacks in Choices and drives the second stage with
 * setProgress and showStatus. Two flags steer it: `m_answered` lets only the first answer to the
 * offer count, and `m_downloading` turns Escape and closing from "Later" into "Cancel". The window
 * does not return from the download stage to the offer.
 */
#include "updater/update_offer_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo::host::updater {

UpdateOfferWindow::UpdateOfferWindow(const QString &version, const QString &notes,
                                     Choices choices, QWidget *parent)
    : QDialog(parent), m_choices(std::move(choices))
{
    setObjectName(QStringLiteral("updater-offer"));
    setWindowTitle(QStringLiteral("Software Update"));
    setAccessibleName(QStringLiteral("Software Update"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Orvo %1 is available.").arg(version), this);
    heading->setObjectName(QStringLiteral("updater-version"));
    // Plain text keeps Qt from guessing the format and rendering markup in the version string.
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    auto *notesView = new QPlainTextEdit(notes, this);
    notesView->setObjectName(QStringLiteral("updater-notes"));
    notesView->setAccessibleName(QStringLiteral("Release notes"));
    notesView->setReadOnly(true);
    layout->addWidget(notesView);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("updater-status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->hide();
    layout->addWidget(m_status);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("updater-progress"));
    m_progress->setAccessibleName(QStringLiteral("Download progress"));
    m_progress->hide();
    layout->addWidget(m_progress);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    m_later = new QPushButton(QStringLiteral("Later"), this);
    m_later->setObjectName(QStringLiteral("updater-later"));
    m_later->setAccessibleName(QStringLiteral("Later"));
    // Dialog buttons are auto-default unless told otherwise, and Return would then press this one
    // whenever it has the focus.
    m_later->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("updater-cancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    m_cancel->setAutoDefault(false);
    m_cancel->hide();
    m_install = new QPushButton(QStringLiteral("Install and Restart"), this);
    m_install->setObjectName(QStringLiteral("updater-install"));
    m_install->setAccessibleName(QStringLiteral("Install and Restart"));
    m_install->setDefault(true);
    buttons->addWidget(m_later);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_install);
    layout->addLayout(buttons);

    connect(m_install, &QPushButton::clicked, this, [this] {
        if (m_downloading || m_answered)
            return;
        m_answered = true;
        // At once, so that Escape from now on cancels the download about to start.
        showDownloading();
        if (m_choices.install)
            m_choices.install();
    });
    connect(m_later, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    m_install->setFocus();
    resize(480, 320);
}

void UpdateOfferWindow::showDownloading()
{
    m_downloading = true;
    m_install->hide();
    m_later->hide();
    m_cancel->show();
    m_cancel->setDefault(true);
    m_progress->show();
    showStatus(QStringLiteral("Downloading the update…"));
}

void UpdateOfferWindow::setProgress(qint64 received, qint64 total)
{
    // Byte counts are 64-bit but the bar takes int, so progress is scaled to thousandths: 30 MB of
    // 120 MB gives 250. An unknown total, zero or negative, shows an empty bar instead of dividing
    // by zero.
    m_progress->setRange(0, 1000);
    m_progress->setValue(total > 0 ? int(received * 1000 / total) : 0);
}

void UpdateOfferWindow::showStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setAccessibleName(text);
    m_status->show();
}

void UpdateOfferWindow::reject()
{
    // Escape and closing answer as the visible button: "Later" on the offer, "Cancel" later.
    if (m_downloading) {
        // The callback is emptied before it runs, so a second Escape cancels nothing twice.
        // QDialog::reject is not called here: the window stays open, and QDialog ignores a close
        // that leaves it visible, until the owner closes it.
        if (m_choices.cancel)
            std::exchange(m_choices.cancel, {})();
        return;
    }
    if (m_answered)
        return;
    // Set before QDialog::reject, whose signals could lead back into this method; the later
    // callback then runs once, after the dialog is hidden.
    m_answered = true;
    QDialog::reject();
    if (m_choices.later)
        m_choices.later();
}

} // namespace orvo::host::updater
