/*
 * Builds the providers and models section of the account settings page out of keyed parts, added
 * with signatures made from the state values their widgets depend on. A tab strip comes first,
 * then the chosen tab's heading and, as the state calls for them, its form, empty card and rows.
 * Both lists share one path: a record becomes a RowFace and a RowActions, and listRow turns these
 * into a card. Clicks go back to the page state through a QPointer, and operations that return a
 * task are handed to startChange.
 */
#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/account_pages/page_frame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo::account_settings_bodies {
namespace {

using design::Role;
using design::TextRole;
using settings_views::FieldOptions;
using State = AccountSettingsPageState;

// Each pair holds the shown text first and the identifier second, the order that the connection
// and default model lists below also follow when they go to dropDown.
const QList<std::pair<QString, QString>> kProviderChoices = {
    {QStringLiteral("OpenRouter"), QStringLiteral("openrouter")},
    {QStringLiteral("OpenAI"), QStringLiteral("openai")},
    {QStringLiteral("Anthropic (Claude)"), QStringLiteral("anthropic")},
    {QStringLiteral("DeepSeek"), QStringLiteral("deepseek")},
};

// Model rows use it too, since rowCard passes whichever icon name the face carries. The pixmap is
// rendered once, in the accent colour of that moment, so a later colour change shows only when the
// row is built again.
QLabel *providerIcon(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(name, design::color(Role::accent), design::metrics::iconSize)
                         .pixmap(design::metrics::iconSize, design::metrics::iconSize));
    return label;
}

// The key becomes the object name, by which rowsList finds the switch of a kept row again. The box
// has no text of its own, so the title is given as its accessible name.
QCheckBox *rowSwitch(const QString &key, const QString &title, bool on, QWidget *parent)
{
    auto *toggle = new QCheckBox(parent);
    toggle->setObjectName(key);
    toggle->setAccessibleName(title);
    toggle->setChecked(on);
    return toggle;
}

// The menu is made on the first press: a list holds up to 150 rows and most menus are never
// opened.
QToolButton *rowMenu(const QString &tooltip, const QString &key, std::function<void(QMenu &)> fill,
                     QWidget *parent)
{
    auto *menuButton = new QToolButton(parent);
    menuButton->setObjectName(key);
    menuButton->setToolTip(tooltip);
    menuButton->setAccessibleName(tooltip);
    menuButton->setIcon(
        design::icon(u"more_vert", design::color(Role::muted), design::metrics::iconSize));
    // With InstantPopup the button opens an attached menu on press, so once the menu exists the
    // handler below has nothing left to do.
    menuButton->setPopupMode(QToolButton::InstantPopup);
    design::setVariant(menuButton, design::Variant::iconButton);
    // The button's own press handler runs first and finds no menu the first time.
    QObject::connect(menuButton, &QToolButton::pressed, menuButton,
                     [menuButton, fill = std::move(fill)] {
                         // From the second press on, the button has its menu and opens it by
                         // itself. Without this check each press would fill a further menu and
                         // show it as well.
                         if (menuButton->menu())
                             return;
                         // A tool button does not take ownership of the menu given to setMenu, so
                         // the button is made the parent here and the menu is deleted along with
                         // it.
                         auto *menu = new QMenu(menuButton);
                         fill(*menu);
                         // The menu has to be filled and attached before showMenu, which opens the
                         // attached menu and does nothing without one. That call returns only when
                         // the menu has closed, so it stays the last step.
                         menuButton->setMenu(menu);
                         menuButton->showMenu();
                     });
    return menuButton;
}

