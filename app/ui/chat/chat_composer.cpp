/*
 * Builds the message entry area of a chat: drop hint, reply bar, chips for pending files, error
 * row, text field with its buttons, and a key hint. State comes in as a whole through setInputs(),
 * which shows, hides and fills these rows; clicks go out as signals, and the composer does not
 * change its own inputs in response. Chips and the send button are costly to restyle, so each is
 * compared with what is already shown and remade only on a difference. A resize lays the chips out
 * again and shortens the reply line anew.
 */
#include "ui/chat/chat_composer.h"

#include "core/text.h"
#include "ui/chat/chat_attachment_icon.h"
#include "ui/chat/chat_metrics.h"
#include "ui/chat/chat_text_field.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

QString colorSheet(const QColor &color)
{
    return QStringLiteral("color: %1;").arg(design::cssColor(color));
}

// What a chip shows; the chips are made again only when this changes.
bool sameChips(const ChatComposerInputs &a, const ChatComposerInputs &b)
{
    // The counts are compared first, so the loop can index both lists. A chip shows the name, the
    // size and whether the upload failed, so a new error text or other contents of the same length
    // do not count as a change.
    if (a.uploading != b.uploading || a.files.size() != b.files.size())
        return false;
    for (qsizetype i = 0; i < a.files.size(); ++i) {
        const ChatPendingFile &x = a.files[i];
        const ChatPendingFile &y = b.files[i];
        if (x.filename != y.filename || x.bytes.size() != y.bytes.size() ||
            x.uploadError.has_value() != y.uploadError.has_value())
            return false;
    }
    return true;
}

// The chip is made without a parent, and the caller must give it one. The index goes into the
// object names and the remove signal, so a chip is valid only for its file's present position in
// the list.
QWidget *makeChip(const ChatPendingFile &file, int index, bool uploading, ChatComposer *composer)
{
    auto *chip = new QFrame;
    chip->setObjectName(QStringLiteral("chat-pending-file-%1").arg(index));
    const bool failed = file.uploadError.has_value();
    const QColor border =
        chat::palette::color(failed ? chat::palette::failedFile : chat::palette::quietBorder);
    // The selector names this one frame because QLabel is a QFrame too: a plain QFrame rule would
    // also draw the border around the labels inside the chip.
    chip->setStyleSheet(QStringLiteral("QFrame#%1 { border: %2px solid %3; border-radius: %4px; }")
                            .arg(chip->objectName())
                            .arg(design::metrics::borderWidth)
                            .arg(design::cssColor(border))
                            .arg(design::metrics::controlRadius));
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 4, 4);
    auto *icon = new QLabel(chip);
    const int size = design::metrics::iconSize;
    // A failed upload shows the error icon in place of the file's type icon, in the same colour as
    // the border.
    icon->setPixmap((failed ? design::icon(u"error_outline",
                                           chat::palette::color(chat::palette::failedFile), size)
                            : design::icon(chatAttachmentIcon(file.filename),
                                           design::color(design::Role::muted), size))
                        .pixmap(size));
    row->addWidget(icon);
    auto *name = new QLabel(chip);
    name->setObjectName(QStringLiteral("chat-pending-file-name"));
    name->setTextFormat(Qt::PlainText);
    design::applyTextStyle(name, design::TextRole::bodySmall);
    // The text style is applied before this, as fontMetrics() measures with the font the label has
    // at that moment. Only the shown text is shortened; the tool tip and the remove button's
    // accessible name are made from the full file name.
    name->setText(name->fontMetrics().elidedText(file.filename, Qt::ElideRight,
                                                 chat::metrics::chipNameMaxWidth));
    name->setToolTip(design::plainToolTip(file.filename));
    name->setMaximumWidth(chat::metrics::chipNameMaxWidth);
    row->addWidget(name);
    auto *sizeLabel = new QLabel(formatAttachmentSize(file.bytes.size()), chip);
    sizeLabel->setObjectName(QStringLiteral("chat-pending-file-size"));
    design::applyTextStyle(sizeLabel, design::TextRole::labelSmall);
    sizeLabel->setStyleSheet(colorSheet(design::color(design::Role::muted)));
    row->addWidget(sizeLabel);
    // While an upload runs a spinner takes the place of the remove button, so a file cannot be
    // removed then.
    if (uploading) {
        row->addWidget(new design::ProgressIndicator(design::metrics::smallSpinnerSize, chip));
    } else {
        auto *remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("chat-pending-file-remove-%1").arg(index));
        remove->setIcon(design::icon(u"close", design::color(design::Role::muted), size));
        remove->setToolTip(QStringLiteral("Remove"));
        remove->setAccessibleName(QStringLiteral("Remove ") + file.filename);
        remove->setAutoRaise(true);
        // The composer is the context object, so the connection also ends if the composer goes
        // first. The index is captured by value, because the parameter is gone when the click
        // comes.
        QObject::connect(remove, &QToolButton::clicked, composer,
                         [composer, index] { emit composer->removeRequested(index); });
        row->addWidget(remove);
    }
    return chip;
}

} // namespace

