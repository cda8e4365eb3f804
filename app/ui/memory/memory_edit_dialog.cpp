/*
 * Builds the two modal dialogs of the memory view: the form that adds or edits a memory, and the
 * scrolling history of one memory. Both constructors begin with memoryDialogFrame, which names the
 * dialog, adds its heading and returns the column that takes the remaining widgets. In the form,
 * Save runs save(), which either reveals the missing-content line or stores the trimmed texts in
 * m_input and accepts, while Cancel rejects and leaves m_input unset. The history dialog turns the
 * versions into labels while it is constructed and keeps no reference to the history.
 */
#include "ui/memory/memory_edit_dialog.h"

#include "ui/chat/details/details_parts.h"
#include "ui/design/controls.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/memory/memory_dialog.h"
#include "ui/memory/memory_metrics.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

namespace orvo {
namespace {

namespace fm = memory_view::metrics;

// Installs the returned column as the dialog's layout, so callers add to it and must not set
// another. The key also prefixes the heading's object name: "memory-edit-dialog" gives
// "memory-edit-dialog-title".
QVBoxLayout *memoryDialogFrame(QDialog *dialog, const QString &key, const QString &heading)
{
    dialog->setObjectName(key);
    dialog->setWindowTitle(heading);
    dialog->setAccessibleName(heading);
    dialog->setModal(true);
    design::setVariant(dialog, design::Variant::dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto *title = new QLabel(heading, dialog);
    title->setObjectName(key + QStringLiteral("-title"));
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    layout->addWidget(title);
    return layout;
}

// A wrapping label whose text is shown literally, so markup in it is not interpreted.
QLabel *memoryTinted(const QString &text, QWidget *parent, const QString &key, design::Role role)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, design::TextRole::bodySmall);
    // The palette is read after the text style is applied, so whatever the style put there stays
    // and only the text colour is replaced.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, design::color(role));
    label->setPalette(palette);
    return label;
}

} // namespace