// One card of a list: icon, title, a muted line, optional badge, a switch and a menu.
QWidget *rowCard(const QString &key, const QString &icon, const QString &title, const QString &line,
                 bool badge, QCheckBox *toggle, QToolButton *menu, QWidget *parent)
{
    // settingsCard hands the card's layout back through this pointer, so it has to run before the
    // row can be added to the column.
    QBoxLayout *column = nullptr;
    QWidget *card = settings_views::settingsCard(parent, &column, key);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(providerIcon(icon, card), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(design::textLabel(title, TextRole::titleSmall, card), 0);
    if (badge)
        titleRow->addWidget(settings_views::defaultBadge(card), 0);
    // The stretch takes the spare width of the title line, which keeps the badge right beside the
    // title.
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(design::textLabel(line, TextRole::bodySmall, card, nullptr, Role::muted));
    // The stretch factor of 1 gives the texts the width that is left over, which moves the switch
    // and the menu button to the far end of the row.
    row->addLayout(texts, 1);
    // listRow makes both controls before this card exists, under the card's own parent. Moving
    // them here makes the card their owner, so they go when it goes; findChild still reaches them
    // because it searches nested children.
    toggle->setParent(card);
    menu->setParent(card);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    row->addWidget(menu, 0, Qt::AlignVCenter);
    column->addLayout(row);
    card->setAccessibleName(title);
    return card;
}

// A model profile's row and whether it shows the "Default" badge.
struct ModelRow {
    AccountModelProfile model;
    // Kept beside the profile because the profile alone does not settle it: modelsTab also
    // compares the id with the state's default model id.
    bool isDefault = false;
    bool operator==(const ModelRow &other) const = default;
};

// What a row of either list shows and offers; its keys are `kind` + "-" + id, with "-enabled",
// "-menu", "-edit" and "-remove" after `kind` for its controls.
struct RowFace {
    // Must equal the kind passed to rowsList, which puts the switch's name together from its own
    // argument. For kind "provider" and id "7" the card is "provider-7" and the switch
    // "provider-enabled-7".
    QString kind;
    QString id;
    QString icon;
    QString title;
    QString line;
    // Stays false for provider rows, as providerFace does not set it; modelFace fills it from
    // ModelRow.
    bool badge = false;
    bool enabled = false;
    QString menuTooltip;
    QString editText;
    QString removeText;
};

// The key of a row's card, which also keys its widget in the list.
QString rowKey(const RowFace &face)
{
    return face.kind + QStringLiteral("-") + face.id;
}

// The toggle callback receives the switch's new position, while edit and remove need no argument
// because the record is already captured in them. Copies live on in the widgets' connections, so a
// callback must cope with the state being gone by the time it runs.
struct RowActions {
    std::function<void(bool)> toggle;
    std::function<void()> edit;
    std::function<void()> remove;
};

// Its switch is off while a change runs, in place (a busy change keeps the rows).
QWidget *listRow(const RowFace &face, const RowActions &actions, QWidget *parent)
{
    // The id goes last in each control's name, after the part that tells the controls apart, so
    // the names stay distinct both within a row and between rows of one kind.
    const QString suffix = QStringLiteral("-") + face.id;
    QCheckBox *toggle = rowSwitch(face.kind + QStringLiteral("-enabled") + suffix, face.title,
                                  face.enabled, parent);
    account_pages::enableUnlessBusy(toggle, true);
    // Connected to clicked and not to toggled: clicked comes from the user only, whereas toggled
    // would also fire when rowsList calls setChecked on a kept row, and merely showing the record
    // again would then start a change.
    QObject::connect(toggle, &QCheckBox::clicked, toggle, actions.toggle);
    // The callback runs on the first press, long after this function has returned, so it captures
    // the face, the suffix and the actions by value. The menu is the context of both connections,
    // which end when it is deleted.
    QToolButton *menu = rowMenu(
        face.menuTooltip, face.kind + QStringLiteral("-menu") + suffix,
        [face, suffix, actions](QMenu &menu) {
            QAction *edit = menu.addAction(face.editText);
            edit->setObjectName(face.kind + QStringLiteral("-edit") + suffix);
            QObject::connect(edit, &QAction::triggered, &menu, actions.edit);
            QAction *remove = menu.addAction(face.removeText);
            remove->setObjectName(face.kind + QStringLiteral("-remove") + suffix);
            QObject::connect(remove, &QAction::triggered, &menu, actions.remove);
        },
        parent);
    return rowCard(rowKey(face), face.icon, face.title, face.line, face.badge, toggle, menu,
                   parent);
}

// The rows of one list, each kept while what it shows is unchanged. A kept row's switch shows its
// record again (a refused change left it flipped).
template <typename Record>
void rowsList(account_pages::PageParts &parts, const QString &kind, const QList<Record> &records,
              RowFace (*faceOf)(const Record &),
              RowActions (*actionsOf)(const QPointer<State> &, const Record &), State &state)
{
    // With no records no list part is added in this pass; the tab functions show an empty card
    // instead, unless their form is open.
    if (records.isEmpty())
        return;
    const QPointer<State> self(&state);
    // The key comes out as "provider-rows" or "model-rows", the same names that providers() uses
    // when it parks the list of the tab not shown. Changing the suffix here means changing it
    // there.
    parts.addList(
        kind + QStringLiteral("-rows"), {},
        [](QVBoxLayout *column, QWidget *) { return column; },
        [&](account_pages::PageParts &rows) {
            for (const Record &record : records) {
                const RowFace face = faceOf(record);
                // The signature covers the parts of the face that can differ between two states of
                // one record; the icon, tooltip and menu texts are fixed for each kind. If a saved
                // key turns "No API key" into "API key saved", the line changes and the row is
                // made anew. Whether a change is running is left out, so that alone does not
                // replace a row.
                rows.add(
                    rowKey(face),
                    account_pages::signature({face.title, face.line, QString::number(face.badge),
                                              QString::number(face.enabled)}),
                    [&](QVBoxLayout *column, QWidget *part) {
                        column->addWidget(listRow(face, actionsOf(self, record), part));
                    },
                    [&](QWidget *part) {
                        // For a kept row. Say a record is enabled and the user switches it off,
                        // but the change is refused: the record and so the signature are as
                        // before, while the box shows off. setChecked(true) brings it back in
                        // line. If no switch has that name, nothing happens.
                        if (auto *toggle = part->findChild<QCheckBox *>(
                                kind + QStringLiteral("-enabled-") + face.id))
                            toggle->setChecked(face.enabled);
                    });
            }
        });
}

RowFace providerFace(const AccountProviderConnection &connection)
{
    // The line reads, for example, "OpenAI · API key saved". Only the fact that a key is
    // configured is shown, not any part of the key. The badge is not named here and keeps its
    // default of false.
    return {
        .kind = QStringLiteral("provider"),
        .id = connection.id,
        .icon = QStringLiteral("vpn_key"),
        .title = connection.label,
        .line = connection.providerName + QStringLiteral(" · ") +
                (connection.apiKeyConfigured ? QStringLiteral("API key saved")
                                             : QStringLiteral("No API key")),
        .enabled = connection.enabled,
        .menuTooltip = QStringLiteral("Provider actions"),
        .editText = QStringLiteral("Edit or rotate key"),
        .removeText = QStringLiteral("Remove provider"),
    };
}

// The record as the state holds it now: a kept row may have been made for an earlier copy of it.
template <typename Record>
Record latest(const State &state, const QList<Record> &(State::*list)() const, const Record &record)
{
    // Matches by id alone, going through the list in order, and returns a copy, so the caller's
    // record does not depend on the list staying as it is while an operation runs.
    for (const Record &entry : (state.*list)())
        if (entry.id == record.id)
            return entry;
    // The record is no longer in the state's list, so the copy captured with the row is handed on
    // and the operation still gets an id to work with.
    return record;
}

// A row's switch, edit and remove as the state's operations on its record.
template <typename Record>
RowActions rowActions(const QPointer<State> &self, const Record &record,
                      const QList<Record> &(State::*list)() const,
                      QCoro::Task<> (State::*toggle)(Record, bool),
                      void (State::*edit)(std::optional<Record>),
                      QCoro::Task<> (State::*remove)(Record))
{
    // Both kinds of row share these callbacks; the member pointers say which list to look in and
    // which operations to call. Each looks the record up when it runs, not when the row is made.
    // For example, a model badged only through the default id may later have its own isDefault
    // set: its face and signature stay equal, the row is kept, and its captured copy is out of
    // date.
    return {
        .toggle =
            [self, record, list, toggle](bool on) {
                // The task is created only if the state still exists. The position reported by the
                // click is passed on as the wanted value, so the operation need not work it out
                // from the record. data() is needed because QPointer has no ->* operator of its
                // own.
                if (self)
                    settings_views::startChange(
                        (self.data()->*toggle)(latest(*self, list, record), on));
            },
        .edit =
            [self, record, list, edit] {
                // Opening the form is a plain call that returns no task, so it does not go through
                // startChange. The record passed here is what makes it an edit; the "Add" buttons
                // call the same method without an argument.
                if (self)
                    (self.data()->*edit)(latest(*self, list, record));
            },
        .remove =
            [self, record, list, remove] {
                if (self)
                    settings_views::startChange(
                        (self.data()->*remove)(latest(*self, list, record)));
            },
    };
}

RowActions providerActions(const QPointer<State> &self, const AccountProviderConnection &connection)
{
    // The list and the three operations have to belong to the same record type, which the shared
    // Record parameter of rowActions enforces at compile time.
    return rowActions(self, connection, &State::connections, &State::toggleProvider,
                      &State::beginProviderForm,
                      &State::deleteProvider);
}

RowFace modelFace(const ModelRow &row)
{
    const AccountModelProfile &model = row.model;
    // The line joins the provider's name and the model's own identifier, while the title is the
    // name of the profile. The badge comes from the row, not from the profile's isDefault, so it
    // also counts the state's default id.
    return {
        .kind = QStringLiteral("model"),
        .id = model.id,
        .icon = QStringLiteral("memory"),
        .title = model.name,
        .line = model.providerName + QStringLiteral(" · ") + model.model,
        .badge = row.isDefault,
        .enabled = model.enabled,
        .menuTooltip = QStringLiteral("Model actions"),
        .editText = QStringLiteral("Edit model"),
        .removeText = QStringLiteral("Remove model"),
    };
}

RowActions modelActions(const QPointer<State> &self, const ModelRow &row)
{
    // Passes the profile inside the row and not the row itself, because modelProfiles() holds
    // plain profiles and latest() searches that list. The badge plays no part in the operations.
    return rowActions(self, row.model, &State::modelProfiles, &State::toggleModel,
                      &State::beginModelForm,
                      &State::deleteModel);
}

void formButtons(QVBoxLayout *column, QWidget *card, QPushButton *save, QPushButton *cancel)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(settings_views::kButtonGap);
    save->setParent(card);
    cancel->setParent(card);
    row->addWidget(save);
    row->addWidget(cancel);
    // Takes up the rest of the line, so both buttons keep their own width at its start.
    row->addStretch(1);
    column->addLayout(row);
}

