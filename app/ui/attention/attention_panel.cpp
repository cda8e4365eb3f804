/*
 * Shows the inbox as a card with a header, a status line, a list of items and a way to load more,
 * and lets the user answer, open or dismiss an item. The panel keeps no list of its own beyond its
 * views: rebuild() runs on the inbox's changed signal and matches one view per item id. Answers
 * and dismissals go from a view straight to the inbox, and the result comes back through that same
 * signal. Panel and views are tied to the inbox generation they were made for; once it differs,
 * the panel empties itself and asks to be closed, and the views stop acting.
 */
#include "ui/attention/attention_panel.h"

#include "core/ignored_failure.h"
#include "core/text.h"
#include "services/attention/attention_inbox.h"
#include "ui/attention/attention_metrics.h"
#include "ui/attention/attention_rules.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

namespace orvo {
namespace {

namespace apm = design::metrics::attention;
using design::Role;
using design::TextRole;

QLabel *attentionLabel(TextRole role, QWidget *parent, const char *key,
                       std::optional<Role> color = std::nullopt)
{
    // Labels start without text; apart from the fixed title, rebuild() or the item view fills them
    // in.
    return design::textLabel(QString(), role, parent, key, color);
}

QPushButton *attentionButton(const QString &text, design::Variant variant, const char *key,
                             QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(key));
    design::setVariant(button, variant);
    return button;
}

QToolButton *attentionIconButton(QStringView icon, const QString &tip, const char *key,
                                 QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(design::icon(icon, design::color(Role::muted), design::metrics::iconSize));
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

// The inbox never fails a load; its error text tells the panel.
QCoro::Task<> attentionLoadMore(QPointer<AttentionInbox> inbox)
{
    // The coroutine body starts at once, so the caller's null check still holds here, and nothing
    // touches the inbox after the wait.
    QCoro::Task<> loading = inbox->load(/*more=*/true);
    co_await std::move(loading);
}

} // namespace

// m_inbox is read from m_inputs because the parameter has already been moved from, so m_inputs has
// to be declared before it.
AttentionPanel::AttentionPanel(AttentionPanelInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_inbox(m_inputs.inbox)
{
    setObjectName(QStringLiteral("attention-panel"));
    setAccessibleName(QStringLiteral("Needs you"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // One holder for everything inside the card, so that changedGeneration() can hide the content
    // in a single step while the painted card stays.
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    // No side margins here: the divider, the progress bar and the list run from edge to edge, and
    // the header brings its own padding.
    column->setContentsMargins(0, apm::panelPadding, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(apm::panelPadding, 0, apm::panelPadding, apm::panelPadding);
    auto *titles = new QVBoxLayout;
    QLabel *title = attentionLabel(TextRole::titleMedium, m_content, "attention-title");
    title->setText(QStringLiteral("Needs you"));
    titles->addWidget(title);
    m_status = attentionLabel(TextRole::bodySmall, m_content, "attention-status", Role::muted);
    titles->addWidget(m_status);
    header->addLayout(titles, 1);
    m_refresh = attentionIconButton(u"refresh", QStringLiteral("Refresh inbox"),
                                    "attention-refresh", m_content);
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (m_inbox)
            m_inbox->refresh();
    });
    header->addWidget(m_refresh);
    QToolButton *close = attentionIconButton(u"close", QStringLiteral("Close Needs you"),
                                             "attention-close", m_content);
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_inputs.onClose)
            m_inputs.onClose();
    });
    header->addWidget(close);
    column->addLayout(header);
    auto *divider = new QWidget(m_content);
    divider->setFixedHeight(design::metrics::dividerThickness);
    divider->setStyleSheet(
        QStringLiteral("background-color: %1;").arg(design::cssColor(Role::outline)));
    column->addWidget(divider);
    m_progress = design::thinProgressBar(m_content, "attention-progress");
    column->addWidget(m_progress);