ChatComposer::ChatComposer(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("chat-composer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(chat::metrics::composerPadding, chat::metrics::sectionGap,
                               chat::metrics::composerPadding, chat::metrics::sectionGap);
    column->setSpacing(chat::metrics::chipGap);

    // The hint, the reply bar, the chips and the error row's widgets start hidden and take no room
    // in the column until setInputs() or rebuildChips() shows them.
    m_dropHint = new QLabel(QStringLiteral("Drop files to attach them"), this);
    m_dropHint->setObjectName(QStringLiteral("chat-drop-hint"));
    QFont hintFont = design::font(design::TextRole::labelSmall);
    hintFont.setPixelSize(chat::metrics::hintTextSize);
    m_dropHint->setFont(hintFont);
    m_dropHint->setStyleSheet(colorSheet(design::color(design::Role::accent)));
    m_dropHint->hide();
    column->addWidget(m_dropHint);

    m_replyBar = new QFrame(this);
    m_replyBar->setObjectName(QStringLiteral("chat-reply-bar"));
    auto *replyRow = new QHBoxLayout(m_replyBar);
    replyRow->setContentsMargins(0, 0, 0, 0);
    auto *replyIcon = new QLabel(m_replyBar);
    replyIcon->setPixmap(
        design::icon(u"reply", design::color(design::Role::muted), design::metrics::iconSize)
            .pixmap(design::metrics::iconSize));
    replyRow->addWidget(replyIcon);
    m_replyText = new QLabel(m_replyBar);
    m_replyText->setObjectName(QStringLiteral("chat-reply-bar-text"));
    // QLabel would otherwise guess the format, and a quoted message that looks like markup would
    // be rendered as rich text.
    m_replyText->setTextFormat(Qt::PlainText);
    // With the Ignored policy the label's own text width does not count, so a long reply line
    // cannot widen the composer. The label takes the room the row has left, and the text is
    // shortened to that width.
    m_replyText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    design::applyTextStyle(m_replyText, design::TextRole::bodySmall);
    replyRow->addWidget(m_replyText, 1);
    auto *cancelReply = new QToolButton(m_replyBar);
    cancelReply->setObjectName(QStringLiteral("chat-reply-cancel"));
    cancelReply->setToolTip(QStringLiteral("Cancel reply"));
    cancelReply->setAccessibleName(QStringLiteral("Cancel reply"));
    cancelReply->setIcon(
        design::icon(u"close", design::color(design::Role::muted), design::metrics::iconSize));
    cancelReply->setAutoRaise(true);
    connect(cancelReply, &QToolButton::clicked, this, &ChatComposer::cancelReplyClicked);
    replyRow->addWidget(cancelReply);
    m_replyBar->hide();
    column->addWidget(m_replyBar);

    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("chat-pending-files"));
    m_chipsLayout = new QGridLayout(m_chips);
    m_chipsLayout->setContentsMargins(0, 0, 0, 0);
    m_chipsLayout->setSpacing(chat::metrics::chipGap);
    m_chips->hide();
    column->addWidget(m_chips);

    auto *errorRow = new QHBoxLayout;
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("chat-attachment-error"));
    m_error->setWordWrap(true);
    QFont errorFont = design::font(design::TextRole::bodySmall);
    errorFont.setPixelSize(chat::metrics::hintTextSize);
    m_error->setFont(errorFont);
    m_error->setStyleSheet(colorSheet(chat::palette::color(chat::palette::failedFile)));
    m_error->hide();
    errorRow->addWidget(m_error, 1);
    m_manageStorage = new QPushButton(QStringLiteral("Manage storage"), this);
    m_manageStorage->setObjectName(QStringLiteral("chat-manage-storage"));
    design::setVariant(m_manageStorage, design::Variant::textButton);
    m_manageStorage->hide();
    connect(m_manageStorage, &QPushButton::clicked, this, &ChatComposer::manageStorageClicked);
    errorRow->addWidget(m_manageStorage);
    column->addLayout(errorRow);

    auto *fieldRow = new QHBoxLayout;
    m_field =
        new ChatTextField(chat::metrics::composerMinLines, chat::metrics::composerMaxLines, this);
    m_field->setObjectName(QStringLiteral("chat-composer-field"));
    fieldRow->addWidget(m_field, 1);
    m_attach = new QToolButton(this);
    m_attach->setObjectName(QStringLiteral("chat-attach-button"));
    m_attach->setToolTip(QStringLiteral("Attach files"));
    m_attach->setAccessibleName(QStringLiteral("Attach files"));
    m_attach->setIcon(design::icon(u"attach_file", design::color(design::Role::muted),
                                   design::metrics::iconSize));
    m_attach->setFixedSize(chat::metrics::sendButtonSize, chat::metrics::sendButtonSize);
    m_attach->setAutoRaise(true);
    connect(m_attach, &QToolButton::clicked, this, &ChatComposer::attachClicked);
    fieldRow->addWidget(m_attach, 0, Qt::AlignBottom);
    m_send = new QToolButton(this);
    m_send->setObjectName(QStringLiteral("chat-send-button"));
    m_send->setFixedSize(chat::metrics::sendButtonSize, chat::metrics::sendButtonSize);
    // The mode is read at the moment of the click, so one connection serves both sending and
    // stopping. In the disabled mode neither signal goes out.
    connect(m_send, &QToolButton::clicked, this, [this] {
        if (m_inputs.sendButton.mode == ChatSendMode::stop)
            emit stopClicked();
        else if (m_inputs.sendButton.mode == ChatSendMode::send)
            emit sendClicked();
    });
    fieldRow->addWidget(m_send, 0, Qt::AlignBottom);
    column->addLayout(fieldRow);

    auto *keyHint =
        new QLabel(QStringLiteral("Enter to send · Shift + Enter for a new line"), this);
    keyHint->setObjectName(QStringLiteral("chat-key-hint"));
    keyHint->setAlignment(Qt::AlignCenter);
    design::applyTextStyle(keyHint, design::TextRole::labelSmall);
    keyHint->setStyleSheet(colorSheet(design::color(design::Role::muted)));
    column->addWidget(keyHint);
    // Gives the button its look from the default inputs. Nothing has been recorded as shown yet,
    // so this first call never takes the early return.
    updateSendButton();
}

