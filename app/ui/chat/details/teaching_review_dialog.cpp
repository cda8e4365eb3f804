/*
 * Lets the user correct a recorded demonstration step by step and save it as a skill, and yields
 * that skill or nothing to whoever awaits the dialog. Edits and removals go to the server through
 * the supplied functions, and the session that comes back replaces the local copy; the text fields
 * are matched to it by step id so that unsaved typing survives. One busy flag keeps these changes
 * and the save from overlapping. After each await the code checks that the dialog still exists and
 * is visible before it touches any state. A save whose outcome is unclear blocks further saves.
 */
#include "ui/chat/details/teaching_review_dialog.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/chat/details/details_metrics.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/teaching_event_summary.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTextDocument>

#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <utility>

namespace orvo {
namespace {

namespace trm = chat_details::metrics;

const QString kReviewFallback =
    QStringLiteral("Could not confirm this change. Check the server and try again.");

// Only a refusal (400 to 499) leaves a save's outcome known: nothing was made.
bool reviewRefusal(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        const std::optional<int> status = error.statusCode();
        // A status of 409 counts as a refusal; 500, a missing status or an exception of another
        // type does not, and the save then counts as unknown.
        return status && *status >= 400 && *status <= 499;
    } catch (...) {
        return false;
    }
}

// Null or non-array events give an empty string, for which the card leaves the lines out. Events
// beyond the limit are dropped without a notice.
QString reviewEventLines(const std::shared_ptr<const Json> &events)
{
    QStringList lines;
    if (events && events->is_array()) {
        for (const Json &event : *events) {
            if (lines.size() == trm::reviewEventsShown)
                break;
            lines.append(teachingEventSummary(event));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QPlainTextEdit *reviewTextField(const QString &label, int lines, int limit, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    // Tab moves on to the next control instead of typing a tab character, so the dialog can be
    // walked through by keyboard.
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // Room for the given number of lines plus the document's margin above and below and 6 pixels
    // more: with a spacing of 16, three lines and a margin of 4 this is 48 + 8 + 6 = 62.
    field->setFixedHeight(line * lines + 2 * int(field->document()->documentMargin()) + 6);
    chat_details::limitPlainText(field, limit);
    return field;
}

QString reviewCount(int used, int limit)
{
    return QString::number(used) + QLatin1Char('/') + QString::number(limit);
}

} // namespace

// Builds the fixed frame of the dialog once. What depends on the session or the state is filled in
// at the end by syncFields(), rebuildSteps() and refresh(), which later changes call again.
TeachingReviewDialog::TeachingReviewDialog(TeachingReviewInputs inputs, QWidget *parent)
    : QDialog(parent), m_inputs(std::move(inputs)), m_session(m_inputs.session)
{
    setObjectName(QStringLiteral("teaching-review-dialog"));
    setWindowTitle(QStringLiteral("Review teaching session"));
    setAccessibleName(QStringLiteral("Review teaching session"));
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 20);
    outer->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Review teaching session"), this);
    title->setObjectName(QStringLiteral("teaching-review-title"));
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    outer->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("teaching-review-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar's width is added to the content's, so the bar does not cover the right edge
    // of the cards when it appears.
    scroll->setFixedWidth(trm::reviewWidth + scroll->verticalScrollBar()->sizeHint().width());
    scroll->setMaximumHeight(trm::reviewMaxHeight);
    auto *content = new QWidget;
    content->setFixedWidth(trm::reviewWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QLabel *intro = chat_details::dimmed(
        QStringLiteral("Review each step before saving. This demonstration guides the bot; it is "
                       "not a guaranteed replay."),
        content, "teaching-review-intro");
    column->addWidget(intro);
    column->addSpacing(trm::reviewIntroBelow);
    // Tested once here; the warning is not redrawn if a later answer changes the flag, whereas the
    // Save button follows the current session.
    if (m_session.captureOverflow) {
        auto *warning = new QLabel(QStringLiteral("Input capture overflowed. This demonstration is "
                                                  "incomplete and cannot be saved as a skill."),
                                   content);
        warning->setObjectName(QStringLiteral("teaching-review-overflow"));
        warning->setWordWrap(true);
        warning->setTextFormat(Qt::PlainText);
        design::setVariant(warning, design::Variant::errorBox);
        column->addWidget(warning);
        column->addSpacing(trm::reviewWarningBelow);
    }
    m_noSteps = new QLabel(QStringLiteral("There are no steps to save."), content);
    m_noSteps->setObjectName(QStringLiteral("teaching-review-no-steps"));
    column->addWidget(m_noSteps);
    m_stepsBox = new QWidget(content);
    m_steps = new QVBoxLayout(m_stepsBox);
    m_steps->setContentsMargins(0, 0, 0, 0);
    m_steps->setSpacing(trm::reviewFieldGap);
    column->addWidget(m_stepsBox);
    column->addSpacing(trm::reviewFieldGap);
    column->addWidget(chat_details::divider(content));
    column->addSpacing(trm::reviewFieldGap);

    m_name = new QLineEdit(content);
    m_name->setObjectName(QStringLiteral("teaching-review-name"));
    m_name->setPlaceholderText(QStringLiteral("For example, Find an invoice"));
    m_name->setAccessibleName(QStringLiteral("Skill name"));
    m_name->setMaxLength(trm::skillNameLimit);
    auto *nameLabel = new QLabel(QStringLiteral("Skill name"), content);
    nameLabel->setBuddy(m_name);
    design::applyTextStyle(nameLabel, design::TextRole::fieldLabel);
    column->addWidget(nameLabel);
    column->addWidget(m_name);
    m_nameCount = chat_details::dimmed(reviewCount(0, trm::skillNameLimit), content,
                                       "teaching-review-name-count");
    m_nameCount->setAlignment(Qt::AlignRight);
    column->addWidget(m_nameCount);
    column->addSpacing(trm::reviewFieldGap);

    auto *instructionsLabel = new QLabel(QStringLiteral("When and how to use this skill"), content);
    design::applyTextStyle(instructionsLabel, design::TextRole::fieldLabel);
    column->addWidget(instructionsLabel);
    m_instructions =
        reviewTextField(QStringLiteral("When and how to use this skill"),
                        trm::reviewExplanationLines, trm::skillInstructionsLimit, content);
    m_instructions->setObjectName(QStringLiteral("teaching-review-instructions"));
    instructionsLabel->setBuddy(m_instructions);
    column->addWidget(m_instructions);
    m_instructionsCount = chat_details::dimmed(reviewCount(0, trm::skillInstructionsLimit), content,
                                               "teaching-review-instructions-count");
    m_instructionsCount->setAlignment(Qt::AlignRight);
    column->addWidget(m_instructionsCount);

    m_errorText = chat_details::errorText(content, "teaching-review-error");
    column->addSpacing(trm::reviewFieldGap);
    column->addWidget(m_errorText);
    m_unknownNote = chat_details::dimmed(
        QString::fromUtf8("The save result is unknown. This button is disabled to avoid "
                          "creating a duplicate. Close this review and check the bot’s saved "
                          "skills before taking any further action."),
        content, "teaching-review-unknown");
    m_unknownNote->setContentsMargins(0, trm::reviewNoteAbove, 0, 0);
    column->addWidget(m_unknownNote);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("teaching-review-close"));
    design::setVariant(m_close, design::Variant::textButton);
    actions->addWidget(m_close);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("teaching-review-save"));
    design::setVariant(m_save, design::Variant::filledButton);
    actions->addWidget(m_save);
    outer->addLayout(actions);

    connect(m_close, &QPushButton::clicked, this, [this] {
        if (!m_busy)
            reject();
    });
    connect(m_save, &QPushButton::clicked, this,
            [this] { home_tasks::detach(save(), "saving a teaching skill"); });
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_nameCount->setText(reviewCount(int(text.size()), trm::skillNameLimit));
        m_nameCount->setAccessibleName(QStringLiteral("Skill name: ") + m_nameCount->text());
    });
    connect(m_instructions, &QPlainTextEdit::textChanged, this, [this] {
        m_instructionsCount->setText(
            reviewCount(int(m_instructions->toPlainText().size()), trm::skillInstructionsLimit));
        m_instructionsCount->setAccessibleName(QStringLiteral("Instructions: ") +
                                               m_instructionsCount->text());
    });