// One form serves both adding and editing; whether editingConnection() holds a value decides the
// title, the provider choice, the key field's label and the text of the save button. The input
// controls and both buttons are disabled while a change runs.
void providerForm(State &state, QVBoxLayout *column, QWidget *parent)
{
    const bool busy = state.busy();
    // A reference into the state, read only while the form is being built. The click handlers
    // capture self instead, so they do not depend on this value staying in place.
    const std::optional<AccountProviderConnection> &editing = state.editingConnection();
    QBoxLayout *box = nullptr;
    QWidget *card =
        settings_views::settingsCard(parent, &box, QStringLiteral("settings-provider-form"));
    // The cast is unchecked and relies on settingsCard having made a vertical layout; it is needed
    // because formButtons takes a QVBoxLayout.
    auto *form = static_cast<QVBoxLayout *>(box);
    form->addWidget(design::textLabel(editing ? QStringLiteral("Edit ") + editing->label
                                              : QStringLiteral("Add provider"),
                                      TextRole::titleSmall, card));
    const QPointer<State> self(&state);
    // The provider can be picked only for a new connection. When editing, the drop-down is left
    // out, so this form offers no way to move an existing connection to another provider.
    if (!editing)
        form->addWidget(settings_views::dropDown(
            QStringLiteral("settings-provider-select"), QStringLiteral("Provider"),
            kProviderChoices, state.providerChoice(), !busy,
            [self](QString value) {
                if (self)
                    self->setProviderChoice(value);
            },
            card));
    form->addWidget(settings_views::field(QStringLiteral("settings-provider-label"),
                                          state.providerLabel(), QStringLiteral("Name"),
                                          FieldOptions{.enabled = !busy}, card));
    // The input is obscured in both modes. When editing, the label tells the user that a key is
    // needed only to replace the present one.
    form->addWidget(settings_views::field(
        QStringLiteral("settings-provider-api-key"), state.providerKey(),
        editing ? QStringLiteral("Replace API key (optional)") : QStringLiteral("API key"),
        FieldOptions{.obscure = true, .enabled = !busy}, card));
    QPushButton *save = settings_views::button(
        editing ? QStringLiteral("Save changes") : QStringLiteral("Save provider"), true, card,
        QStringLiteral("settings-save-provider"));
    save->setEnabled(!busy);
    QObject::connect(save, &QPushButton::clicked, card, [self] {
        if (self)
            settings_views::startChange(self->saveProvider());
    });
    QPushButton *cancel = settings_views::button(QStringLiteral("Cancel"), false, card,
                                                 QStringLiteral("settings-cancel-provider"));
    cancel->setEnabled(!busy);
    QObject::connect(cancel, &QPushButton::clicked, card, [self] {
        if (self)
            self->cancelProviderForm();
    });
    formButtons(form, card, save, cancel);
    column->addWidget(card);
}