void ChatComposer::setInputs(ChatComposerInputs inputs)
{
    // Compared before the move replaces the old inputs. With no chips on show the rebuild runs on
    // each call; it then costs little, and with no files it only keeps the row hidden.
    const bool chipsChanged = !sameChips(inputs, m_inputs) || m_chipWidgets.isEmpty();
    m_inputs = std::move(inputs);
    if (chipsChanged)
        rebuildChips();

    m_dropHint->setVisible(m_inputs.dragging);
    m_replyBar->setVisible(m_inputs.reply.has_value());
    if (m_inputs.reply) {
        const QString excerpt = text::trimmed(text::collapseWhiteSpace(m_inputs.reply->excerpt));
        const QString line = QStringLiteral("Replying to ") + m_inputs.reply->author +
                             QStringLiteral(": ") + excerpt;
        m_replyText->setToolTip(design::plainToolTip(line));
        m_replyText->setText(m_replyText->fontMetrics().elidedText(
            line, Qt::ElideRight, std::max(0, m_replyText->width())));
        // The label's own text may have lost its end, so the full line is kept here for
        // resizeEvent() to shorten again when the width changes.
        m_replyText->setProperty("fullText", line);
    }
    m_error->setText(m_inputs.errorText.value_or(QString()));
    m_error->setVisible(m_inputs.errorText.has_value());
    // The storage button depends on the error: the flag alone, without an error text, does not
    // show it.
    m_manageStorage->setVisible(m_inputs.errorText.has_value() && m_inputs.showManageStorage);

    if (m_field->placeholderText() != m_inputs.placeholder) {
        m_field->setPlaceholderText(m_inputs.placeholder);
        // The placeholder says what the field is for ("Message Nova…"); a screen reader reads it
        // as the field's name, also once text is typed.
        m_field->setAccessibleName(m_inputs.placeholder);
    }
    m_field->setReadOnly(!m_inputs.fieldEnabled);
    m_field->setEnabled(m_inputs.fieldEnabled);
    m_attach->setEnabled(m_inputs.attachEnabled);
    updateSendButton();
}