    // The order matters: rebuildSteps() takes each step's field from the map and uses it
    // unchecked, so syncFields() must have made them all first.
    syncFields();
    rebuildSteps();
    refresh();
    // As tall as the review needs, up to its limit; beyond it the content scrolls.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), trm::reviewMaxHeight));
    // Registered once the widgets exist, and withdrawn in the destructor. The guarded pointer
    // keeps a late call from reaching a dialog that is gone.
    if (m_inputs.registry) {
        QPointer<TeachingReviewDialog> self(this);
        m_untrack = m_inputs.registry->track([self] {
            if (self)
                self->closeForSessionEnd();
        });
    }
    m_name->setFocus(Qt::OtherFocusReason);
}

TeachingReviewDialog::~TeachingReviewDialog()
{
    if (m_untrack)
        m_untrack();
    // Answers the waiting caller when the dialog is destroyed without having been closed, for
    // instance along with its parent. After a save or a reject() there is already an answer, and
    // that first one has to stand.
    m_result.complete(std::nullopt);
}

// The Close button, the Escape key, the window's own close control and the end of the session come
// through here, so each of them yields no skill.
void TeachingReviewDialog::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

void TeachingReviewDialog::closeForSessionEnd()
{
    // The flag stops new edits, removals and saves at once, while the dialog itself goes on the
    // next turn of the event loop, outside the registry's callback.
    m_closed = true;
    QPointer<TeachingReviewDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible())
            self->reject();
    });
}

