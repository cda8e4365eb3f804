#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>

namespace orvo {

// "Delete file permanently?": answers true only for "Delete"; "Cancel" (focused at first),
// Escape and closing answer false.
class DeleteFileDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeleteFileDialog(const QString &filename, QWidget *parent = nullptr);
    // Another question of the same shape: keys "<key>-dialog", "<key>-title", "<key>-text",
    // "<key>-cancel", "<key>-confirm"; `danger` paints the confirming button red.
    DeleteFileDialog(const QString &key, const QString &title, const QString &text,
                     const QString &confirmLabel, bool danger, QWidget *parent = nullptr,
                     const QString &cancelLabel = QStringLiteral("Cancel"));
    ~DeleteFileDialog() override;
    QCoro::Task<bool> result() const { return m_result.wait(); }

public slots:
    void accept() override;
    void reject() override;

private:
    Completion<bool> m_result;
};

QCoro::Task<bool> showDeleteFileConfirmation(QWidget *parent, QString filename);
QCoro::Task<bool> showFileQuestion(QWidget *parent, QString key, QString title, QString text,
                                   QString confirmLabel, bool danger,
                                   QString cancelLabel = QStringLiteral("Cancel"));

} // namespace orvo
