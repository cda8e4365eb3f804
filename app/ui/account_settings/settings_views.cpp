/*
 * Builds the small widgets that the account settings sections share, from notices, headings and
 * cards to labelled inputs, buttons and a confirmation dialog, and turns a failed action into a
 * sentence to show. The builders return raw pointers, and ownership lies with Qt's parent-child
 * tree. Where a caller needs an inner piece, such as a card's column or a field's line edit, it
 * comes back through an out-parameter. A text field stays in step with its controller in both
 * directions, while a drop-down only reports choices outwards through a callback. The confirmation
 * is a coroutine that suspends until its dialog finishes and then yields the answer.
 */
#include "ui/account_settings/settings_views.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_controller.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QCoro/QCoroSignal>

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo::settings_views {
namespace {

using design::Role;
using design::TextRole;

constexpr int kSettingsCardPadding = 18;
// Serves both as the spacing inside a card and as the gap between a heading's texts and its
// action, so changing it also shifts the width at which a heading stacks.
constexpr int kSettingsRowGap = 12;

QLabel *settingsIcon(const QString &name, Role role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(name, design::color(role), design::metrics::iconSize)
                         .pixmap(design::metrics::iconSize, design::metrics::iconSize));
    label->setFixedSize(design::metrics::iconSize, design::metrics::iconSize);
    label->setAccessibleName(QString());
    return label;
}

// The heading's texts beside its action, or above it when the width cannot hold both.
class SettingsHeadingRow final : public QWidget {
public:
    // Both widgets become children of the row and are deleted with it. `action` may be null, but
    // `texts` may not, since it is used without a check here and in the measuring code.
    SettingsHeadingRow(QWidget *texts, QWidget *action, QWidget *parent)
        : QWidget(parent), m_texts(texts), m_action(action)
    {
        texts->setParent(this);
        if (action)
            action->setParent(this);
    }

    QSize sizeHint() const override { return minimumSizeHint(); }
    QSize minimumSizeHint() const override
    {
        // The height depends on the width, so a row that has no width yet is measured as if it
        // were 600 wide.
        const int w = width() > 0 ? width() : 600;
        // A width of 0 keeps the row from forcing its parent wider; what it asks for is the height
        // its texts and action need at the current width.
        return {0, heightFor(w)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return heightFor(w); }

protected:
    // No layout manages the two children, so each resize has to position them by hand.
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    bool stacked(int w) const
    {
        // The texts must keep at least 220 beside the action. An action 100 wide needs 100 + 12 +
        // 220 = 332, so a row of 332 still holds both side by side and one of 331 stacks them.
        return m_action && m_action->sizeHint().width() + kSettingsRowGap + 220 > w;
    }
    int heightFor(int w) const
    {
        // Stacked texts get the whole width; otherwise they get what the action and the gap leave.
        // With an action 100 wide in a row of 500, they are measured at 500 - 112 = 388.
        const int actionW = m_action && !stacked(w) ? m_action->sizeHint().width() + kSettingsRowGap : 0;
        const int textsH = m_texts->heightForWidth(std::max(1, w - actionW));
        // heightForWidth gives -1 for a widget whose height does not depend on its width, and the
        // size hint then supplies the height.
        const int th = textsH > 0 ? textsH : m_texts->sizeHint().height();
        if (!m_action)
            return th;
        if (stacked(w))
            return th + kSettingsRowGap + m_action->sizeHint().height();
        return std::max(th, m_action->sizeHint().height());
    }
    void place()
    {
        const int w = width();
        if (!m_action) {
            m_texts->setGeometry(0, 0, w, height());
            return;
        }
        const QSize a = m_action->sizeHint();
        if (stacked(w)) {
            // Reverses the stacked sum in heightFor. In a row 84 high with an action 32 high, the
            // texts get 84 - 12 - 32 = 40 and the action starts at 52. The two calculations must
            // change together, or the children overlap or leave a gap.
            const int th = height() - kSettingsRowGap - a.height();
            m_texts->setGeometry(0, 0, w, th);
            m_action->setGeometry(0, th + kSettingsRowGap, a.width(), a.height());
        } else {
            m_texts->setGeometry(0, 0, w - a.width() - kSettingsRowGap, height());
            m_action->setGeometry(w - a.width(), 0, a.width(), a.height());
        }
        // The size hints are worked out from the current width, so the parent layout must be told
        // to ask for them again after a resize.
        updateGeometry();
    }

    QWidget *m_texts;
    QWidget *m_action;
};

// A column holding a field's label; the control goes below it.
QWidget *labelledBox(const QString &label, QWidget *parent, QVBoxLayout **column, QLabel **caption)
{
    // `column` and `caption` are written without a null check, so callers must pass both. The
    // caption is handed back so that the caller can make it the buddy of a control that does not
    // exist yet.
    auto *box = new QWidget(parent);
    *column = new QVBoxLayout(box);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(kLabelGap);
    *caption = design::textLabel(label, TextRole::fieldLabel, box);
    (*column)->addWidget(*caption);
    return box;
}

} // namespace

void startChange(QCoro::Task<> task)
{
    // Nothing is returned to await, so a caller cannot learn from here when the task ends or
    // whether it succeeded.
    home_tasks::detach(std::move(task), "changing the account's settings");
}

QString errorSentence(const std::exception_ptr &failure)
{
    // An exception_ptr cannot be inspected directly, so it is rethrown and the catch clauses sort
    // it by type. `failure` must hold an exception: rethrowing a null pointer is undefined
    // behaviour.
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.message();
    } catch (...) {
        return kRequestFailed;
    }
}