using account_pages::PageParts;
using account_pages::signature;

// Gives "1" while a change runs and "0" otherwise. Parts whose buttons or fields depend on it put
// it into their signature, so that their enabled state follows.
QString busyText(const State &state)
{
    return QString::number(state.busy());
}

// Parts are added from top to bottom: heading, form if open, empty card if there is nothing to
// list, then the rows. Whatever a builder reads to decide its look should also be in that part's
// signature, or a change in it will go unnoticed.
void providersTab(State &state, PageParts &parts)
{
    const bool busy = state.busy();
    const bool formOpen = state.providerFormOpen();
    const QPointer<State> self(&state);
    parts.add(QStringLiteral("providers-heading"), signature({busyText(state), QString::number(formOpen)}),
              [&](QVBoxLayout *column, QWidget *parent) {
                  // Stays null while the form is open, so the heading gets no button and a second
                  // form cannot be started from it. That is why formOpen is part of the signature.
                  QPushButton *add = nullptr;
                  if (!formOpen) {
                      add = settings_views::button(QStringLiteral("Add provider"), false, parent,
                                                   QStringLiteral("settings-add-provider"),
                                                   QStringLiteral("add"));
                      add->setEnabled(!busy);
                      QObject::connect(add, &QPushButton::clicked, add, [self] {
                          if (self)
                              self->beginProviderForm();
                      });
                  }
                  column->addWidget(settings_views::sectionHeading(
                      QStringLiteral("Personal providers"),
                      QStringLiteral("API keys are write-only and stay with your Orvo account."),
                      add, parent));
              });
    if (formOpen) {
        const std::optional<AccountProviderConnection> &editing = state.editingConnection();
        // The provider choice is included because the drop-down shows it. The texts of the name
        // and key fields are left out, so a change in them alone does not alter the signature.
        parts.add(QStringLiteral("provider-form"),
                  signature({busyText(state), editing ? editing->id : QString(),
                             editing ? editing->label : QString(), state.providerChoice()}),
                  [&](QVBoxLayout *column, QWidget *parent) {
                      providerForm(state, column, parent);
                  });
    }
    // While the form is open the empty card is held back, since its button would only open that
    // same form. The card and the rows never appear together, because rowsList adds nothing for an
    // empty list.
    if (state.connections().isEmpty() && !formOpen)
        parts.add(QStringLiteral("providers-empty"), busyText(state),
                  [&](QVBoxLayout *column, QWidget *parent) {
                      QPushButton *open = settings_views::button(
                          QStringLiteral("Add provider"), true, nullptr, {}, QStringLiteral("add"));
                      open->setEnabled(!busy);
                      QObject::connect(open, &QPushButton::clicked, open, [self] {
                          if (self)
                              self->beginProviderForm();
                      });
                      column->addWidget(settings_views::emptyCard(
                          QStringLiteral("vpn_key"), QStringLiteral("Add a personal provider"),
                          QStringLiteral("Connect a provider with your own API key. Keys are "
                                         "never shown again after saving."),
                          open, parent));
                  });
    rowsList<AccountProviderConnection>(parts, QStringLiteral("provider"), state.connections(),
                                        &providerFace, &providerActions, state);
}