    auto *scroll = new QScrollArea(m_content);
    scroll->setObjectName(QStringLiteral("attention-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto *errorBox = new QVBoxLayout;
    errorBox->setContentsMargins(apm::panelPadding, apm::panelPadding, apm::panelPadding, 0);
    m_error = attentionLabel(TextRole::bodySmall, list, "attention-error", Role::error);
    errorBox->addWidget(m_error);
    m_tryAgain = attentionButton(QStringLiteral("Try again"), design::Variant::outlinedButton,
                                 "attention-try-again", list);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (m_inbox)
            m_inbox->refresh();
    });
    errorBox->addWidget(m_tryAgain, 0, Qt::AlignLeft);
    listColumn->addLayout(errorBox);
    m_empty = attentionLabel(TextRole::bodyMedium, list, "attention-empty", Role::muted);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setContentsMargins(apm::panelPadding, apm::panelPadding * 2, apm::panelPadding,
                                apm::panelPadding * 2);
    listColumn->addWidget(m_empty);
    // Item views go into a layout of their own, so rebuild() can insert them by index without
    // counting the error box and the empty text above or the button below.
    m_items = new QVBoxLayout;
    m_items->setSpacing(0);
    listColumn->addLayout(m_items);
    m_more = attentionButton(QStringLiteral("Load more"), design::Variant::textButton,
                             "attention-load-more", list);
    connect(m_more, &QPushButton::clicked, this, [this] {
        // The task is left to run on its own; the inbox's changed signal is what brings the new
        // items into the panel.
        if (m_inbox)
            attentionLoadMore(m_inbox);
    });
    listColumn->addWidget(m_more, 0, Qt::AlignHCenter);
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    if (m_inbox)
        connect(m_inbox, &AttentionInbox::changed, this, &AttentionPanel::rebuild);
    // Connecting does not replay the inbox's present state, so the first fill is done by hand. It
    // needs the widgets above and may already find another generation.
    rebuild();
}

AttentionPanel::~AttentionPanel() = default;

void AttentionPanel::keyPressEvent(QKeyEvent *event)
{
    // Key presses that a focused child ignores travel up to the panel, so Escape can close it from
    // inside the list too.
    if (event->key() == Qt::Key_Escape) {
        if (m_inputs.onClose)
            m_inputs.onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AttentionPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), apm::panelRadius,
                        apm::panelRadius);
    painter.fillPath(card, design::color(Role::surface));
    painter.setPen(QPen(design::color(Role::outline), design::metrics::borderWidth));
    painter.drawPath(card);
}

void AttentionPanel::changedGeneration()
{
    // Hidden at once, so items of the earlier generation are not on screen while the close is
    // pending.
    m_content->hide();
    if (m_closing)
        return;
    m_closing = true;
    // Deferred to the event loop because rebuild() can get here from the constructor, before the
    // launcher has finished setting up, or from within the inbox's signal. m_closing keeps further
    // signals from queueing a second close, and the context object cancels the call if the panel
    // goes first.
    QTimer::singleShot(0, this, [this] {
        if (m_inputs.onClose)
            m_inputs.onClose();
    });
}