QWidget *notice(const QString &text, bool warning, QWidget *parent, const QString &key)
{
    auto *box = new QWidget(parent);
    box->setObjectName(key.isEmpty() ? QStringLiteral("settings-notice") : key);
    box->setAttribute(Qt::WA_StyledBackground);
    const QString fill = warning ? design::cssColor(Role::accent, 0.12)
                                 : design::cssColor(Role::surface);
    // The rule is tied to the box's object name because QLabel is a QWidget too: a bare QWidget
    // selector would draw the border and fill around the icon and the text as well. The name must
    // therefore be set before this line, and a key must be usable as a style sheet id.
    box->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border: 1px solid %3; "
                                      "border-radius: %4px; }")
                           .arg(box->objectName(), fill, design::cssColor(Role::outline))
                           .arg(design::metrics::controlRadius));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(settingsIcon(warning ? QStringLiteral("info") : QStringLiteral("check_circle"),
                             warning ? Role::accent : Role::muted, box),
                   0, Qt::AlignTop);
    QLabel *label = design::textLabel(text, TextRole::bodyMedium, box);
    label->setObjectName(box->objectName() + QStringLiteral("-text"));
    row->addWidget(label, 1);
    box->setAccessibleName(text);
    // Keeps the kind of notice readable on the widget. Changing the property later does not
    // restyle the box, whose colours and icon are already chosen above.
    box->setProperty("warning", warning);
    return box;
}

QWidget *sectionHeading(const QString &title, const QString &subtitle, QWidget *action,
                        QWidget *parent)
{
    // Made without a parent; the SettingsHeadingRow constructor adopts it below.
    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(design::textLabel(title, TextRole::titleMedium, texts));
    column->addWidget(design::textLabel(subtitle, TextRole::bodySmall, texts, nullptr, Role::muted));
    auto *row = new SettingsHeadingRow(texts, action, parent);
    row->setAccessibleName(title);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return row;
}

QWidget *settingsCard(QWidget *parent, QBoxLayout **column, const QString &key)
{
    auto *card = new QWidget(parent);
    if (!key.isEmpty())
        card->setObjectName(key);
    design::setVariant(card, design::Variant::card);
    card->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(kSettingsCardPadding, kSettingsCardPadding, kSettingsCardPadding, kSettingsCardPadding);
    layout->setSpacing(kSettingsRowGap);
    // Unlike in labelledBox, the out-parameter may be null here. The card owns the layout either
    // way.
    if (column)
        *column = layout;
    return card;
}

QWidget *emptyCard(const QString &icon, const QString &title, const QString &text,
                   QPushButton *button, QWidget *parent)
{
    QBoxLayout *column = nullptr;
    QWidget *card = settingsCard(parent, &column, QStringLiteral("settings-empty-card"));
    column->addWidget(settingsIcon(icon, Role::accent, card));
    column->addWidget(design::textLabel(title, TextRole::titleSmall, card));
    column->addWidget(design::textLabel(text, TextRole::bodySmall, card, nullptr, Role::muted));
    if (button) {
        // Whatever parent the button was made with, the card owns it from here on.
        button->setParent(card);
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    card->setAccessibleName(title);
    return card;
}

QWidget *defaultBadge(QWidget *parent)
{
    QLabel *badge = design::textLabel(QStringLiteral("Default"), TextRole::labelSmall, parent,
                                      "settings-default-badge", Role::accent);
    badge->setWordWrap(false);
    badge->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 9px; "
                                        "padding: 1px 8px; background: %2; }")
                             .arg(design::cssColor(Role::accent),
                                  design::cssColor(Role::accent, 0.12)));
    return badge;
}