void defaultModelCard(State &state, QVBoxLayout *column, QWidget *parent)
{
    QBoxLayout *box = nullptr;
    QWidget *card =
        settings_views::settingsCard(parent, &box, QStringLiteral("settings-default-model-card"));
    box->addWidget(
        design::textLabel(QStringLiteral("Account default model"), TextRole::titleSmall, card));
    box->addWidget(
        design::textLabel(QStringLiteral("Bots without a personal assignment use this default."),
                          TextRole::bodySmall, card, nullptr, Role::muted));
    // The server default comes first and is there even if the state offers no models. Its marker
    // value goes to chooseDefault like a model id, so it must stay different from real ids and
    // match what the state uses for this choice.
    QList<std::pair<QString, QString>> items = {
        {QStringLiteral("Use server default"), QStringLiteral("__server_default__")}};
    for (const ModelProfile &entry : state.defaultModelChoices())
        items.append({entry.name + QStringLiteral(" · ") + entry.provider, entry.id});
    const QString shown = state.shownDefaultModel();
    const QPointer<State> self(&state);
    // The current choice is part of the control's key, so a different default gives the drop-down
    // a different name.
    box->addWidget(settings_views::dropDown(
        QStringLiteral("settings-default-model-") + shown, QStringLiteral("Default model"), items,
        shown, !state.busy(),
        [self](QString value) {
            if (self)
                settings_views::startChange(self->chooseDefault(value));
        },
        card));
    column->addWidget(card);
}

