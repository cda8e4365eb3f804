/*
 * Asks the user a yes/no question in a window-modal dialog and hands the answer back through a
 * coroutine. buildViewerQuestion lays out the widgets and wires the two buttons to the dialog's
 * accept and reject. askViewerQuestion opens the dialog and suspends until a completion gets its
 * value, either from the dialog's finished signal or from its destruction.
 */
#include "ui/widgets/viewer/viewer_questions.h"

#include "core/completion.h"
#include "ui/design/controls.h"
#include "ui/design/typography.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Largest size in pixels of the scrolling text area, not of the whole dialog: longer text scrolls,
// so the title and the buttons stay in view.
constexpr int kViewerQuestionMaxWidth = 480;
constexpr int kViewerQuestionMaxHeight = 240;

QDialog *buildViewerQuestion(QWidget *parent, const ViewerQuestion &question)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(kViewerQuestionName));
    dialog->setWindowTitle(question.title);
    dialog->setAccessibleName(question.title);
    // The dialog frees itself once closed, so askViewerQuestion has no delete and must not touch
    // the dialog after the answer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    design::setVariant(dialog, design::Variant::dialog);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(question.title, dialog);
    // Plain text keeps markup in the caller's strings from being rendered; the heading and body
    // labels do the same.
    title->setTextFormat(Qt::PlainText);
    design::applyTextStyle(title, design::TextRole::topBarTitle);
    layout->addWidget(title);

    // Created without a parent because the scroll area takes ownership in setWidget.
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    if (!question.heading.isEmpty()) {
        auto *heading = new QLabel(question.heading, content);
        heading->setObjectName(QStringLiteral("viewer-question-heading"));
        heading->setTextFormat(Qt::PlainText);
        heading->setWordWrap(true);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        contentLayout->addWidget(heading);
    }
    auto *body = new QLabel(question.body, content);
    body->setObjectName(QStringLiteral("viewer-question-body"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contentLayout->addWidget(body);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumSize(kViewerQuestionMaxWidth, kViewerQuestionMaxHeight);
    layout->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("viewer-question-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *accept = new QPushButton(question.acceptLabel, dialog);
    accept->setObjectName(QStringLiteral("viewer-question-accept"));
    design::setVariant(accept, design::Variant::filledButton);
    accept->setDefault(true);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(accept);
    layout->addLayout(buttons);
    return dialog;
}

} // namespace

QCoro::Task<bool> askViewerQuestion(QWidget *parent, ViewerQuestion question)
{
    QDialog *dialog = buildViewerQuestion(parent, question);
    // Both handlers capture copies that have to share one state with this completion. On a normal
    // close finished fires before the deferred deletion, so the later complete(false) must leave
    // the first answer standing.
    const Completion<bool> answer;
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answer](int result) { answer.complete(result == QDialog::Accepted); });
    // A dialog destroyed without an answer (its parent went) counts as no.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer.complete(false); });
    dialog->open();
    QCoro::Task<bool> waiting = answer.wait();
    co_return co_await std::move(waiting);
}

} // namespace orvo
