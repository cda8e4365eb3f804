/*
 * Runs the modal dialog that creates, edits or deletes a teammate, plus the question asked before
 * a deletion. The constructor builds the widgets once; after that, handlers change members and
 * call refresh(), which derives labels, enabled states and visible rows from them. Creation goes
 * from pressMain() through runCreate() to the injected callback, while edits and deletions are
 * handed back for the caller to carry out. The outcome leaves through m_result, which
 * showBotEditor() awaits. The destructor completes it as well, so the code relies on the first
 * completion being the one that stands.
 */
#include "ui/bot_editor/bot_editor.h"

#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/bot_editor/bot_editor_metrics.h"
#include "ui/widgets/reasoning_effort_selector.h"
#include "ui/design/controls.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/widgets/bot_avatar.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>

namespace orvo {
namespace {

namespace bem = design::metrics::botEditor;
using design::Role;
using design::TextRole;
namespace editorRules = bot_editor_rules;

// Used when creation fails with an exception of unknown type, so it is open whether the teammate
// exists. The same ID can be promised because builtBot() takes newBotId from the inputs on each
// attempt.
const QString kCouldNotConfirm =
    QStringLiteral("Orvo could not confirm this teammate. Retry to check the same teammate ID.");

// The editor's labels: the argument order of the editor's own calls.
QLabel *botEditorText(const QString &text, TextRole role, QWidget *parent,
                      std::optional<Role> color = std::nullopt, const char *key = nullptr)
{
    // textLabel() takes the key before the colour, the reverse of this function's own order.
    return design::textLabel(text, role, parent, key, color);
}

QPushButton *botEditorButton(const QString &text, design::Variant variant, const QString &key,
                             QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    design::setVariant(button, variant);
    return button;
}

// One colour of the editor's row: a filled circle, ringed when chosen. Not a QPushButton, which
// the theme's sheet would pad to a full button.
class BotColorChoice : public QAbstractButton {
public:
    BotColorChoice(std::uint32_t color, QWidget *parent) : QAbstractButton(parent), m_color(color)
    {
        setFixedSize(bem::colorChoiceSize, bem::colorChoiceSize);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // Writes the colour as eight hex digits, padded with zeros and alpha first, so 0xff336699
        // is announced as "Colour ff336699".
        setAccessibleName(QStringLiteral("Colour %1").arg(color, 8, 16, QLatin1Char('0')));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // fromRgba() keeps the alpha in the top byte. fromRgb() would ignore it and paint the
        // colour opaque.
        painter.setBrush(QColor::fromRgba(m_color));
        // The circle is inset by the ring's width whether chosen or not, so choosing a colour adds
        // a ring without resizing the circle.
        const QRectF circle = QRectF(rect()).adjusted(bem::colorRingWidth, bem::colorRingWidth,
                                                      -bem::colorRingWidth, -bem::colorRingWidth);
        painter.drawEllipse(circle);
        if (isChecked()) {
            // A pen is centred on its path, so insetting by half its width keeps the stroke inside
            // the widget. With a ring 2 wide the path lies 1 in, and the stroke runs from the edge
            // to 2, where the circle begins.
            const double half = bem::colorRingWidth / 2.0;
            painter.setPen(QPen(design::color(Role::choiceRing), bem::colorRingWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(rect()).adjusted(half, half, -half, -half));
        }
    }

private:
    std::uint32_t m_color;
};

QString profileLine(const ModelProfile &profile)
{
    return profile.name + QStringLiteral(" · ") + profile.model;
}

} // namespace

// The colour is read from m_inputs, as the parameter has been moved from by then. This needs
// m_inputs to be declared before m_colorValue, and botColorChoices() to hold at least one entry
// for a new teammate.
BotEditorDialog::BotEditorDialog(BotEditorInputs inputs, QWidget *parent)
    : QDialog(parent), m_inputs(std::move(inputs)),
      m_colorValue(m_inputs.bot ? m_inputs.bot->colorValue : botColorChoices().front()),
      m_effort(kInheritReasoningEffort)
{
    setObjectName(QStringLiteral("bot-editor-dialog"));
    const QString title = m_inputs.bot ? QStringLiteral("Edit ") + m_inputs.bot->name
                                       : QStringLiteral("Create a teammate");
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("bot-editor-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    // The fixed width makes up for the missing horizontal scroll bar: with the scroll area's
    // minimum width set to the same value below, long content wraps or scrolls vertically instead
    // of being cut off at the side.
    content->setFixedWidth(bem::contentWidth);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(bem::padding, bem::padding, bem::padding, bem::padding);
    layout->setSpacing(bem::gap);
    layout->addWidget(
        botEditorText(title, TextRole::dialogTitle, content, std::nullopt, "bot-editor-title"));

    buildIdentity(layout, content);
    // Without a create callback the section is not built and m_modelSection stays null, which
    // refresh() tests before it touches the section's widgets.
    if (m_inputs.create)
        buildModelSection(layout, content);
    if (!m_inputs.bot) {
        // The layout adds bem::gap between neighbouring widgets by itself, so only the difference
        // is added here to reach bem::sectionGap in total.
        layout->addSpacing(bem::sectionGap - bem::gap);
        layout->addWidget(botEditorText(QStringLiteral("3. Review access"), TextRole::titleSmall,
                                        content, std::nullopt, "bot-editor-access-heading"));
        layout->addWidget(botEditorText(
            QStringLiteral(
                "Each bot has a remote computer. Review its capabilities and connected services "
                "in bot settings before giving it access to business data. Notifications are "
                "optional and help you see questions and alerts. Microphone access is requested "
                "for calls. Adding a role here does not connect a service or schedule work."),
            TextRole::bodySmall, content, Role::muted, "bot-editor-access-text"));
    }
    buildButtons(layout, content);
    layout->addStretch(1);

    // Comes after the content has its layout, because QScrollArea expects the layout to be in
    // place when the widget is handed over. The scroll area owns the content from here on.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    scroll->setMinimumWidth(bem::contentWidth);
    // Uses the name field, the preview and the buttons, so it has to follow the build methods. It
    // also gives the main button its first label, as that is created without text.
    refresh();
    if (!m_inputs.bot)
        m_name->setFocus();
    if (m_inputs.create)
        startLoad();
}

BotEditorDialog::~BotEditorDialog()
{
    // Answers a waiter when the dialog is destroyed without being accepted or rejected, for
    // instance along with its parent. Without this, showBotEditor() would wait for ever.
    m_result.complete(std::nullopt);
}

void BotEditorDialog::buildIdentity(QVBoxLayout *layout, QWidget *content)
{
    if (!m_inputs.bot) {
        layout->addWidget(botEditorText(QStringLiteral("1. Choose a starting role"),
                                        TextRole::titleSmall, content, std::nullopt,
                                        "bot-editor-starters-heading"));
        auto *chips = new QHBoxLayout;
        chips->setSpacing(bem::colorChoiceGap);
        for (const BotStarter &starter : botStarters()) {
            QPushButton *chip =
                botEditorButton(starter.label, design::Variant::outlinedButton,
                                QStringLiteral("bot-editor-starter-") + starter.id, content);
            // starter is captured by value, since the loop variable is a reference that is gone by
            // the time the chip is clicked.
            connect(chip, &QPushButton::clicked, this, [this, starter] { applyStarter(starter); });
            chips->addWidget(chip);
            m_starters.append(chip);
        }
        chips->addStretch(1);
        layout->addLayout(chips);
        layout->addWidget(botEditorText(
            QStringLiteral("Choose a role, then tailor its responsibilities and escalation rules "
                           "below. Choosing another role replaces these starting instructions."),
            TextRole::bodySmall, content, Role::muted, "bot-editor-starters-text"));
    }

    auto *identity = new QHBoxLayout;
    identity->setSpacing(bem::gap);
    m_preview = new BotAvatar(content);
    m_preview->setObjectName(QStringLiteral("bot-editor-preview"));
    identity->addWidget(m_preview);
    // The buttons are appended in the order of botColorChoices(). refresh() pairs the two lists by
    // index, so a button added out of order would be ticked for the wrong colour.
    for (int i = 0; i < botColorChoices().size(); ++i) {
        const std::uint32_t color = botColorChoices().at(i);
        auto *choice = new BotColorChoice(color, content);
        choice->setObjectName(QStringLiteral("bot-editor-color-%1").arg(i));
        // Connected to clicked and not to toggled, because refresh() calls setChecked(), which
        // emits toggled and would lead back into chooseColor().
        connect(choice, &QAbstractButton::clicked, this, [this, color] { chooseColor(color); });
        identity->addWidget(choice);
        m_colors.append(choice);
    }
    identity->addStretch(1);
    layout->addLayout(identity);

    const auto field = [&](const QString &label, QWidget *input) {
        auto *caption = botEditorText(label, TextRole::fieldLabel, content);
        // The buddy ties the caption to its input for keyboard mnemonics, and the accessible name
        // gives screen readers the same label.
        caption->setBuddy(input);
        input->setAccessibleName(label);
        layout->addWidget(caption);
        layout->addWidget(input);
    };
    m_name = new QLineEdit(m_inputs.bot ? m_inputs.bot->name : QString(), content);
    m_name->setObjectName(QStringLiteral("bot-editor-name"));
    m_name->setPlaceholderText(QStringLiteral("e.g. Sage"));
    field(QStringLiteral("Name"), m_name);
    m_description = new QLineEdit(m_inputs.bot ? m_inputs.bot->description : QString(), content);
    m_description->setObjectName(QStringLiteral("bot-editor-description"));
    m_description->setPlaceholderText(QStringLiteral("What is this teammate good at?"));
    field(QStringLiteral("Short description"), m_description);
    m_instructions = new QPlainTextEdit(content);
    m_instructions->setObjectName(QStringLiteral("bot-editor-instructions"));
    m_instructions->setPlainText(m_inputs.bot ? m_inputs.bot->instructions : QString());
    m_instructions->setPlaceholderText(QStringLiteral("Describe how this teammate should work."));
    {
        // The height limits are counted in lines of the current font, plus what surrounds the
        // text. If padding is 8, the border 1 and the document margin 4, chrome is 2 * 9 + 2 * 4 =
        // 26, and three lines of 20 need 86.
        const int line = m_instructions->fontMetrics().lineSpacing();
        const int chrome =
            2 * (design::metrics::fieldPaddingVertical + design::metrics::borderWidth) +
            2 * static_cast<int>(m_instructions->document()->documentMargin());
        m_instructions->setMinimumHeight(bem::instructionsMinLines * line + chrome);
        m_instructions->setMaximumHeight(bem::instructionsMaxLines * line + chrome);
    }
    field(QStringLiteral("System instructions"), m_instructions);
    // refresh() uses m_cancel and m_main, which buildButtons() makes later. The name must
    // therefore not be changed between this connection and the end of the constructor's build
    // steps.
    connect(m_name, &QLineEdit::textChanged, this, &BotEditorDialog::refresh);
}

// Creates the widgets for each state of the section at once: loading, failed, loaded, locked.
// Which of them show is left to refreshModelSection(), so the error labels start out empty.
void BotEditorDialog::buildModelSection(QVBoxLayout *layout, QWidget *content)
{
    m_modelSection = new QWidget(content);
    m_modelSection->setObjectName(QStringLiteral("bot-editor-model-section"));
    auto *column = new QVBoxLayout(m_modelSection);
    column->setContentsMargins(0, bem::sectionGap - bem::gap, 0, 0);
    column->setSpacing(bem::gap);
    column->addWidget(botEditorText(QStringLiteral("2. CHECK CONNECTION & MODEL"),
                                    TextRole::titleSmall, m_modelSection, std::nullopt,
                                    "bot-editor-model-heading"));

    m_loadingRow = new QWidget(m_modelSection);
    m_loadingRow->setObjectName(QStringLiteral("bot-editor-model-loading"));
    auto *loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->addWidget(
        new design::ProgressIndicator(design::metrics::smallSpinnerSize, m_loadingRow));
    loading->addWidget(botEditorText(QStringLiteral("Loading models from Orvo…"),
                                     TextRole::bodySmall, m_loadingRow, Role::muted),
                       1);
    column->addWidget(m_loadingRow);

    m_loadErrorLabel = botEditorText(QString(), TextRole::bodySmall, m_modelSection, Role::muted,
                                     "bot-editor-load-error");
    column->addWidget(m_loadErrorLabel);
    m_retry = botEditorButton(QStringLiteral("Retry"), design::Variant::outlinedButton,
                              QStringLiteral("bot-editor-retry"), m_modelSection);
    connect(m_retry, &QPushButton::clicked, this, &BotEditorDialog::startLoad);
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    m_chooserBlock = new QWidget(m_modelSection);
    auto *chooser = new QVBoxLayout(m_chooserBlock);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(bem::effortHeadingGap);
    m_modelChooser = new QComboBox(m_chooserBlock);
    m_modelChooser->setObjectName(QStringLiteral("bot-editor-model-chooser"));
    m_modelChooser->setAccessibleName(QStringLiteral("Model for this teammate"));
    // refreshModelSection() casts the chooser's model to QStandardItemModel without a check.
    // Setting that type here is what makes the cast valid.
    m_modelChooser->setModel(new QStandardItemModel(m_modelChooser));
    // Takes the size hint from a minimum length and not from the longest entry, so a long profile
    // name does not push the chooser beyond the fixed content width.
    m_modelChooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto *chooserLabel = botEditorText(QStringLiteral("Model for this teammate"),
                                       TextRole::fieldLabel, m_chooserBlock);
    chooserLabel->setBuddy(m_modelChooser);
    chooser->addWidget(chooserLabel);
    chooser->addWidget(m_modelChooser);
    m_effortSelector = new ReasoningEffortSelector(m_chooserBlock);
    chooser->addWidget(m_effortSelector);
    // activated fires when the user picks an entry, not when setCurrentIndex() is called, so
    // refilling the list does not count as a choice.
    connect(m_modelChooser, &QComboBox::activated, this, &BotEditorDialog::chooseModel);
    column->addWidget(m_chooserBlock);

    m_checkedRow = new QWidget(m_modelSection);
    auto *checked = new QHBoxLayout(m_checkedRow);
    checked->setContentsMargins(0, 0, 0, 0);
    checked->addWidget(botEditorText(QStringLiteral("Orvo connection checked. Provider readiness "
                                                    "is checked when the first task runs."),
                                     TextRole::bodySmall, m_checkedRow, Role::muted,
                                     "bot-editor-checked"),
                       1);
    m_checkAgain = botEditorButton(QStringLiteral("Check again"), design::Variant::textButton,
                                   QStringLiteral("bot-editor-check-again"), m_checkedRow);
    connect(m_checkAgain, &QPushButton::clicked, this, &BotEditorDialog::startLoad);
    checked->addWidget(m_checkAgain);
    column->addWidget(m_checkedRow);

    m_defaultUnavailable = botEditorText(
        QStringLiteral(
            "The default model is unavailable. Choose one of the available profiles below."),
        TextRole::bodySmall, m_modelSection, Role::accent, "bot-editor-default-unavailable");
    column->addWidget(m_defaultUnavailable);
    m_lockNote = botEditorText(
        QStringLiteral("The model choice is locked so a retry uses the same teammate reservation."),
        TextRole::bodySmall, m_modelSection, Role::muted, "bot-editor-lock-note");
    column->addWidget(m_lockNote);
    m_creationErrorLabel = botEditorText(QString(), TextRole::bodySmall, m_modelSection,
                                         Role::accent, "bot-editor-creation-error");
    column->addWidget(m_creationErrorLabel);
    layout->addWidget(m_modelSection);
}

void BotEditorDialog::buildButtons(QVBoxLayout *layout, QWidget *content)
{
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(bem::colorChoiceGap);
    // A new teammate has nothing to delete, so m_delete stays null and refresh() has to test it.
    if (m_inputs.bot) {
        m_delete = botEditorButton(QStringLiteral("Delete teammate"), design::Variant::textButton,
                                   QStringLiteral("bot-editor-delete"), content);
        QPalette palette = m_delete->palette();
        palette.setColor(QPalette::ButtonText, design::color(Role::destructive));
        m_delete->setPalette(palette);
        connect(m_delete, &QPushButton::clicked, this, [this] { runDelete(); });
        buttons->addWidget(m_delete);
    }
    buttons->addStretch(1);
    m_cancel = botEditorButton(QStringLiteral("Cancel"), design::Variant::textButton,
                               QStringLiteral("bot-editor-cancel"), content);
    connect(m_cancel, &QPushButton::clicked, this, &BotEditorDialog::reject);
    buttons->addWidget(m_cancel);
    m_main = botEditorButton(QString(), design::Variant::filledButton,
                             QStringLiteral("bot-editor-save"), content);
    // Enter in a single-line field presses this button, so a keyboard user reaches pressMain()
    // without a click.
    m_main->setDefault(true);
    connect(m_main, &QPushButton::clicked, this, &BotEditorDialog::pressMain);
    buttons->addWidget(m_main);
    layout->addSpacing(bem::sectionGap - bem::gap);
    layout->addLayout(buttons);
}

// Qt sends the window's close button through here too. When this returns early the dialog is still
// visible, and QDialog then ignores the close event.
void BotEditorDialog::reject()
{
    // Neither Escape nor Cancel may drop a creation in flight.
    if (m_creating)
        return;
    // The result is settled before closing begins, because closing leads to the dialog's deletion.
    m_result.complete(std::nullopt);
    QDialog::reject();
}

// Starts from the bot being edited, so fields this dialog does not show keep their values. A new
// bot gets the ID from the inputs, the same one on a retry. Name, description and instructions are
// trimmed.
Bot BotEditorDialog::builtBot() const
{
    Bot bot = m_inputs.bot.value_or(Bot{});
    if (!m_inputs.bot)
        bot.id = m_inputs.newBotId;
    bot.name = text::trimmed(m_name->text());
    bot.description = text::trimmed(m_description->text());
    bot.instructions = text::trimmed(m_instructions->toPlainText());
    bot.colorValue = m_colorValue;
    return bot;
}

// Without a create callback a name that is not blank is enough. With one, the model list must have
// loaded and the selection must be valid. A failed reload disables the button even though
// m_profiles still holds the earlier list.
bool BotEditorDialog::mainButtonEnabled() const
{
    if (text::trimmed(m_name->text()).isEmpty() || m_creating)
        return false;
    if (!m_inputs.create)
        return true;
    return editorRules::selectionValid(m_profiles, m_chosenId) && !m_loading && !m_loadError;
}

// Overwrites the description and instructions, including typed text, and leaves the name alone. It
// does nothing during a creation, when the chips are disabled as well.
void BotEditorDialog::applyStarter(const BotStarter &starter)
{
    if (m_creating)
        return;
    m_description->setText(starter.description);
    m_instructions->setPlainText(starter.instructions);
    refresh();
}

void BotEditorDialog::chooseColor(std::uint32_t color)
{
    m_colorValue = color;
    // Clicking the chosen colour unticks its button, since the buttons are checkable. refresh()
    // ticks it again because m_colorValue has not changed.
    refresh();
}

// The default entry is stored as an empty m_chosenId, not as its marker value, so the rest of the
// class can read "none" as the default. Nothing changes while the list is being refilled, during a
// creation or once the choice is locked.
void BotEditorDialog::chooseModel(int index)
{
    if (m_fillingChooser || m_creating || m_locked)
        return;
    const QString value = m_modelChooser->itemData(index).toString();
    if (value == kServerDefaultModel)
        m_chosenId.reset();
    else
        m_chosenId = value;
    // The efforts on offer belong to a profile, so one picked for the earlier model may not exist
    // for the new one. The choice goes back to inheriting.
    m_effort = kInheritReasoningEffort;
    refresh();
}

// Shared by the constructor, "Retry" and "Check again". One load runs at a time, so an older
// answer cannot overwrite a newer one. The returned task is dropped, and the outcome arrives
// through the members.
void BotEditorDialog::startLoad()
{
    if (!m_inputs.loadModels || m_loading)
        return;
    runLoad();
}

QCoro::Task<> BotEditorDialog::runLoad()
{
    const QPointer<BotEditorDialog> self(this);
    m_loading = true;
    m_loadError.reset();
    refresh();
    // The copy lives in the coroutine frame. If the dialog is destroyed during the await, m_inputs
    // goes with it, but what the loader has captured stays alive until the load ends.
    const BotModelLoader loader = m_inputs.loadModels;
    std::optional<QList<ModelProfile>> loaded;
    std::optional<QString> failure;
    try {
        QCoro::Task<QList<ModelProfile>> loading = loader();
        loaded = co_await std::move(loading);
    } catch (const ControlPlaneException &error) {
        // A control plane failure shows its own message, and other exceptions get a general one.
        // Both are caught here because nobody awaits this coroutine to receive them.
        failure = error.message();
    } catch (...) {
        failure = QStringLiteral("Could not load available models from Orvo.");
    }
    if (!self)
        co_return;
    m_loading = false;
    // The earlier list is kept when a load fails. The error hides it until a later load succeeds,
    // as the chooser shows only without one.
    if (loaded)
        m_profiles = std::move(loaded);
    m_loadError = failure;
    refresh();
}

void BotEditorDialog::pressMain()
{
    // Tests the conditions again at the moment of the press, so the rules hold even if the
    // button's state is out of step with the fields.
    if (!mainButtonEnabled())
        return;
    if (!m_inputs.create) {
        // Nothing is saved here: the edited bot goes back to the caller. The result is completed
        // before accept(), because closing leads to the destructor, which completes with none.
        m_result.complete(BotEditorResult{builtBot(), false, std::nullopt});
        accept();
        return;
    }
    runCreate(builtBot());
}

// The bot is passed by value, so the callback and the result use the same state even if the user
// types on while the creation runs. On failure the dialog stays open for another try.
QCoro::Task<> BotEditorDialog::runCreate(Bot bot)
{
    if (m_creating || !editorRules::selectionValid(m_profiles, m_chosenId))
        co_return;
    const QPointer<BotEditorDialog> self(this);
    m_creating = true;
    m_creationError.reset();
    refresh();
    const BotCreateCallback create = m_inputs.create;
    const std::optional<QString> profileId = m_chosenId;
    // The inherit marker is not sent as an effort. An untouched selector passes none and false,
    // while a picked "high" passes "high" and true.
    const bool effortChosen = m_effort != kInheritReasoningEffort;
    const std::optional<QString> effort = effortChosen ? std::optional(m_effort) : std::nullopt;
    std::optional<BotCreationFailure> failure;
    try {
        QCoro::Task<> creating = create(bot, profileId, effort, effortChosen);
        co_await std::move(creating);
    } catch (const BotCreationFailure &error) {
        failure = error;
    } catch (const ControlPlaneException &error) {
        // Both this and the handler below pass false, so an unclear outcome does not free the
        // model choice. A BotCreationFailure thrown by the callback keeps its own answer to that.
        failure = BotCreationFailure(error.message(), false);
    } catch (...) {
        failure = BotCreationFailure(kCouldNotConfirm, false);
    }
    if (!self)
        co_return;
    m_creating = false;
    if (!failure) {
        m_result.complete(BotEditorResult{bot, false, profileId});
        accept();
        co_return;
    }
    m_creationError = failure->message();
    // Keeps the model and effort fixed for a retry, which sends the same ID as before. No code
    // here clears the lock, so it lasts until the dialog closes. The name, description and
    // instructions can still be edited.
    if (!failure->canChangeModel())
        m_locked = true;
    refresh();
}

// Deletes nothing itself. It completes the result with no bot and the deleted flag set, and the
// caller acts on that. If the user declines, the editor stays open with its edits.
QCoro::Task<> BotEditorDialog::runDelete()
{
    const QPointer<BotEditorDialog> self(this);
    QCoro::Task<bool> asking = confirmBotDeletion(this);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    m_result.complete(BotEditorResult{std::nullopt, true, std::nullopt});
    accept();
}

// Safe to repeat, since it derives the widgets' state from members and field texts and does not
// write to the text fields. Call it after changing a member it reads.
void BotEditorDialog::refresh()
{
    Bot preview;
    preview.id = QStringLiteral("preview");
    // An empty name would leave the avatar without a letter to draw from, so "E" takes its place
    // in the preview. The field itself stays empty, and the main button stays disabled.
    preview.name = m_name->text().isEmpty() ? QStringLiteral("E") : m_name->text();
    preview.colorValue = m_colorValue;
    m_preview->setInputs({preview, bem::previewAvatarSize, /*highlighted=*/true,
                          /*animate=*/false});
    // A bot whose colour is not among the choices has no button ticked, and keeps that colour
    // until one is clicked.
    for (int i = 0; i < m_colors.size(); ++i)
        m_colors[i]->setChecked(botColorChoices().at(i) == m_colorValue);
    for (QPushButton *chip : m_starters)
        chip->setEnabled(!m_creating);
    m_cancel->setEnabled(!m_creating);
    if (m_delete)
        m_delete->setEnabled(!m_creating);
    // The running state is tested first, then an earlier failure. runCreate() clears the error
    // before it starts, so a retry reads "Creating…" and then "Retry creation" if it fails again.
    if (m_creating)
        m_main->setText(QStringLiteral("Creating…"));
    else if (m_inputs.create && m_creationError)
        m_main->setText(QStringLiteral("Retry creation"));
    else
        m_main->setText(m_inputs.bot ? QStringLiteral("Save changes")
                                     : QStringLiteral("Create teammate"));
    m_main->setEnabled(mainButtonEnabled());
    if (m_modelSection)
        refreshModelSection();
}

void BotEditorDialog::refreshModelSection()
{
    // Loading, failed and loaded exclude one another. Before a first load, or without a loader,
    // none of them holds and their rows are hidden.
    const bool loaded = !m_loading && !m_loadError && m_profiles;
    m_loadingRow->setVisible(m_loading);
    m_loadErrorLabel->setVisible(!m_loading && m_loadError);
    m_loadErrorLabel->setText(m_loadError.value_or(QString()));
    m_retry->setVisible(!m_loading && m_loadError);
    m_retry->setEnabled(!m_creating);
    m_chooserBlock->setVisible(loaded);
    m_checkedRow->setVisible(loaded);
    m_checkAgain->setEnabled(!m_creating);
    const QList<ModelProfile> profiles = m_profiles.value_or(QList<ModelProfile>{});
    const std::optional<ModelProfile> fallback = editorRules::defaultProfile(profiles);
    // A default profile can exist and still be unusable. Either way the first entry stays in the
    // list but is disabled, and the note asks for another choice.
    const bool defaultUsable = fallback && editorRules::isUsable(*fallback);
    m_defaultUnavailable->setVisible(loaded && !defaultUsable);

    if (loaded) {
        // The list is rebuilt on each refresh while loaded, even after a keystroke in the name.
        // Clearing and refilling moves the current index, and the flag keeps chooseModel() from
        // taking that for a choice.
        m_fillingChooser = true;
        auto *model = static_cast<QStandardItemModel *>(m_modelChooser->model());
        model->clear();
        auto *first = new QStandardItem(
            defaultUsable ? QStringLiteral("Use default model · ") + profileLine(*fallback)
                          : QStringLiteral("Use default model · unavailable"));
        first->setData(kServerDefaultModel, Qt::UserRole);
        if (!defaultUsable)
            first->setFlags(first->flags() & ~Qt::ItemIsEnabled);
        model->appendRow(first);
        for (const ModelProfile &profile : profiles) {
            // Skipped profiles make row numbers differ from positions in profiles, so the choice
            // is carried by the ID stored in each item and not by its row.
            if (!editorRules::isUsable(profile))
                continue;
            auto *item = new QStandardItem(profileLine(profile));
            item->setData(profile.id, Qt::UserRole);
            model->appendRow(item);
        }
        int shown = 0;
        if (m_chosenId) {
            // Row 0 is the default entry, so the search starts at 1. IDs are compared without
            // regard to case: a chosen "AB1" selects the row holding "ab1".
            for (int row = 1; row < model->rowCount(); ++row) {
                if (model->item(row)
                        ->data(Qt::UserRole)
                        .toString()
                        .compare(*m_chosenId, Qt::CaseInsensitive) == 0)
                    shown = row;
            }
        }
        m_modelChooser->setCurrentIndex(shown);
        m_modelChooser->setEnabled(!m_creating && !m_locked);
        m_fillingChooser = false;

        const std::optional<ModelProfile> chosen = editorRules::chosenProfile(profiles, m_chosenId);
        m_effortSelector->setVisible(chosen.has_value());
        if (chosen) {
            const QPointer<BotEditorDialog> self(this);
            // The selector reports a pick through the callback, which stores it and calls
            // refresh(). That leads back here and hands the selector its new value. The QPointer
            // covers a callback that arrives after the dialog is gone.
            m_effortSelector->setInputs(
                {chosen->reasoningEfforts, chosen->reasoningCapabilitiesVerified,
                 chosen->defaultReasoningEffort, m_effort, kInheritReasoningEffort,
                 !m_creating && !m_locked, [self](const QString &effort) {
                     if (!self)
                         return;
                     self->m_effort = effort;
                     self->refresh();
                 }});
        }
    }
    // The note goes with the error it explains. During a retry the error has been cleared, so the
    // note disappears although the choice is still locked.
    m_lockNote->setVisible(m_locked && m_creationError);
    m_creationErrorLabel->setVisible(m_creationError.has_value());
    m_creationErrorLabel->setText(m_creationError.value_or(QString()));
}

// A QCoro task starts running when called, so the dialog opens at once and parent is used before
// the first suspension. The caller gets none if the dialog is cancelled or destroyed.
QCoro::Task<std::optional<BotEditorResult>> showBotEditor(QWidget *parent, std::optional<Bot> bot,
                                                          BotCreateCallback create,
                                                          BotModelLoader loadModels,
                                                          QString newBotId)
{
    QPointer<BotEditorDialog> dialog = new BotEditorDialog(
        {std::move(bot), std::move(create), std::move(loadModels), std::move(newBotId)}, parent);
    // The dialog deletes itself once closed, so it may be gone when the await below ends. That is
    // why the task is taken while it is still open and the dialog is not touched afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    QCoro::Task<std::optional<BotEditorResult>> waiting = dialog->result();
    co_return co_await std::move(waiting);
}

// Asks with a dialog of its own and gives true for the delete button alone. Cancel, Escape,
// closing the window and destruction along with the parent give false.
QCoro::Task<bool> confirmBotDeletion(QWidget *parent)
{
    QPointer<QDialog> confirm = new QDialog(parent);
    confirm->setObjectName(QStringLiteral("bot-delete-confirm"));
    confirm->setWindowTitle(QStringLiteral("Delete this teammate?"));
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->setModal(true);
    design::setVariant(confirm, design::Variant::dialog);
    auto *column = new QVBoxLayout(confirm);
    column->setContentsMargins(bem::padding, bem::padding, bem::padding, bem::padding);
    column->setSpacing(bem::gap);
    column->addWidget(botEditorText(QStringLiteral("Delete this teammate?"), TextRole::dialogTitle,
                                    confirm, std::nullopt, "bot-delete-confirm-title"));
    column->addWidget(botEditorText(
        QStringLiteral("Orvo will destroy this teammate’s computer after the server confirms it. "
                       "The private workspace is retained; shared files are untouched."),
        TextRole::bodyMedium, confirm, Role::muted, "bot-delete-confirm-text"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *no = botEditorButton(QStringLiteral("Cancel"), design::Variant::textButton,
                                      QStringLiteral("bot-delete-cancel"), confirm);
    QPushButton *yes =
        botEditorButton(QStringLiteral("Delete teammate"), design::Variant::filledButton,
                        QStringLiteral("bot-delete-confirm-button"), confirm);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    confirm->setFixedWidth(bem::confirmWidth);

    // The handlers hold copies of answer, so the copies have to share one state for wait() to see
    // what a handler completes.
    Completion<bool> answer;
    QObject::connect(no, &QPushButton::clicked, confirm, [confirm, answer] {
        answer.complete(false);
        confirm->reject();
    });
    QObject::connect(yes, &QPushButton::clicked, confirm, [confirm, answer] {
        // Must come before accept(), which emits finished. The handler for finished completes with
        // false, and as the first answer stands, the reverse order would turn a confirmed deletion
        // into a refusal.
        answer.complete(true);
        confirm->accept();
    });
    QObject::connect(confirm, &QDialog::finished, [answer] { answer.complete(false); });
    // finished is not emitted when the dialog is destroyed while open, for example along with the
    // editor. This answers in that case, so runDelete() can resume and see that its editor is
    // gone.
    QObject::connect(confirm, &QObject::destroyed, [answer] { answer.complete(false); });
    confirm->open();
    QCoro::Task<bool> waiting = answer.wait();
    co_return co_await std::move(waiting);
}

} // namespace orvo