void modelForm(State &state, QVBoxLayout *column, QWidget *parent)
{
    const bool busy = state.busy();
    const QPointer<State> self(&state);
    QBoxLayout *box = nullptr;
    QWidget *card =
        settings_views::settingsCard(parent, &box, QStringLiteral("settings-model-form"));
    auto *form = static_cast<QVBoxLayout *>(box);
    form->addWidget(design::textLabel(state.editingModel() ? QStringLiteral("Edit model profile")
                                                           : QStringLiteral("Add model profile"),
                                      TextRole::titleSmall, card));
    // Empty when there is no connection the profile could use. It then stands as "none" in the
    // control's key and as an empty selected value, and it keeps the save button disabled.
    const std::optional<QString> effective = state.effectiveModelConnectionId();
    QList<std::pair<QString, QString>> items;
    for (const AccountProviderConnection &connection : state.connections())
        items.append({connection.label, connection.id});
    form->addWidget(settings_views::dropDown(
        QStringLiteral("settings-model-connection-") + effective.value_or(QStringLiteral("none")),
        QStringLiteral("Provider"), items, effective.value_or(QString()), !busy,
        [self](QString value) {
            if (self)
                self->setModelConnectionId(value);
        },
        card));
    form->addWidget(settings_views::field(QStringLiteral("settings-model-name"), state.modelName(),
                                          QStringLiteral("Name"), FieldOptions{.enabled = !busy},
                                          card));
    form->addWidget(settings_views::field(QStringLiteral("settings-model-id"), state.modelId(),
                                          QStringLiteral("Model ID"),
                                          FieldOptions{.enabled = !busy}, card));
    QPushButton *save = settings_views::button(state.editingModel() ? QStringLiteral("Save changes")
                                                                    : QStringLiteral("Save model"),
                                               true, card, QStringLiteral("settings-save-model"));
    // Needs both an idle state and a connection for the profile. Even with a name and a model ID
    // filled in, a form without a connection cannot be saved from here.
    save->setEnabled(!busy && effective.has_value());
    QObject::connect(save, &QPushButton::clicked, card, [self] {
        if (self)
            settings_views::startChange(self->saveModel());
    });
    QPushButton *cancel = settings_views::button(QStringLiteral("Cancel"), false, card,
                                                 QStringLiteral("settings-cancel-model"));
    cancel->setEnabled(!busy);
    QObject::connect(cancel, &QPushButton::clicked, card, [self] {
        if (self)
            self->cancelModelForm();
    });
    formButtons(form, card, save, cancel);
    column->addWidget(card);
}

