/*
 * Handles messages whose delivery was not confirmed, with a dialog for one message and a strip
 * that leads to a review. The dialog's buttons pass through choose(), which records a
 * SavedSendChoice in m_result and closes; dismissal and deletion record keep, so only an explicit
 * click removes or retries. SavedSendsStrip shows either a review button or an unavailable text,
 * as its inputs say, and reports clicks through a callback. SavedSendsStripSlot creates the strip
 * on first use and deletes it only while it has no parent.
 */
#include "ui/home/dialogs/saved_send_review.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {

namespace {

using design::TextRole;
namespace reviewMetrics = design::metrics::savedSendReview;

// The key becomes the object name, by which a style sheet or findChild can reach the button.
QPushButton *reviewAction(const QString &text, const QString &key, design::Variant variant,
                          QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    design::setVariant(button, variant);
    return button;
}

} // namespace

// The review is only read while the widgets are built and no reference to it is kept, so it need
// not outlive the constructor.
SavedSendReviewDialog::SavedSendReviewDialog(const SavedSendReview &review, QWidget *parent)
    : QDialog(parent)
{
    const QString title = QStringLiteral("Saved send");
    setObjectName(QStringLiteral("saved-send-review"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    setFixedWidth(reviewMetrics::width);

    auto *outer = new QVBoxLayout(this);
    // The padding sits inside the scrolled content instead, so the scroll area and its bar reach
    // the dialog's edges.
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // Makes the content follow the width of the scroll area, so the labels wrap; with the
    // horizontal bar off, overlong text can only scroll up and down.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(reviewMetrics::padding, reviewMetrics::padding,
                               reviewMetrics::padding, reviewMetrics::padding);
    layout->setSpacing(reviewMetrics::gap);

    auto *heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("saved-send-review-title"));
    heading->setTextFormat(Qt::PlainText);
    design::applyTextStyle(heading, TextRole::dialogTitle);
    layout->addWidget(heading);

    auto *explanation = new QLabel(QStringLiteral("Delivery was not confirmed. Retry checks the "
                                                  "original send and prevents duplicates."),
                                   content);
    explanation->setObjectName(QStringLiteral("saved-send-review-explanation"));
    explanation->setWordWrap(true);
    design::applyTextStyle(explanation, TextRole::bodyMedium);
    layout->addWidget(explanation);

    auto *text = new QLabel(review.text, content);
    text->setObjectName(QStringLiteral("saved-send-review-text"));
    text->setWordWrap(true);
    // The message is shown exactly as typed; QLabel would otherwise take text that looks like
    // markup as rich text.
    text->setTextFormat(Qt::PlainText);
    // Lets the user select and copy the message, for instance before removing it.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    design::applyTextStyle(text, TextRole::bodyLarge);
    layout->addWidget(text);

    // With no attachments the line is left out altogether.
    if (review.attachmentCount > 0) {
        auto *files = new QLabel(
            QString::number(review.attachmentCount) + QStringLiteral(" attached files"), content);
        files->setObjectName(QStringLiteral("saved-send-review-attachments"));
        design::applyTextStyle(files, TextRole::bodySmall);
        layout->addWidget(files);
    }
    // Takes up spare height, so a short message stays at the top.
    layout->addStretch(1);
    scroll->setWidget(content);
    // Only the content scrolls. The buttons go into the outer layout below it and stay in view
    // however long the message is.
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(reviewMetrics::padding, 0, reviewMetrics::padding,
                                reviewMetrics::padding);
    actions->setSpacing(reviewMetrics::buttonGap);
    QPushButton *remove =
        reviewAction(QStringLiteral("Remove saved send"), QStringLiteral("saved-send-remove"),
                     design::Variant::textButton, this);
    QPushButton *keep = reviewAction(QStringLiteral("Keep"), QStringLiteral("saved-send-keep"),
                                     design::Variant::outlinedButton, this);
    QPushButton *retry =
        reviewAction(QStringLiteral("Retry send"), QStringLiteral("saved-send-retry"),
                     design::Variant::filledButton, this);
    retry->setDefault(true);
    actions->addWidget(remove);
    // Pushes "Remove saved send" to the left edge, apart from the other two on the right.
    actions->addStretch(1);
    actions->addWidget(keep);
    actions->addWidget(retry);
    outer->addLayout(actions);

    connect(remove, &QPushButton::clicked, this, [this] { choose(SavedSendChoice::remove); });
    connect(keep, &QPushButton::clicked, this, [this] { choose(SavedSendChoice::keep); });
    connect(retry, &QPushButton::clicked, this, [this] { choose(SavedSendChoice::retry); });
}

