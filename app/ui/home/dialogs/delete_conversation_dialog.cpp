/*
 * Asks for confirmation before a conversation is deleted and hands the answer back as a bool task.
 * The wording is picked once from the inputs, then laid out as title, text and two buttons. Clicks
 * end in accept() or reject(), which record the answer in m_result before closing, and the
 * destructor records a false for a dialog that goes away without either. The code counts on the
 * first recorded answer being the one the waiting caller gets.
 */
#include "ui/home/dialogs/delete_conversation_dialog.h"

#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

namespace deleteMetrics = dialogs::metrics;

// The three strings that differ between the two cases, chosen together so that title, text and
// button agree.
struct DeleteWording {
    QString title;
    QString text;
    QString confirm;
};

// The teammate's name is used only for a direct chat; a group ignores it. With the name "Ada" the
// title is "Delete Ada and computer?", and with no name it is "Delete teammate and computer?".
DeleteWording wordingFor(const DeleteConversationInputs &inputs)
{
    if (inputs.group)
        return {QStringLiteral("Delete this group chat?"),
                QStringLiteral("This removes the group conversation and its local history. The "
                               "teammates and their computers will stay."),
                QStringLiteral("Delete group chat")};
    return {QStringLiteral("Delete ") + inputs.teammateName.value_or(QStringLiteral("teammate")) +
                QStringLiteral(" and computer?"),
            QStringLiteral("This deletes the teammate, its remote computer, and this chat from "
                           "Orvo. This action cannot be undone."),
            QStringLiteral("Delete teammate + computer")};
}

} // namespace

DeleteConversationDialog::DeleteConversationDialog(DeleteConversationInputs inputs, QWidget *parent)
    : QDialog(parent, Qt::Popup)
{
    const DeleteWording wording = wordingFor(inputs);
    setObjectName(QStringLiteral("delete-conversation-dialog"));
    setWindowTitle(wording.title);
    setAccessibleName(wording.title);
    design::setVariant(this, design::Variant::dialog);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(deleteMetrics::padding, deleteMetrics::padding,
                               deleteMetrics::padding, deleteMetrics::padding);
    layout->setSpacing(deleteMetrics::gap);
    auto *title = new QLabel(wording.title, this);
    title->setObjectName(QStringLiteral("delete-conversation-title"));
    // The title can contain a teammate's name. Without the plain format, QLabel would guess the
    // format and could render a name with tags in it as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    // A wrapped label needs a known width to work out its height. The 380 here plus 22 padding on
    // either side makes the dialog 424 wide, unless the button row needs more.
    title->setFixedWidth(deleteMetrics::confirmationWidth);
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    layout->addWidget(title);
    auto *text = new QLabel(wording.text, this);
    text->setObjectName(QStringLiteral("delete-conversation-text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFixedWidth(deleteMetrics::confirmationWidth);
    design::applyTextStyle(text, design::TextRole::dialogText);
    layout->addWidget(text);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("delete-conversation-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    connect(cancel, &QPushButton::clicked, this, &DeleteConversationDialog::reject);
    buttons->addWidget(cancel);
    auto *confirm = new QPushButton(wording.confirm, this);
    confirm->setObjectName(QStringLiteral("delete-conversation-confirm"));
    design::setVariant(confirm, design::Variant::destructiveButton);
    connect(confirm, &QPushButton::clicked, this, &DeleteConversationDialog::accept);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
}

DeleteConversationDialog::~DeleteConversationDialog()
{
    // Covers a dialog destroyed while still open, for example along with its parent, so the caller
    // is not left waiting. After accept() or reject() it comes second and must not change the
    // answer.
    m_result.complete(false);
}

void DeleteConversationDialog::accept()
{
    // Recorded before the base class closes the dialog, because closing leads to deletion and the
    // destructor then records false.
    m_result.complete(true);
    QDialog::accept();
}

void DeleteConversationDialog::reject()
{
    m_result.complete(false);
    QDialog::reject();
}

QCoro::Task<bool> showDeleteConversationConfirmation(QWidget *parent, bool group,
                                                     std::optional<QString> teammateName)
{
    QPointer<DeleteConversationDialog> dialog = new DeleteConversationDialog(
        DeleteConversationInputs{group, std::move(teammateName)}, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and runs no event loop of its own; the coroutine suspends on the next
    // line until an answer is recorded.
    dialog->open();
    co_return co_await dialog->result();
}

} // namespace orvo