void modelsTab(State &state, PageParts &parts)
{
    const bool busy = state.busy();
    const bool formOpen = state.modelFormOpen();
    const bool noConnections = state.connections().isEmpty();
    const QPointer<State> self(&state);
    // Flattens the choices into one list, three strings for each, so two models give six. Renaming
    // one, or adding or removing one, changes the signature of the default model card, whose
    // drop-down shows them.
    QStringList choices;
    for (const ModelProfile &entry : state.defaultModelChoices())
        choices << entry.id << entry.name << entry.provider;
    // The strings are joined with a control character, so that a comma or space inside a name does
    // not read as a boundary between two values.
    parts.add(QStringLiteral("default-model"),
              signature({busyText(state), state.shownDefaultModel(), choices.join(QChar(0x1e))}),
              [&](QVBoxLayout *column, QWidget *parent) {
                  defaultModelCard(state, column, parent);
              });
    // noConnections is in the signature because it disables the "Add model" button: adding the
    // first provider must make the heading come out anew with the button enabled.
    parts.add(QStringLiteral("models-heading"),
              signature({busyText(state), QString::number(formOpen),
                         QString::number(noConnections)}),
              [&](QVBoxLayout *column, QWidget *parent) {
                  QPushButton *add = nullptr;
                  if (!formOpen) {
                      add = settings_views::button(QStringLiteral("Add model"), false, parent,
                                                   QStringLiteral("settings-add-model"),
                                                   QStringLiteral("add"));
                      add->setEnabled(!busy && !noConnections);
                      QObject::connect(add, &QPushButton::clicked, add, [self] {
                          if (self)
                              self->beginModelForm();
                      });
                  }
                  column->addWidget(settings_views::sectionHeading(
                      QStringLiteral("Personal model profiles"),
                      QStringLiteral("Use the model ID supported by your provider."), add, parent));
              });
    if (formOpen) {
        // The form's drop-down lists the connections, so their ids and labels go into its
        // signature; a renamed provider then shows up in an open form.
        QStringList connections;
        for (const AccountProviderConnection &connection : state.connections())
            connections << connection.id << connection.label;
        // For both optional values the signature carries the text and also whether there is one,
        // so "no value" and "a value with empty text" do not look the same.
        parts.add(QStringLiteral("model-form"),
                  signature({busyText(state),
                             state.editingModel() ? state.editingModel()->id : QString(),
                             QString::number(state.editingModel().has_value()),
                             state.effectiveModelConnectionId().value_or(QString()),
                             QString::number(state.effectiveModelConnectionId().has_value()),
                             connections.join(QChar(0x1e))}),
                  [&](QVBoxLayout *column, QWidget *parent) { modelForm(state, column, parent); });
    }
    if (state.modelProfiles().isEmpty() && !formOpen)
        parts.add(QStringLiteral("models-empty"),
                  signature({busyText(state), QString::number(noConnections)}),
                  [&](QVBoxLayout *column, QWidget *parent) {
                      // Without a provider the card gets no button, only the hint to add a
                      // provider first. Once there is one, the button and the other text appear,
                      // which is why noConnections is in this signature too.
                      QPushButton *open = nullptr;
                      if (!noConnections) {
                          open = settings_views::button(QStringLiteral("Add model"), false,
                                                        nullptr, {}, QStringLiteral("add"));
                          open->setEnabled(!busy);
                          QObject::connect(open, &QPushButton::clicked, open, [self] {
                              if (self)
                                  self->beginModelForm();
                          });
                      }
                      column->addWidget(settings_views::emptyCard(
                          QStringLiteral("memory"), QStringLiteral("No personal model profiles"),
                          noConnections
                              ? QStringLiteral("Add a provider before adding a model profile.")
                              : QStringLiteral(
                                    "Add a model ID from one of your personal providers."),
                          open, parent));
                  });
    const std::optional<QString> defaultId = state.defaultModelId();
    QList<ModelRow> records;
    records.reserve(state.modelProfiles().size());
    // A row is marked as default if its profile says so or if its id equals the state's default.
    // An empty defaultId compares unequal to any id, so then only the profile's own flag counts.
    for (const AccountModelProfile &model : state.modelProfiles())
        records.append({model, model.isDefault || defaultId == model.id});
    rowsList<ModelRow>(parts, QStringLiteral("model"), records, &modelFace, &modelActions, state);
}

} // namespace

