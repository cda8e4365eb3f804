/*
 * Two modal dialogs, one for a fact (a label and a value) and one for a postal address, and the
 * rules that decide which texts they accept. A caller awaits a dialog's static ask(), which runs
 * through askDialog: it opens the dialog, suspends until the dialog finishes, then reads its
 * answer. Pressing Save runs save(), which checks each field with profile_editor_rules, shows a
 * message under each failing one, and stores a trimmed result and accepts only when none fails.
 * The address dialog is driven by the kAddressFields table, whose keys tie together its inputs,
 * messages, limits and stored values.
 */
#include "ui/account_profile/account_profile_editors.h"

#include "core/text.h"
#include "ui/design/controls.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QCoro/QCoroSignal>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

namespace orvo {
namespace {

using design::Role;
using design::TextRole;

// These limits feed the rule check, the cap on what the input holds, and the counter under it, so
// changing one here moves all three together.
constexpr int kFactLabelMax = 80;
constexpr int kFactValueMax = 1000;

// One sentence answers both failures, too long and holding a control character, so the callers
// need not tell them apart. A maximum of 80 gives "Use at most 80 characters without control
// characters."
QString limitSentence(int maximum)
{
    return QStringLiteral("Use at most ") + QString::number(maximum) +
           QStringLiteral(" characters without control characters.");
}

// A value may hold line feeds; every other control character is refused.
bool valueHasControl(const QString &text)
{
    for (const QChar c : text)
        if (c != QLatin1Char('\n') && text::isControl(c.unicode()))
            return true;
    return false;
}

// One row of the address form. The maximum is both the input's length cap and the rule's limit,
// and a null hint means the input gets no placeholder.
struct AddressField {
    const char *key;
    const char *label;
    const char *hint;
    int maximum;
    bool required;
};

// The order here is the order of the inputs in the dialog. A new key also needs an entry in
// addressValue(), or editing starts with that input empty, and a place in the AccountAddress built
// by AddressEditorDialog::save(), or what was typed is dropped.
const std::array<AddressField, 7> kAddressFields = {{
    {"label", "Label", "Home, Work, or another label", 80, true},
    {"line1", "Address line 1", nullptr, 200, true},
    {"line2", "Address line 2", nullptr, 200, false},
    {"city", "City", nullptr, 100, false},
    {"region", "State / region", nullptr, 100, false},
    {"postal_code", "Postal code", nullptr, 32, false},
    {"country", "Country", "Enter the country name", 100, true},
}};

// Finds the table row by exact, case-sensitive key, or gives null for an unknown key, which the
// caller has to check.
const AddressField *addressField(const QString &key)
{
    for (const AddressField &field : kAddressFields)
        if (key == QLatin1String(field.key))
            return &field;
    return nullptr;
}

QString addressValue(const AccountAddress &address, const QString &key)
{
    // The table holds pointers into the address, so only the matching value is copied. Its keys
    // must be spelled as in kAddressFields: "postal_code" reaches postalCode, while an unknown key
    // gives an empty text.
    const QList<std::pair<const char *, const QString *>> values = {
        {"label", &address.label},   {"line1", &address.line1},
        {"line2", &address.line2},   {"city", &address.city},
        {"region", &address.region}, {"postal_code", &address.postalCode},
        {"country", &address.country}};
    for (const auto &[name, value] : values)
        if (key == QLatin1String(name))
            return *value;
    return {};
}

// A caption above its field, and the field's message under it; the message is also the field's
// accessible description, so it is read with the field.
QLabel *fieldError(QWidget *parent)
{
    QLabel *error = design::textLabel(QString(), TextRole::bodySmall, parent, nullptr,
                                      Role::softError);
    // Hidden explicitly, so showing the dialog does not reveal it and it takes no room in the
    // layout until showFieldError() has a message.
    error->hide();
    return error;
}

// Sets or clears a field's message. With no message the label is emptied and hidden and the
// accessible description is emptied too, so a corrected field stops being read with its old error.
void showFieldError(QWidget *field, QLabel *label, const std::optional<QString> &message)
{
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
    field->setAccessibleDescription(message.value_or(QString()));
}

// The buddy ties the caption to its input for assistive technology, beyond their standing next to
// each other.
QLabel *editorCaption(const QString &text, QWidget *buddy, QWidget *parent)
{
    QLabel *label = design::textLabel(text, TextRole::fieldLabel, parent);
    label->setBuddy(buddy);
    return label;
}

// Builds the Cancel and Save row, pushed to the right by the stretch. Cancel is wired here to
// reject(), but Save is only handed back through saveOut, and the caller must connect it. The row
// has no parent until the caller adds it to a layout.
QHBoxLayout *dialogButtons(QDialog *dialog, const QString &saveLabel, QPushButton **saveOut)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("profile-editor-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a line edit
    // would then press one of them. The dialogs run save() from returnPressed themselves, so both
    // buttons opt out.
    cancel->setAutoDefault(false);
    auto *save = new QPushButton(saveLabel, dialog);
    save->setObjectName(QStringLiteral("profile-editor-save"));
    design::setVariant(save, design::Variant::filledButton);
    save->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    row->addWidget(save);
    *saveOut = save;
    return row;
}

void prepareDialog(QDialog *dialog, const QString &key, const QString &title)
{
    dialog->setObjectName(key);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    design::setVariant(dialog, design::Variant::dialog);
}

// Shared body of both ask() functions. It needs a Dialog built from an optional initial value and
// a parent, with a chosen() that gives the answer. The initial value is taken by value, so the
// coroutine keeps its own copy while suspended.
template <typename Dialog, typename Value>
QCoro::Task<std::optional<Value>> askDialog(QWidget *parent, std::optional<Value> initial)
{
    // Parented to the top-level window of the asking widget, so the dialog outlives a page part
    // that is rebuilt meanwhile but goes away with the window.
    auto *dialog = new Dialog(initial, parent ? parent->window() : nullptr);
    const QPointer<Dialog> alive(dialog);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    // The window may have been destroyed while the dialog was open, taking the dialog with it.
    // That counts as no answer, and the raw pointer must not be used after this point without the
    // check.
    if (!alive)
        co_return std::nullopt;
    std::optional<Value> result = dialog->chosen();
    // The coroutine can resume from within the dialog's own finished signal, so deletion is left
    // to the event loop. The answer is copied out first.
    dialog->deleteLater();
    co_return result;
}

} // namespace

namespace profile_editor_rules {

std::optional<QString> factLabelError(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return QStringLiteral("Label is required.");
    // Length is counted in code points after trimming, so spaces at the ends are free and an emoji
    // made of two UTF-16 units counts as one.
    if (text::codePointCount(trimmed) > kFactLabelMax || text::containsControl(trimmed))
        return limitSentence(kFactLabelMax);
    return std::nullopt;
}

std::optional<QString> factValueError(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return QStringLiteral("Value is required.");
    // Uses valueHasControl() where the label uses containsControl(), because a value may span
    // several lines.
    if (text::codePointCount(trimmed) > kFactValueMax || valueHasControl(trimmed))
        return limitSentence(kFactValueMax);
    return std::nullopt;
}

// An unknown key yields no error. An empty optional field passes, while a required one holding
// only spaces fails: "   " for country gives "Country is required."
std::optional<QString> addressFieldError(const QString &key, const QString &text)
{
    const AddressField *field = addressField(key);
    if (!field)
        return std::nullopt;
    const QString trimmed = text::trimmed(text);
    if (field->required && trimmed.isEmpty())
        return QString::fromUtf8(field->label) + QStringLiteral(" is required.");
    if (text::codePointCount(trimmed) > field->maximum || text::containsControl(trimmed))
        return limitSentence(field->maximum);
    return std::nullopt;
}

// Formats an address for display without its label, leaving out empty parts so that no stray comma
// or blank line appears. City "Springfield", no region and postal code "12345" give the line
// "Springfield, 12345". An address with all these parts empty gives an empty text.
QString addressBody(const AccountAddress &address)
{
    QStringList place;
    for (const QString *part : {&address.city, &address.region, &address.postalCode})
        if (!part->isEmpty())
            place.append(*part);
    QStringList lines;
    for (const QString &line :
         {address.line1, address.line2, place.join(QStringLiteral(", ")), address.country})
        if (!line.isEmpty())
            lines.append(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace profile_editor_rules

// --- The fact editor ---------------------------------------------------------------------------

FactEditorDialog::FactEditorDialog(const std::optional<AccountFact> &initial, QWidget *parent)
    : QDialog(parent), m_label(new QLineEdit(this)), m_value(new QPlainTextEdit(this)),
      m_labelError(fieldError(this)), m_valueError(fieldError(this))
{
    const QString title =
        initial ? QStringLiteral("Edit detail") : QStringLiteral("Add About me detail");
    prepareDialog(this, QStringLiteral("fact-editor-dialog"), title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(8);
    column->addWidget(design::textLabel(title, TextRole::dialogTitle, this));

    auto *content = new QWidget(this);
    content->setFixedWidth(kContentWidth);
    auto *fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 8, 0, 8);
    fields->setSpacing(6);

    m_label->setObjectName(QStringLiteral("fact-editor-label"));
    m_label->setAccessibleName(QStringLiteral("Label"));
    m_label->setPlaceholderText(QStringLiteral("Dietary preferences"));
    m_label->setMaxLength(kFactLabelMax);
    auto *labelCounter = design::textLabel(QString(), TextRole::bodySmall, content, nullptr,
                                           Role::muted);
    labelCounter->setAlignment(Qt::AlignRight);
    // Counts UTF-16 units, as the input's maximum length does, and before trimming. The counter
    // can therefore show more than factLabelError() counts, but never less.
    const auto countLabel = [this, labelCounter] {
        labelCounter->setText(QString::number(m_label->text().size()) + QLatin1Char('/') +
                              QString::number(kFactLabelMax));
    };
    connect(m_label, &QLineEdit::textChanged, labelCounter, countLabel);
    connect(m_label, &QLineEdit::returnPressed, this, &FactEditorDialog::save);
    fields->addWidget(editorCaption(QStringLiteral("Label"), m_label, content));
    fields->addWidget(m_label);
    fields->addWidget(m_labelError);
    fields->addWidget(labelCounter);

    m_value->setObjectName(QStringLiteral("fact-editor-value"));
    m_value->setAccessibleName(QStringLiteral("Value"));
    m_value->setPlaceholderText(QStringLiteral("Vegetarian"));
    // Tab moves on to the next control instead of being typed into the value, which keeps the
    // dialog usable from the keyboard.
    m_value->setTabChangesFocus(true);
    const int line = m_value->fontMetrics().lineSpacing();
    // Room for three to six lines plus 16 pixels: with a line spacing of 18 the height stays
    // between 70 and 124.
    m_value->setMinimumHeight(line * 3 + 16);
    m_value->setMaximumHeight(line * 6 + 16);
    auto *valueCounter = design::textLabel(QString(), TextRole::bodySmall, content, nullptr,
                                           Role::muted);
    valueCounter->setAlignment(Qt::AlignRight);
    connect(m_value, &QPlainTextEdit::textChanged, valueCounter, [this, valueCounter] {
        // The value keeps to its limit as the label's field does.
        QString text = m_value->toPlainText();
        if (text.size() > kFactValueMax) {
            text.truncate(kFactValueMax);
            // setPlainText() emits textChanged again, so this handler runs nested. Pasting up to
            // 1005 characters cuts the text to 1000, and the nested run finds it within the limit
            // and only writes the counter, which ends the recursion.
            m_value->setPlainText(text);
            // setPlainText() puts the cursor back at the start, so it is moved to the end, where
            // typing can go on.
            m_value->moveCursor(QTextCursor::End);
        }
        valueCounter->setText(QString::number(text.size()) + QLatin1Char('/') +
                              QString::number(kFactValueMax));
    });
    fields->addWidget(editorCaption(QStringLiteral("Value"), m_value, content));
    fields->addWidget(m_value);
    fields->addWidget(m_valueError);
    fields->addWidget(valueCounter);
    m_labelError->setParent(content);
    m_valueError->setParent(content);
    column->addWidget(content);

    QPushButton *saveButton = nullptr;
    column->addLayout(dialogButtons(this, QStringLiteral("Save detail"), &saveButton));
    connect(saveButton, &QPushButton::clicked, this, &FactEditorDialog::save);

    if (initial) {
        m_label->setText(initial->label);
        m_value->setPlainText(initial->value);
    }
    // A new fact sets no text, so neither change signal has fired yet. Running both handlers once
    // by hand makes the counters start at "0/80" and "0/1000" instead of blank.
    countLabel();
    emit m_value->textChanged();
    m_label->setFocus();
}

QCoro::Task<std::optional<AccountFact>> FactEditorDialog::ask(QWidget *parent,
                                                              std::optional<AccountFact> initial)
{
    QCoro::Task<std::optional<AccountFact>> asking =
        askDialog<FactEditorDialog, AccountFact>(parent, std::move(initial));
    co_return co_await std::move(asking);
}

void FactEditorDialog::save()
{
    const std::optional<QString> labelError =
        profile_editor_rules::factLabelError(m_label->text());
    const std::optional<QString> valueError =
        profile_editor_rules::factValueError(m_value->toPlainText());
    // Both messages are updated before the early return, so the user sees every problem at once
    // and a field that is now right loses its old message.
    showFieldError(m_label, m_labelError, labelError);
    showFieldError(m_value, m_valueError, valueError);
    if (labelError || valueError)
        return;
    // Stored before accept(), which emits finished and so lets askDialog() go on to read the
    // answer. The texts are trimmed just as the rules trimmed them, so what was checked is what is
    // kept.
    m_result = AccountFact{text::trimmed(m_label->text()), text::trimmed(m_value->toPlainText())};
    accept();
}

// --- The address editor ------------------------------------------------------------------------

AddressEditorDialog::AddressEditorDialog(const std::optional<AccountAddress> &initial,
                                         QWidget *parent)
    : QDialog(parent)
{
    const QString title = initial ? QStringLiteral("Edit address") : QStringLiteral("Add address");
    prepareDialog(this, QStringLiteral("address-editor-dialog"), title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(8);
    column->addWidget(design::textLabel(title, TextRole::dialogTitle, this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("address-editor-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Created without a parent; setWidget() below gives it to the scroll area, which then owns it
    // and its inputs.
    auto *content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto *fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 8, 0, 8);
    fields->setSpacing(6);
    for (const AddressField &known : kAddressFields) {
        const QString key = QString::fromLatin1(known.key);
        auto *edit = new QLineEdit(content);
        edit->setObjectName(QStringLiteral("address-editor-") + key);
        edit->setAccessibleName(QString::fromUtf8(known.label));
        edit->setMaxLength(known.maximum);
        if (known.hint)
            edit->setPlaceholderText(QString::fromUtf8(known.hint));
        if (initial)
            edit->setText(addressValue(*initial, key));
        connect(edit, &QLineEdit::returnPressed, this, &AddressEditorDialog::save);
        QLabel *error = fieldError(content);
        fields->addWidget(editorCaption(QString::fromUtf8(known.label), edit, content));
        fields->addWidget(edit);
        fields->addWidget(error);
        fields->addSpacing(4);
        // Both maps use the table's key, by which save() later finds an input and its message.
        m_fields.insert(key, edit);
        m_errors.insert(key, error);
    }
    scroll->setWidget(content);
    // The horizontal bar is off, so a view narrower than the fixed-width content would cut it off.
    // The area is made 12 pixels wider than the content.
    scroll->setFixedWidth(kContentWidth + 12);
    column->addWidget(scroll, 1);

    QPushButton *saveButton = nullptr;
    column->addLayout(dialogButtons(this, QStringLiteral("Save address"), &saveButton));
    connect(saveButton, &QPushButton::clicked, this, &AddressEditorDialog::save);
    // Relies on kAddressFields having the key "label"; without it the lookup would give a null
    // pointer.
    m_fields.value(QStringLiteral("label"))->setFocus();
}

QCoro::Task<std::optional<AccountAddress>>
AddressEditorDialog::ask(QWidget *parent, std::optional<AccountAddress> initial)
{
    QCoro::Task<std::optional<AccountAddress>> asking =
        askDialog<AddressEditorDialog, AccountAddress>(parent, std::move(initial));
    co_return co_await std::move(asking);
}

void AddressEditorDialog::save()
{
    bool valid = true;
    for (const AddressField &known : kAddressFields) {
        const QString key = QString::fromLatin1(known.key);
        QLineEdit *edit = m_fields.value(key);
        const std::optional<QString> error =
            profile_editor_rules::addressFieldError(key, edit->text());
        showFieldError(edit, m_errors.value(key), error);
        // The loop goes on after a failure, so each field's message is refreshed on every attempt,
        // not just the first wrong one.
        valid = valid && !error;
    }
    if (!valid)
        return;
    // Each key passed here must be in kAddressFields, since the found input is used without a null
    // check.
    const auto value = [&](const char *key) {
        return text::trimmed(m_fields.value(QString::fromLatin1(key))->text());
    };
    // Values are matched to the members of AccountAddress by position, not by key, so their order
    // must follow the struct's.
    m_result = AccountAddress{value("label"),  value("line1"),       value("line2"),
                              value("city"),   value("region"),      value("postal_code"),
                              value("country")};
    accept();
}

} // namespace orvo
