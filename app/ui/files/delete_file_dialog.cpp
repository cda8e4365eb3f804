#include "ui/files/delete_file_dialog.h"

#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/files/files_metrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

DeleteFileDialog::DeleteFileDialog(const QString &filename, QWidget *parent) : QDialog(parent)
{
    const QString title = QStringLiteral("Delete file permanently?");
    setObjectName(QStringLiteral("delete-file-dialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("delete-file-title"));
    design::applyTextStyle(heading, design::TextRole::dialogTitle);
    layout->addWidget(heading);
    auto *text = new QLabel(QString::fromUtf8("Delete “") + filename +
                                QString::fromUtf8("” from its file pool? This cannot be undone. "
                                                  "Chat links to this file will stop working; "
                                                  "the messages stay."),
                            this);
    text->setObjectName(QStringLiteral("delete-file-text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFixedWidth(360);
    design::applyTextStyle(text, design::TextRole::dialogText);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("delete-file-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    connect(cancel, &QPushButton::clicked, this, &DeleteFileDialog::reject);
    buttons->addWidget(cancel);
    auto *confirm = new QPushButton(QStringLiteral("Delete"), this);
    confirm->setObjectName(QStringLiteral("delete-file-confirm"));
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; }")
            .arg(files::palette::color(files::palette::dangerButtonFill).name(QColor::HexRgb),
                 files::palette::color(files::palette::dangerButtonText).name(QColor::HexRgb)));
    connect(confirm, &QPushButton::clicked, this, &DeleteFileDialog::accept);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    cancel->setDefault(true);
    cancel->setFocus(Qt::OtherFocusReason);
    setFocusProxy(cancel);
}

DeleteFileDialog::~DeleteFileDialog()
{
    m_result.complete(false);
}

void DeleteFileDialog::accept()
{
    m_result.complete(true);
    QDialog::accept();
}

void DeleteFileDialog::reject()
{
    m_result.complete(false);
    QDialog::reject();
}

QCoro::Task<bool> showDeleteFileConfirmation(QWidget *parent, QString filename)
{
    QPointer<DeleteFileDialog> dialog =
        new DeleteFileDialog(filename, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_return co_await dialog->result();
}

} // namespace orvo