// Without `editing` the fields start blank and the wording is that of adding; otherwise they are
// filled from the given memory. `shared` has an effect only when adding.
MemoryEditDialog::MemoryEditDialog(const std::optional<MemorySource> &editing, bool shared,
                                   QWidget *parent)
    : QDialog(parent)
{
    const bool adding = !editing;
    QVBoxLayout *layout =
        memoryDialogFrame(this, QStringLiteral("memory-edit-dialog"),
                          adding ? QStringLiteral("Add a memory") : QStringLiteral("Edit memory"));
    auto *content = new QWidget(this);
    content->setFixedWidth(fm::formWidth);
    auto *form = new QFormLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(fm::formFieldGap);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_title = new QLineEdit(editing ? editing->title : QString(), content);
    m_title->setObjectName(QStringLiteral("memory-title-field"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    // The limit also covers the text already in the field: QLineEdit cuts it to the first 160
    // characters.
    m_title->setMaxLength(fm::titleLimit);
    form->addRow(QStringLiteral("Title"), m_title);
    m_content = new QPlainTextEdit(editing ? editing->content : QString(), content);
    m_content->setObjectName(QStringLiteral("memory-content-field"));
    m_content->setAccessibleName(QStringLiteral("What should this bot remember?"));
    // Tab moves on to the next control instead of inserting a tab character, so the buttons can be
    // reached by keyboard.
    m_content->setTabChangesFocus(true);
    // The height follows the font: with a line spacing of 18 the field is between 18 * 4 + 12 = 84
    // and 18 * 8 + 12 = 156 pixels high, and longer text scrolls.
    const int line = m_content->fontMetrics().lineSpacing();
    m_content->setMinimumHeight(line * fm::contentMinLines + 12);
    m_content->setMaximumHeight(line * fm::contentMaxLines + 12);
    // QPlainTextEdit has no maximum length property like QLineEdit's, so a helper applies the
    // limit.
    chat_details::limitPlainText(m_content, fm::contentLimit);
    auto *contentLabel = new QLabel(QStringLiteral("What should this bot remember?"), content);
    contentLabel->setWordWrap(true);
    contentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->addRow(contentLabel, m_content);
    layout->addWidget(content);
    m_missing = memoryTinted(QStringLiteral("Enter the memory content before saving."), this,
                             QStringLiteral("memory-content-missing"), design::Role::destructive);
    // Hidden explicitly, since a child that was not hidden would appear together with the dialog;
    // while hidden it takes no room in the column.
    m_missing->hide();
    layout->addWidget(m_missing);
    if (adding && shared)
        layout->addWidget(
            memoryTinted(QStringLiteral("This memory will be available to bots in your account."),
                         this, QStringLiteral("memory-shared-hint"), design::Role::muted));
    // Connected after the initial text is set and m_missing exists. Every change to the content
    // clears the warning, even if the text is still blank, because save() checks again.
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        m_contentMissing = false;
        m_missing->hide();
    });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("memory-edit-cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise. With this off here and on
    // Save, Enter in the title field presses neither button.
    cancel->setAutoDefault(false);
    design::setVariant(cancel, design::Variant::textButton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *save = new QPushButton(
        adding ? QStringLiteral("Save memory") : QStringLiteral("Save changes"), this);
    save->setObjectName(QStringLiteral("memory-edit-save"));
    save->setAutoDefault(false);
    design::setVariant(save, design::Variant::filledButton);
    connect(save, &QPushButton::clicked, this, &MemoryEditDialog::save);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    m_title->setFocus(Qt::OtherFocusReason);
}

// Only the content is required; the title may end up empty. Content of just spaces and line breaks
// trims to nothing, so the form stays open with m_input untouched.
void MemoryEditDialog::save()
{
    const QString content = m_content->toPlainText().trimmed();
    if (content.isEmpty()) {
        m_contentMissing = true;
        m_missing->show();
        return;
    }
    // Stored before accept(), because accept() emits its signals at once and a handler may already
    // read input().
    m_input = MemoryInput{m_title->text().trimmed(), content};
    accept();
}

// Shows one of three things: the erased notice, the empty notice, or one block for each version.
MemoryHistoryDialog::MemoryHistoryDialog(const MemorySourceHistory &history, QWidget *parent)
    : QDialog(parent)
{
    QVBoxLayout *layout = memoryDialogFrame(this, QStringLiteral("memory-history-dialog"),
                                            QStringLiteral("Memory history"));
    auto *area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("memory-history-list"));
    area->setFixedSize(fm::historyWidth, fm::historyHeight);
    area->setFrameShape(QFrame::NoFrame);
    // Lets the content take the width of the viewport, so long texts wrap; with the horizontal bar
    // off, anything wider would be out of reach.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it and its labels.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(fm::listGap);
    const auto centred = [&](const QString &text) {
        QLabel *label = chat_details::dimmed(text, content);
        label->setObjectName(QStringLiteral("memory-history-empty"));
        label->setAlignment(Qt::AlignCenter);
        // The stretch gives the label the full height, which is what makes the centred alignment
        // work vertically too.
        column->addWidget(label, 1);
    };
    // Tested first, so a forgotten memory shows this notice whether or not any versions came with
    // it.
    if (history.forgotten) {
        centred(QStringLiteral("This memory was forgotten; its history was erased."));
    } else if (history.versions.isEmpty()) {
        centred(QStringLiteral("No version history available."));
    } else {
        bool first = true;
        for (const MemorySourceVersion &version : history.versions) {
            // Dividers go between versions only: three versions get two.
            if (!first)
                column->addWidget(chat_details::divider(content));
            first = false;
            // The version number ends the object name too: version 3 is found as
            // "memory-history-version-3".
            auto *heading = memoryTinted(
                QStringLiteral("Version ") + QString::number(version.version) +
                    QStringLiteral(" · ") + memory_texts::formatDate(version.createdAt),
                content,
                QStringLiteral("memory-history-version-") + QString::number(version.version),
                design::Role::accent);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
            column->addWidget(heading);
            // A version without a title gets no title label, so no empty row is left between
            // heading and content.
            if (!version.title.isEmpty()) {
                auto *title = new QLabel(version.title, content);
                title->setTextFormat(Qt::PlainText);
                title->setWordWrap(true);
                QFont titleFont = design::font(design::TextRole::bodyMedium);
                titleFont.setBold(true);
                title->setFont(titleFont);
                column->addWidget(title);
            }
            auto *text = new QLabel(version.content, content);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            // Read-only but selectable, so the text of an earlier version can be copied.
            text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            design::applyTextStyle(text, design::TextRole::bodyMedium);
            column->addWidget(text);
        }
        // Takes up the spare height, so a short history stays at the top instead of spreading out.
        column->addStretch(1);
    }
    // Done once the content has its layout and labels, as QScrollArea expects the layout to be in
    // place by then.
    area->setWidget(content);
    layout->addWidget(area);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("memory-history-done"));
    design::setVariant(done, design::Variant::filledButton);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    layout->addLayout(buttons);
}

} // namespace orvo