void ChatComposer::updateSendButton()
{
    const ChatSendButton &button = m_inputs.sendButton;
    // Every keystroke reaches here; the icon and the sheet are made again only on a change.
    if (m_shownSendButton && m_shownSendButton->mode == button.mode &&
        m_shownSendButton->tooltip == button.tooltip && m_shownSendButton->dark == button.dark)
        return;
    // Recorded whole, because the test above compares mode, tool tip and darkness. A new field of
    // ChatSendButton that affects the look must be added to that test, or a change in it alone
    // would not be drawn.
    m_shownSendButton = button;
    m_send->setEnabled(button.mode != ChatSendMode::disabled);
    m_send->setToolTip(button.tooltip);
    m_send->setAccessibleName(button.tooltip);
    const bool stop = button.mode == ChatSendMode::stop;
    // The dark flag picks both colours, whatever the mode; the mode picks the glyph and whether
    // the button is enabled.
    const QColor fill = button.dark ? chat::palette::color(chat::palette::stopButton)
                                    : design::color(design::Role::accent);
    const QColor glyph =
        button.dark ? design::color(design::Role::text) : design::color(design::Role::onAccent);
    m_send->setIcon(
        design::icon(stop ? u"stop" : u"arrow_upward", glyph, design::metrics::iconSize));
    m_send->setProperty("stopMode", stop);
    // A radius of half the fixed side length turns the square button into a circle.
    m_send->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border: none; "
                                         "border-radius: %2px; }")
                              .arg(design::cssColor(fill))
                              .arg(chat::metrics::sendButtonSize / 2));
}

void ChatComposer::rebuildChips()
{
    // Old chips are deleted and none is reused, since each carries its index. Removing the first
    // of three files moves the other two to 0 and 1, and their remove signals must say so.
    qDeleteAll(m_chipWidgets);
    m_chipWidgets.clear();
    for (qsizetype i = 0; i < m_inputs.files.size(); ++i) {
        QWidget *chip = makeChip(m_inputs.files[i], int(i), m_inputs.uploading, this);
        chip->setParent(m_chips);
        m_chipWidgets.append(chip);
    }
    m_chips->setVisible(!m_chipWidgets.isEmpty());
    layOutChips();
}

void ChatComposer::layOutChips()
{
    // A wrapping row: as many chips to a line as the widest of them allows.
    int widest = 1;
    // Each chip leaves the grid before it is added again below; otherwise the grid would hold a
    // second entry for it at its old cell. The chips themselves are not deleted.
    for (QWidget *chip : m_chipWidgets) {
        m_chipsLayout->removeWidget(chip);
        widest = std::max(widest, chip->sizeHint().width());
    }
    // Taken from the composer's width less the column's left and right margins, and not from the
    // chip row, which may be hidden. The lower bound covers a composer narrower than its margins.
    const int available = std::max(1, width() - 2 * chat::metrics::composerPadding);
    // A line of n chips has only n - 1 gaps, so one gap is added to the available width to make
    // the division exact. With 400 pixels, a gap of 8 and a widest chip of 120, 408 / 128 gives 3
    // chips, which need 376 pixels. The outer max keeps one chip to a line when even that does not
    // fit, and keeps the divisions below from dividing by 0.
    const int perLine =
        std::max(1, (available + chat::metrics::chipGap) / (widest + chat::metrics::chipGap));
    // Fills the grid line by line: with 3 chips to a line, the chip at index 4 goes to row 1,
    // column 1.
    for (qsizetype i = 0; i < m_chipWidgets.size(); ++i)
        m_chipsLayout->addWidget(m_chipWidgets[i], int(i / perLine), int(i % perLine),
                                 Qt::AlignLeft);
    m_chipsLayout->setColumnStretch(perLine, 1);
}

void ChatComposer::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The number of chips to a line depends on the width. The chips are only moved here, not made
    // again.
    layOutChips();
    if (m_inputs.reply) {
        // Starts from the stored full line, not from the shown text, so a composer that grows
        // wider gets back the words it had cut off.
        const QString line = m_replyText->property("fullText").toString();
        m_replyText->setText(
            m_replyText->fontMetrics().elidedText(line, Qt::ElideRight, m_replyText->width()));
    }
}

} // namespace orvo