SavedSendReviewDialog::~SavedSendReviewDialog()
{
    // For a dialog deleted while open, this releases the waiting caller with the choice that
    // changes nothing. After a button click it comes second and must not replace the choice made.
    m_result.complete(SavedSendChoice::keep);
}

// Escape and the window's close control arrive here, and both count as keep.
void SavedSendReviewDialog::reject()
{
    m_result.complete(SavedSendChoice::keep);
    QDialog::reject();
}

void SavedSendReviewDialog::choose(SavedSendChoice choice)
{
    // Recorded before accept() closes the dialog, since the destructor that follows records keep.
    m_result.complete(choice);
    accept();
}

QCoro::Task<SavedSendChoice> askAboutSavedSend(QWidget *parent, SavedSendReview review)
{
    auto *dialog = new SavedSendReviewDialog(review, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QCoro tasks start running when they are created, so the wait is already in place before the
    // dialog opens and can be closed.
    QCoro::Task<SavedSendChoice> choosing = dialog->result();
    dialog->open();
    co_return co_await std::move(choosing);
}

// SavedSendsStrip

SavedSendsStrip::SavedSendsStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-saved-sends"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_review = new QPushButton(this);
    m_review->setObjectName(QStringLiteral("chat-saved-sends-review"));
    m_review->setIcon(
        design::icon(u"outbox", design::color(design::Role::muted), design::metrics::iconSize));
    design::setVariant(m_review, design::Variant::textButton);
    layout->addWidget(m_review);
    m_unavailable = new QLabel(this);
    m_unavailable->setObjectName(QStringLiteral("chat-saved-sends-unavailable"));
    m_unavailable->setWordWrap(true);
    design::applyTextStyle(m_unavailable, TextRole::bodySmall);
    layout->addWidget(m_unavailable, 1);
    layout->addStretch(1);
    // The callback is read from m_inputs at the time of the click, so a later setInputs() takes
    // effect without connecting again. An empty callback makes the click do nothing.
    connect(m_review, &QPushButton::clicked, this, [this] {
        if (m_inputs.onReview)
            m_inputs.onReview();
    });
}

// Replaces the inputs as a whole and shows exactly one of the two widgets. The single text goes to
// the visible one and the other is cleared, so no old text lingers: with unavailable set, the
// label shows the text and the hidden button has neither text nor accessible name.
void SavedSendsStrip::setInputs(SavedSendsStripInputs inputs)
{
    m_inputs = std::move(inputs);
    m_review->setVisible(!m_inputs.unavailable);
    m_review->setText(m_inputs.unavailable ? QString() : m_inputs.text);
    m_review->setAccessibleName(m_review->text());
    m_unavailable->setVisible(m_inputs.unavailable);
    m_unavailable->setText(m_inputs.unavailable ? m_inputs.text : QString());
}

// SavedSendsStripSlot

SavedSendsStripSlot::~SavedSendsStripSlot()
{
    // A strip that was placed in a window has a parent that deletes it, and deleting it here would
    // take it out of that window. One that was never placed has no other owner.
    if (m_strip && !m_strip->parent())
        delete m_strip.data();
}

SavedSendsStrip *SavedSendsStripSlot::strip()
{
    // The strip is created without a parent; adding it to a widget's layout gives it one, and
    // ownership passes to that widget. Later calls return the same strip while it exists.
    if (!m_strip)
        m_strip = new SavedSendsStrip;
    return m_strip;
}

} // namespace orvo