void AttentionPanel::rebuild()
{
    // Nothing below may run for another generation: the views would mix items of two lists.
    if (!m_inbox || m_inbox->generation() != m_inputs.revision) {
        changedGeneration();
        return;
    }
    const AttentionInboxStatus status = AttentionInboxStatus::of(*m_inbox);
    m_status->setText(attention_rules::statusLine(status));
    m_refresh->setEnabled(!status.refreshing);
    m_progress->setVisible(status.refreshing);
    m_error->setVisible(status.errorText.has_value());
    m_error->setText(status.errorText.value_or(QString()));
    m_tryAgain->setVisible(status.errorText.has_value());
    m_tryAgain->setEnabled(!status.refreshing);
    const QList<InboxItem> &items = m_inbox->items();
    // The empty text gives way to an error, so a failed load does not read as an inbox with
    // nothing in it.
    m_empty->setVisible(items.isEmpty() && !status.errorText);
    m_empty->setText(attention_rules::emptyText(status));
    // A next cursor means that there are further items to fetch; without one the button is hidden.
    m_more->setVisible(m_inbox->nextCursor().has_value());
    m_more->setEnabled(!status.refreshing);

    // Views are kept by item id, so a half-typed answer survives the inbox's changes.
    QList<AttentionItemView *> kept;
    // Looks for a view with the same id among those from the last run. A match gets the new item
    // data, and a new id gets a new view.
    for (const InboxItem &item : items) {
        AttentionItemView *view = nullptr;
        for (AttentionItemView *existing : m_itemViews) {
            if (existing->item().id == item.id)
                view = existing;
        }
        if (!view)
            view = new AttentionItemView(
                item, m_inbox, m_inputs.revision,
                [this](const InboxItem &chosen) {
                    if (m_inputs.onOpen)
                        m_inputs.onOpen(chosen);
                },
                this);
        else
            view->setItem(item);
        kept.append(view);
    }
    for (AttentionItemView *view : m_itemViews) {
        // Later: the item's own answer or dismissal may be what removed it.
        if (!kept.contains(view)) {
            // Taken out of the layout and hidden now, so the remaining items close up before the
            // deletion happens.
            m_items->removeWidget(view);
            view->hide();
            view->deleteLater();
        }
    }
    // Removing and reinserting at the index puts the views in the inbox's order. Going from A, B,
    // C to C, A, the loop above drops B, then C goes to 0 and A to 1. Inserting also moves a new
    // view from the panel to the list widget that the layout belongs to.
    for (int i = 0; i < kept.size(); ++i) {
        m_items->removeWidget(kept[i]);
        m_items->insertWidget(i, kept[i]);
        kept[i]->refresh();
    }
    // Replaced last, since both loops over m_itemViews need the list from the previous run.
    m_itemViews = kept;
}