void providers(AccountSettingsPageState &state, account_pages::PageParts &parts)
{
    const QPointer<State> self(&state);
    const ProviderTab chosen = state.providerTab();
    // The chosen tab is the whole signature, since nothing else affects the strip. It is made anew
    // on a switch, which is what moves the filled look and the icon colour to the other button.
    parts.add(QStringLiteral("provider-tabs"), QString::number(int(chosen)),
              [&](QVBoxLayout *column, QWidget *parent) {
                  auto *segments = new QWidget(parent);
                  segments->setObjectName(QStringLiteral("settings-provider-tabs"));
                  segments->setAccessibleName(QStringLiteral("Providers and models"));
                  auto *row = new QHBoxLayout(segments);
                  row->setContentsMargins(0, 0, 0, 0);
                  row->setSpacing(0);
                  // A button group is exclusive by default, so checking one segment unchecks the
                  // other, and a click on the checked one does not clear it.
                  auto *group = new QButtonGroup(segments);
                  const auto segment = [&](const QString &text, const QString &icon,
                                           const QString &key, ProviderTab tab) {
                      auto *button = new QPushButton(text, segments);
                      button->setObjectName(key);
                      button->setAccessibleName(text);
                      button->setCheckable(true);
                      const bool on = chosen == tab;
                      button->setChecked(on);
                      button->setIcon(design::icon(
                          icon, design::color(on ? Role::onAccent : Role::accent),
                          design::metrics::iconSize));
                      design::setVariant(button, on ? design::Variant::filledButton
                                                    : design::Variant::outlinedButton);
                      group->addButton(button);
                      // The handler only tells the state which tab was picked. Variant and icon
                      // colour are set while the strip is built, so they change with the next
                      // build and not in this click.
                      QObject::connect(button, &QPushButton::clicked, button, [self, tab] {
                          if (self)
                              self->chooseProviderTab(tab);
                      });
                      row->addWidget(button);
                  };
                  segment(QStringLiteral("Providers"), QStringLiteral("vpn_key"),
                          QStringLiteral("settings-tab-providers"), ProviderTab::providers);
                  segment(QStringLiteral("Models"), QStringLiteral("memory"),
                          QStringLiteral("settings-tab-models"), ProviderTab::models);
                  row->addStretch(1);
                  column->addWidget(segments);
                  // The tabs stand 20 apart from what follows.
                  column->addSpacing(20 - column->spacing());
              });
    // The other tab's rows wait, hidden, for the tab that shows them.
    if (chosen == ProviderTab::providers) {
        providersTab(state, parts);
        // The name must match the key that rowsList makes from its kind, here "model" plus
        // "-rows". The same goes for "provider-rows" in the other branch.
        parts.park(QStringLiteral("model-rows"));
    } else {
        modelsTab(state, parts);
        parts.park(QStringLiteral("provider-rows"));
    }
}

} // namespace orvo::account_settings_bodies