// Matches the text fields to the session's steps by id. If b is removed from a, b and c, its field
// is deleted while those of a and c keep their text; a step not seen before gets a field filled
// with its stored explanation.
void TeachingReviewDialog::syncFields()
{
    QSet<QString> present;
    for (const TeachingStep &step : m_session.steps)
        present.insert(step.id);
    for (auto it = m_explanations.begin(); it != m_explanations.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        // erase() returns the next entry, so the loop must not advance the iterator itself in this
        // branch.
        it = m_explanations.erase(it);
    }
    for (const TeachingStep &step : m_session.steps) {
        // An existing field is left as it is even if the answer carries another explanation, so
        // text typed but not yet saved is not overwritten.
        if (m_explanations.contains(step.id))
            continue;
        QPlainTextEdit *field =
            reviewTextField(QStringLiteral("What should the bot learn from this step?"),
                            trm::reviewExplanationLines, trm::explanationLimit, m_stepsBox);
        field->setObjectName(QStringLiteral("teaching-review-explanation-") + step.id);
        field->setPlainText(step.explanation.value_or(QString()));
        m_explanations.insert(step.id, field);
    }
}

void TeachingReviewDialog::rebuildSteps()
{
    // The fields outlive their cards: what the user typed stays across every confirmed change.
    for (QPlainTextEdit *field : std::as_const(m_explanations))
        field->setParent(m_stepsBox);
    // takeAt() hands over the layout item but not the card in it, so both are disposed of here.
    // The card goes later, since one of its own buttons may have started the change that led here.
    while (QLayoutItem *item = m_steps->takeAt(0)) {
        if (QWidget *card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        delete item;
    }
    for (const TeachingStep &step : m_session.steps) {
        const QString number = QString::number(step.stepNumber);
        auto *card = new QFrame(m_stepsBox);
        card->setObjectName(QStringLiteral("teaching-review-step-") + step.id);
        design::setVariant(card, design::Variant::card);
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(14, 10, 10, 12);
        column->setSpacing(4);
        auto *top = new QHBoxLayout;
        auto *title = new QLabel(QStringLiteral("Step ") + number, card);
        design::applyTextStyle(title, design::TextRole::calmRowTitle);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        top->addWidget(title, 1);
        QToolButton *remove = chat_details::iconButton(
            QStringLiteral("delete"), QStringLiteral("Remove step ") + number, card,
            QStringLiteral("teaching-review-remove-") + step.id);
        // Marks the button for refresh(), which finds the step buttons by this property to disable
        // them while a change runs.
        remove->setProperty("stepButton", true);
        // The id is copied, because the step it comes from belongs to a session object that the
        // next answer replaces.
        connect(remove, &QToolButton::clicked, this, [this, id = step.id] {
            home_tasks::detach(removeStep(id), "removing a teaching step");
        });
        top->addWidget(remove);
        column->addLayout(top);
        const QString events = reviewEventLines(step.events);
        if (!events.isEmpty()) {
            QLabel *lines = chat_details::dimmed(events, card);
            lines->setObjectName(QStringLiteral("teaching-review-events-") + step.id);
            column->addWidget(lines);
        }
        column->addSpacing(trm::reviewFieldGap);
        auto *explain = new QHBoxLayout;
        QPlainTextEdit *field = m_explanations.value(step.id);
        field->setParent(card);
        explain->addWidget(field, 1);
        QToolButton *saveExplanation =
            chat_details::iconButton(QStringLiteral("check"), QStringLiteral("Save explanation"),
                                     card, QStringLiteral("teaching-review-explain-") + step.id);
        saveExplanation->setProperty("stepButton", true);
        connect(saveExplanation, &QToolButton::clicked, this, [this, id = step.id] {
            home_tasks::detach(editExplanation(id), "saving a step's explanation");
        });
        explain->addWidget(saveExplanation, 0, Qt::AlignTop);
        column->addLayout(explain);
        // Changing a widget's parent hides it, so a field moved into a new card has to be shown
        // again.
        field->show();
        m_steps->addWidget(card);
    }
}

void TeachingReviewDialog::refresh()
{
    m_noSteps->setVisible(m_session.steps.isEmpty());
    m_stepsBox->setVisible(!m_session.steps.isEmpty());
    for (QToolButton *button : m_stepsBox->findChildren<QToolButton *>()) {
        if (button->property("stepButton").toBool())
            button->setEnabled(!m_busy);
    }
    m_close->setEnabled(!m_busy);
    m_save->setText(m_busy ? QString::fromUtf8("Saving…") : QStringLiteral("Save skill"));
    m_save->setAccessibleName(m_save->text());
    m_save->setIcon(m_busy ? QIcon()
                           : design::icon(QStringLiteral("bookmark"),
                                          design::color(design::Role::onAccent), trm::buttonIcon));
    // The same conditions stand at the top of save(), apart from the session's end; a change to
    // one belongs in the other as well.
    m_save->setEnabled(!m_busy && !m_saveUnknown && !m_session.captureOverflow &&
                       !m_session.steps.isEmpty());
    m_errorText->setText(m_error.value_or(QString()));
    m_errorText->setVisible(m_error.has_value());
    m_unknownNote->setVisible(m_saveUnknown);
}

// Awaits a request the caller has already started, after setting the busy flag; this part takes in
// the answer and clears the flag again.
QCoro::Task<> TeachingReviewDialog::change(QCoro::Task<TeachingSession> running)
{
    QPointer<TeachingReviewDialog> self(this);
    const QString sessionId = m_session.id;
    try {
        TeachingSession changed = co_await std::move(running);
        // A dialog closed in the meantime is hidden and about to be deleted, so its late answer is
        // dropped.
        if (!self || !self->isVisible())
            co_return;
        // An answer about another session leaves the steps and fields untouched.
        if (changed.id == sessionId) {
            m_session = std::move(changed);
            syncFields();
            rebuildSteps();
        }
    } catch (...) {
        if (!self || !self->isVisible())
            co_return;
        m_error = chat_details::failureMessage(std::current_exception(), kReviewFallback);
    }
    m_busy = false;
    refresh();
}

QCoro::Task<> TeachingReviewDialog::editExplanation(QString stepId)
{
    if (m_busy || m_closed || !m_explanations.contains(stepId))
        co_return;
    m_busy = true;
    m_error.reset();
    refresh();
    const QString typed = text::trimmed(m_explanations.value(stepId)->toPlainText());
    // A field left blank is sent as no explanation rather than as an empty string: three spaces
    // trim to nothing and become nullopt.
    const std::optional<QString> explanation =
        typed.isEmpty() ? std::nullopt : std::optional(typed);
    if (!m_inputs.updateExplanation) {
        m_error = kReviewFallback;
        m_busy = false;
        refresh();
        co_return;
    }
    co_await change(m_inputs.updateExplanation(stepId, explanation));
}

QCoro::Task<> TeachingReviewDialog::removeStep(QString stepId)
{
    if (m_busy || m_closed)
        co_return;
    QPointer<TeachingReviewDialog> self(this);
    QCoro::Task<bool> asking = chat_details::ask(
        this, QStringLiteral("teaching-step-remove"), QStringLiteral("Remove this step?"),
        QStringLiteral("It will be removed from this demonstration."), QStringLiteral("Keep step"),
        QStringLiteral("Remove"), false);
    const bool yes = co_await std::move(asking);
    // Everything is tested again after the question, because the busy flag is not set while it is
    // open: the session may have ended, the review closed or another change begun.
    if (!yes || !self || !self->isVisible() || self->m_closed || self->m_busy)
        co_return;
    m_busy = true;
    m_error.reset();
    refresh();
    if (!m_inputs.removeStep) {
        m_error = kReviewFallback;
        m_busy = false;
        refresh();
        co_return;
    }
    co_await change(m_inputs.removeStep(stepId));
}

QCoro::Task<> TeachingReviewDialog::save()
{
    if (m_busy || m_closed || m_saveUnknown || m_session.captureOverflow ||
        m_session.steps.isEmpty())
        co_return;
    // Blanks around the name are cut, so "  Find an invoice " is sent as "Find an invoice". A name
    // of blanks alone stops here with an error, before the dialog turns busy and without a
    // request.
    const QString name = text::trimmed(m_name->text());
    if (name.isEmpty()) {
        m_error = QStringLiteral("Enter a name for this skill.");
        refresh();
        co_return;
    }
    QPointer<TeachingReviewDialog> self(this);
    m_busy = true;
    m_error.reset();
    refresh();
    const QString instructions = text::trimmed(m_instructions->toPlainText());
    const QString botId = m_session.botId;
    std::optional<TeachingSkill> saved;
    // The exception is kept and dealt with after the try block, so that success and failure share
    // the one check that the dialog is still there.
    std::exception_ptr failure;
    try {
        if (!m_inputs.saveSkill)
            throw ControlPlaneException(kReviewFallback);
        QCoro::Task<TeachingSkill> saving = m_inputs.saveSkill(name, instructions);
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the dialog was closed while the request ran, its caller has been answered with no skill,
    // and a late result does not alter that.
    if (!self || !self->isVisible())
        co_return;
    m_busy = false;
    if (saved && saved->botId == botId) {
        // The answer has to be given before accept(), which closes the dialog and so leads to its
        // deletion; the destructor would otherwise answer with no skill.
        m_result.complete(saved);
        accept();
        co_return;
    }
    if (saved) {
        // A skill of another bot: something was made, but not what was asked.
        m_error = kReviewFallback;
        m_saveUnknown = true;
    } else {
        m_error = chat_details::failureMessage(failure, kReviewFallback);
        // A refusal such as 422 shows the error and leaves Save enabled for another try. A 503
        // sets the flag, which no later step here clears, so Save stays disabled until the dialog
        // is closed.
        m_saveUnknown = !reviewRefusal(failure);
    }
    refresh();
}

namespace {

QCoro::Task<std::optional<TeachingSkill>> runTeachingReview(QPointer<TeachingReviewDialog> dialog)
{
    // The dialog deletes itself on closing, so nobody has to own it after this. The result's task
    // is taken before open(), while the dialog is sure to exist, and the wait afterwards goes
    // through that task alone.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QCoro::Task<std::optional<TeachingSkill>> result = dialog->result();
    dialog->open();
    co_return co_await std::move(result);
}

} // namespace

QCoro::Task<std::optional<TeachingSkill>> showTeachingReview(QWidget *parent,
                                                             TeachingReviewInputs inputs)
{
    // The dialog belongs to the whole window and not to the panel it was asked from; without a
    // parent it stands as a window of its own.
    return runTeachingReview(
        new TeachingReviewDialog(std::move(inputs), parent ? parent->window() : nullptr));
}

} // namespace orvo