// Builds the complete view once, with the action row and the answer block side by side in the
// column; refresh() then picks which of the two is visible. The revision is the generation that
// the view belongs to.
AttentionItemView::AttentionItemView(InboxItem item, AttentionInbox *inbox, int revision,
                                     std::function<void(const InboxItem &)> onOpen, QWidget *parent)
    : QWidget(parent), m_item(std::move(item)), m_inbox(inbox), m_revision(revision),
      m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("attention-item-") + m_item.id);
    auto *column = new QVBoxLayout(this);
    // No bottom margin, so the divider added last sits on the view's lower edge.
    column->setContentsMargins(apm::itemPadding, apm::itemPadding, apm::itemPadding, 0);
    column->setSpacing(apm::itemGap);
    m_header = attentionLabel(TextRole::labelMedium, this, "attention-item-header", Role::muted);
    column->addWidget(m_header);
    m_title = attentionLabel(TextRole::titleSmall, this, "attention-item-title");
    column->addWidget(m_title);
    m_body = attentionLabel(TextRole::bodyMedium, this, "attention-item-body");
    column->addWidget(m_body);
    m_created = attentionLabel(TextRole::labelSmall, this, "attention-item-created", Role::muted);
    column->addWidget(m_created);

    m_actions = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    m_answer = attentionButton(QStringLiteral("Answer"), design::Variant::filledButton,
                               "attention-answer", m_actions);
    connect(m_answer, &QPushButton::clicked, this, [this] { setAnswering(true); });
    actions->addWidget(m_answer);
    m_open =
        attentionButton(QString(), design::Variant::outlinedButton, "attention-open", m_actions);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_onOpen)
            m_onOpen(m_item);
    });
    actions->addWidget(m_open);
    m_dismiss = attentionButton(QStringLiteral("Dismiss"), design::Variant::textButton,
                                "attention-dismiss", m_actions);
    connect(m_dismiss, &QPushButton::clicked, this, [this] { dismiss(); });
    actions->addWidget(m_dismiss);
    actions->addStretch(1);
    column->addWidget(m_actions);

    m_answerBlock = new QWidget(this);
    auto *answer = new QVBoxLayout(m_answerBlock);
    answer->setContentsMargins(0, 0, 0, 0);
    answer->setSpacing(apm::itemGap);
    auto *chips = new QHBoxLayout;
    answer->addLayout(chips);
    m_field = new QPlainTextEdit(m_answerBlock);
    m_field->setObjectName(QStringLiteral("attention-answer-field"));
    m_field->setAccessibleName(QStringLiteral("Your answer"));
    m_field->setPlaceholderText(QStringLiteral("Your answer"));
    {
        // The height ranges from one line to answerMaxLines, plus the padding, border and document
        // margin on both sides. With a line spacing of 18 that is 18 to 72 plus those extras;
        // longer answers scroll inside the field.
        const int line = m_field->fontMetrics().lineSpacing();
        const int chrome =
            2 * (design::metrics::fieldPaddingVertical + design::metrics::borderWidth) +
            2 * static_cast<int>(m_field->document()->documentMargin());
        m_field->setMinimumHeight(line + chrome);
        m_field->setMaximumHeight(apm::answerMaxLines * line + chrome);
    }
    answer->addWidget(m_field);
    m_counter = attentionLabel(TextRole::labelSmall, m_answerBlock, "attention-answer-counter",
                               Role::muted);
    m_counter->setAlignment(Qt::AlignRight);
    answer->addWidget(m_counter);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        const QString typed = m_field->toPlainText();
        // Setting the shortened text emits textChanged again, and that inner call writes the
        // counter, so this one returns. Pasting 4100 characters keeps the first 4000 and shows
        // "4000/4000". setPlainText() sends the cursor to the start, hence the move to the end.
        if (typed.size() > apm::answerMaxLength) {
            m_field->setPlainText(typed.left(apm::answerMaxLength));
            m_field->moveCursor(QTextCursor::End);
            return;
        }
        m_counter->setText(QStringLiteral("%1/%2").arg(typed.size()).arg(apm::answerMaxLength));
    });
    auto *buttons = new QHBoxLayout;
    m_send = attentionButton(QStringLiteral("Send answer"), design::Variant::filledButton,
                             "attention-send", m_answerBlock);
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    buttons->addWidget(m_send);
    m_cancel = attentionButton(QStringLiteral("Cancel"), design::Variant::textButton,
                               "attention-cancel", m_answerBlock);
    // Cancelling just hides the block. The typed text stays in the field for the next time it is
    // opened.
    connect(m_cancel, &QPushButton::clicked, this, [this] { setAnswering(false); });
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    answer->addLayout(buttons);
    column->addWidget(m_answerBlock);

    // The chips are made once, from the item the view starts with; setItem() does not touch them.
    for (int i = 0; i < m_item.options.size(); ++i) {
        auto *chip = attentionButton(m_item.options.at(i), design::Variant::outlinedButton,
                                     "attention-option", m_answerBlock);
        chip->setObjectName(QStringLiteral("attention-option-%1").arg(i));
        // Captured by value, as m_item may be replaced while the chip exists.
        const QString option = m_item.options.at(i);
        connect(chip, &QPushButton::clicked, this,
                [this, option] { m_field->setPlainText(option); });
        chips->addWidget(chip);
        m_options.append(chip);
    }
    chips->addStretch(1);

    m_errorLabel = attentionLabel(TextRole::bodySmall, this, "attention-item-error", Role::error);
    column->addWidget(m_errorLabel);
    m_progress = design::thinProgressBar(this, "attention-item-progress");
    column->addWidget(m_progress);
    auto *divider = new QWidget(this);
    divider->setFixedHeight(design::metrics::dividerThickness);
    divider->setStyleSheet(
        QStringLiteral("background-color: %1;").arg(design::cssColor(Role::outline)));
    m_field->setPlainText(QString());
    m_counter->setText(QStringLiteral("0/%1").arg(apm::answerMaxLength));
    // Runs once the widgets it fills exist, including the error label and progress bar that
    // refresh() sets.
    setItem(m_item);
    // 14 - 6 = 8, which together with the column's own spacing of 6 makes a gap of 14 above the
    // divider, equal to the padding at the top.
    column->addSpacing(apm::itemPadding - apm::itemGap);
    column->addWidget(divider);
}

void AttentionItemView::setItem(InboxItem item)
{
    // Also called by rebuild() on a view in use, so it leaves the typed text, the answering state
    // and the error message alone.
    m_item = std::move(item);
    const QString kind = attention_rules::kindLabel(m_item.kind);
    m_header->setText(m_item.botName + QStringLiteral(" · ") + kind);
    // An item without a title line loses the label altogether, so no blank row is left; the same
    // goes for an empty body below.
    const std::optional<QString> title = attention_rules::titleLine(m_item);
    m_title->setVisible(title.has_value());
    m_title->setText(title.value_or(QString()));
    m_body->setVisible(!m_item.body.isEmpty());
    m_body->setText(m_item.body);
    m_created->setText(attention_rules::createdLine(m_item));
    m_open->setText(m_item.kind == u"monitor" ? QStringLiteral("Open monitoring")
                                              : QStringLiteral("Open chat"));
    refresh();
}

