/*
 * Asks a yes/no question in a dialog and delivers the answer as an awaitable bool. The free
 * functions build the dialog and hand it to one coroutine, which opens it and waits on its result.
 * Confirming completes that result with true; cancelling, or destroying the dialog, completes it
 * with false, so a caller isn't left waiting when the parent window goes away. The dialog deletes
 * itself on closing, so callers never hold it.
 */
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

// The message is joined with + rather than arg(), so a filename containing something like "%1" is
// kept as it is.
DeleteFileDialog::DeleteFileDialog(const QString &filename, QWidget *parent)
    : DeleteFileDialog(QStringLiteral("delete-file"), QStringLiteral("Delete file permanently?"),
                       QString::fromUtf8("Delete “") + filename +
                           QString::fromUtf8("” from its file pool? This cannot be undone. "
                                             "Chat links to this file will stop working; "
                                             "the messages stay."),
                       QStringLiteral("Delete"), true, parent)
{}

DeleteFileDialog::DeleteFileDialog(const QString &key, const QString &title, const QString &message,
                                   const QString &confirmLabel, bool danger, QWidget *parent,
                                   const QString &cancelLabel)
    : QDialog(parent)
{
    // The key prefixes the object names of the dialog and its parts: "delete-file" gives
    // "delete-file-dialog", "delete-file-confirm" and so on. Changing a key therefore renames them
    // all.
    setObjectName(key + QStringLiteral("-dialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(key + QStringLiteral("-title"));
    design::applyTextStyle(heading, design::TextRole::dialogTitle);
    layout->addWidget(heading);
    auto *text = new QLabel(message, this);
    text->setObjectName(key + QStringLiteral("-text"));
    // The message can contain a filename, so characters such as < and & must show literally.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFixedWidth(360);
    design::applyTextStyle(text, design::TextRole::dialogText);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(cancelLabel, this);
    cancel->setObjectName(key + QStringLiteral("-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    // Cancel goes through the overridden reject(), the same virtual that QDialog calls for Escape
    // and the window's close button, so these ways out all answer false.
    connect(cancel, &QPushButton::clicked, this, &DeleteFileDialog::reject);
    buttons->addWidget(cancel);
    auto *confirm = new QPushButton(confirmLabel, this);
    confirm->setObjectName(key + QStringLiteral("-confirm"));
    if (danger)
        confirm->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; color: %2; }")
                .arg(files::palette::color(files::palette::dangerButtonFill).name(QColor::HexRgb),
                     files::palette::color(files::palette::dangerButtonText).name(QColor::HexRgb)));
    else
        design::setVariant(confirm, design::Variant::filledButton);
    connect(confirm, &QPushButton::clicked, this, &DeleteFileDialog::accept);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    // Cancel is the default and has the focus, so pressing Enter straight away declines instead of
    // confirming.
    cancel->setDefault(true);
    cancel->setFocus(Qt::OtherFocusReason);
    setFocusProxy(cancel);
}

// Covers a dialog destroyed while still open, for example along with its parent. After accept() or
// reject() this is a further call on the same result, and the earlier answer has to stand.
DeleteFileDialog::~DeleteFileDialog()
{
    m_result.complete(false);
}

void DeleteFileDialog::accept()
{
    // The answer is given before the base class closes the dialog, which also schedules its
    // deletion when WA_DeleteOnClose is set.
    m_result.complete(true);
    QDialog::accept();
}

void DeleteFileDialog::reject()
{
    m_result.complete(false);
    QDialog::reject();
}

namespace {

// The pointer must not be null on entry. open() returns at once, so the wait happens in co_await,
// and the dialog is not touched after that because it may already be gone.
QCoro::Task<bool> askFileQuestion(QPointer<DeleteFileDialog> dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_return co_await dialog->result();
}

} // namespace

// Not a coroutine itself: the dialog is built before the call returns, so the arguments are needed
// only until then. The dialog is parented to the top-level window rather than to `parent`, so it
// survives if only that inner widget is destroyed.
QCoro::Task<bool> showDeleteFileConfirmation(QWidget *parent, QString filename)
{
    return askFileQuestion(new DeleteFileDialog(filename, parent ? parent->window() : nullptr));
}

QCoro::Task<bool> showFileQuestion(QWidget *parent, QString key, QString title, QString text,
                                   QString confirmLabel, bool danger, QString cancelLabel)
{
    return askFileQuestion(new DeleteFileDialog(key, title, text, confirmLabel, danger,
                                                parent ? parent->window() : nullptr,
                                                cancelLabel));
}

} // namespace orvo