QWidget *field(const QString &key, TextController *controller, const QString &label,
               const FieldOptions &options, QWidget *parent, QLineEdit **editOut)
{
    QVBoxLayout *column = nullptr;
    QLabel *caption = nullptr;
    QWidget *box = labelledBox(label, parent, &column, &caption);
    auto *edit = new QLineEdit(box);
    edit->setObjectName(key);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    // The controller is the source of the first text, and it must not be null.
    edit->setText(controller->text());
    if (options.hint)
        edit->setPlaceholderText(*options.hint);
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    // This only advises the input method and validates nothing: text such as "12a" can still be
    // pasted and reaches the controller, so whoever reads the number has to check it.
    if (options.number)
        hints |= Qt::ImhDigitsOnly;
    if (options.obscure) {
        edit->setEchoMode(QLineEdit::Password);
        hints |= Qt::ImhSensitiveData | Qt::ImhHiddenText;
    }
    edit->setInputMethodHints(hints);
    edit->setEnabled(options.enabled);
    // textEdited fires for the user's edits but not for setText, so text coming from the
    // controller is not written back to it.
    QObject::connect(edit, &QLineEdit::textEdited, controller, &TextController::setText);
    // setText also drops the undo history: an emptied key never comes back with Ctrl+Z.
    QObject::connect(controller, &TextController::textChanged, edit, [edit](const QString &text) {
        // After a keystroke the controller already holds the same text as the field. Calling
        // setText anyway would move the cursor to the end and lose the undo history while the user
        // is typing.
        if (edit->text() != text)
            edit->setText(text);
    });
    column->addWidget(edit);
    if (options.helper) {
        QLabel *helper =
            design::textLabel(*options.helper, TextRole::bodySmall, box, nullptr, Role::muted);
        edit->setAccessibleDescription(*options.helper);
        column->addWidget(helper);
    }
    if (editOut)
        *editOut = edit;
    return box;
}

QWidget *dropDown(const QString &key, const QString &label,
                  const QList<std::pair<QString, QString>> &items, const QString &value,
                  bool enabled, std::function<void(QString)> onChoose, QWidget *parent,
                  QComboBox **comboOut)
{
    QVBoxLayout *column = nullptr;
    QLabel *caption = nullptr;
    QWidget *box = labelledBox(label, parent, &column, &caption);
    auto *combo = new QComboBox(box);
    combo->setObjectName(key);
    combo->setAccessibleName(label);
    caption->setBuddy(combo);
    for (const auto &[text, itemValue] : items)
        combo->addItem(text, itemValue);
    // findData returns -1 for a value that is not among the items, and the combo box then shows no
    // selection. With the values "a" and "b", asking for "c" leaves it blank instead of quietly
    // picking "a".
    combo->setCurrentIndex(combo->findData(value));
    combo->setEnabled(enabled);
    // activated fires only when the user picks an item, not on setCurrentIndex, so filling the box
    // calls nothing. It also fires when the current item is picked again, so `onChoose` can
    // receive the value already in use.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, onChoose = std::move(onChoose)](int index) {
                         if (onChoose)
                             onChoose(combo->itemData(index).toString());
                     });
    column->addWidget(combo);
    if (comboOut)
        *comboOut = combo;
    return box;
}

QPushButton *button(const QString &text, bool filled, QWidget *parent, const QString &key,
                    const QString &icon)
{
    auto *push = new QPushButton(text, parent);
    if (!key.isEmpty())
        push->setObjectName(key);
    push->setAccessibleName(text);
    design::setVariant(push, filled ? design::Variant::filledButton
                                    : design::Variant::outlinedButton);
    if (!icon.isEmpty())
        push->setIcon(design::icon(icon, design::color(filled ? Role::onAccent : Role::accent),
                                   design::metrics::iconSize));
    push->setCursor(Qt::PointingHandCursor);
    return push;
}

QCoro::Task<bool> confirm(QWidget *parent, QString content, QString confirmLabel, QString title)
{
    // Attaching to the top-level window puts the dialog over the whole window rather than one
    // section. A null parent gives a dialog without an owner.
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("settings-confirm-dialog"));
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    design::setVariant(dialog, design::Variant::dialog);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    column->addWidget(design::textLabel(title, TextRole::dialogTitle, dialog));
    column->addWidget(design::textLabel(content, TextRole::dialogText, dialog));
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("settings-confirm-cancel"));
    design::setVariant(cancel, design::Variant::textButton);
    QPushButton *ok = button(confirmLabel, true, dialog, QStringLiteral("settings-confirm-ok"));
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    column->addLayout(row);
    // Both buttons end in the finished signal, which carries the result code that the wait below
    // reads.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // open returns at once, unlike exec. Control does not go back to the event loop before the
    // co_await, so a click cannot be answered before the wait is in place.
    dialog->open();
    ok->setFocus();
    // The dialog lives until its answer is read: the wait resumes through it.
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // The coroutine resumes from inside the dialog's own finished signal, so deleting the dialog
    // directly would destroy an object whose code is still running.
    dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace orvo::settings_views