bool AttentionItemView::current() const
{
    // False once the inbox is destroyed or its generation differs from the view's. send() and
    // dismiss() ask before they start and again after a failure.
    return m_inbox && m_inbox->generation() == m_revision;
}

void AttentionItemView::refresh()
{
    // Busy is read from the inbox and not stored here, so it clears when the inbox says so. A view
    // whose inbox is gone counts as idle.
    const bool busy = m_inbox && m_inbox->busyIds().contains(m_item.id);
    m_actions->setVisible(!m_answering);
    m_answer->setVisible(m_item.isQuestion());
    m_dismiss->setVisible(m_item.canDismiss);
    m_answerBlock->setVisible(m_answering);
    // Cancel is disabled too, so the answer block stays open while its text is on the way.
    for (QPushButton *button : {m_answer, m_open, m_dismiss, m_send, m_cancel})
        button->setEnabled(!busy);
    for (QPushButton *chip : m_options)
        chip->setEnabled(!busy);
    m_field->setEnabled(!busy);
    m_send->setText(busy ? QStringLiteral("Sending…") : QStringLiteral("Send answer"));
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_progress->setVisible(busy);
}

void AttentionItemView::setAnswering(bool answering)
{
    m_answering = answering;
    // The block is made visible before its field is given the focus.
    refresh();
    if (answering)
        m_field->setFocus();
}

void AttentionItemView::showError(std::optional<QString> error)
{
    m_error = std::move(error);
    refresh();
}

QCoro::Task<> AttentionItemView::send()
{
    // A second send while the first is under way, or one from an outdated view, ends without a
    // message.
    if (!current() || m_inbox->busyIds().contains(m_item.id))
        co_return;
    const QString typed = m_field->toPlainText();
    // Trimming is for this test alone: an answer of spaces is refused, while any other goes out
    // exactly as typed.
    if (text::trimmed(typed).isEmpty()) {
        showError(QStringLiteral("Enter an answer."));
        co_return;
    }
    // Clears the message of an earlier try before the new one starts.
    showError(std::nullopt);
    const QPointer<AttentionItemView> self(this);
    const QPointer<AttentionInbox> inbox = m_inbox;
    // Copies for the time of the wait, during which setItem() may replace m_item or rebuild() may
    // delete the view.
    const InboxItem item = m_item;
    const int revision = m_revision;
    try {
        QCoro::Task<> answering = inbox->answer(item, typed, revision);
        // A successful answer changes nothing here; the view goes when rebuild() no longer finds
        // its item in the inbox.
        co_await std::move(answering);
    } catch (...) {
        // The view must still exist and match the inbox's generation for the message to make
        // sense. The field has not been cleared, so the user can send the same text again.
        if (self && self->current())
            self->showError(QStringLiteral("Couldn’t send. Your answer is still here. Refresh if "
                                           "this question was already answered."));
        else
            ignoreFailure("answering an inbox item of an earlier account");
    }
}

QCoro::Task<> AttentionItemView::dismiss()
{
    // Busy is not tested here as it is in send(); refresh() disables the button while the inbox
    // lists the item as busy.
    if (!current())
        co_return;
    const QPointer<AttentionItemView> self(this);
    const QPointer<AttentionInbox> inbox = m_inbox;
    const InboxItem item = m_item;
    const int revision = m_revision;
    try {
        QCoro::Task<> dismissing = inbox->dismiss(item, revision);
        co_await std::move(dismissing);
    } catch (...) {
        // As in send(), a failure is reported on the item only while view and generation still
        // stand, and is otherwise passed to ignoreFailure().
        if (self && self->current())
            self->showError(QStringLiteral("Couldn’t dismiss this item. Refresh and try again."));
        else
            ignoreFailure("dismissing an inbox item of an earlier account");
    }
}

} // namespace orvo
