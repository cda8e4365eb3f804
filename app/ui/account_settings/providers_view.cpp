#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/widgets/keyed_column.h"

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

const QList<std::pair<QString, QString>> kProviderChoices = {
    {QStringLiteral("OpenRouter"), QStringLiteral("openrouter")},
    {QStringLiteral("OpenAI"), QStringLiteral("openai")},
    {QStringLiteral("Anthropic (Claude)"), QStringLiteral("anthropic")},
    {QStringLiteral("DeepSeek"), QStringLiteral("deepseek")},
};

QLabel *providerIcon(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(name, design::color(Role::accent), design::metrics::iconSize)
                         .pixmap(design::metrics::iconSize, design::metrics::iconSize));
    return label;
}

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
    menuButton->setPopupMode(QToolButton::InstantPopup);
    design::setVariant(menuButton, design::Variant::iconButton);
    // The button's own press handler runs first and finds no menu the first time.
    QObject::connect(menuButton, &QToolButton::pressed, menuButton,
                     [menuButton, fill = std::move(fill)] {
                         if (menuButton->menu())
                             return;
                         auto *menu = new QMenu(menuButton);
                         fill(*menu);
                         menuButton->setMenu(menu);
                         menuButton->showMenu();
                     });
    return menuButton;
}

// One card of a list: icon, title, a muted line, optional badge, a switch and a menu.
QWidget *rowCard(const QString &key, const QString &icon, const QString &title, const QString &line,
                 bool badge, QCheckBox *toggle, QToolButton *menu, QWidget *parent)
{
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
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(design::textLabel(line, TextRole::bodySmall, card, nullptr, Role::muted));
    row->addLayout(texts, 1);
    toggle->setParent(card);
    menu->setParent(card);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    row->addWidget(menu, 0, Qt::AlignVCenter);
    column->addLayout(row);
    card->setAccessibleName(title);
    return card;
}

// The rows built in the turn that brings a list, about a screenful, and in each turn after.
constexpr int kFirstRows = 12;
constexpr int kLaterRows = 12;

// A model profile's row and whether it shows the "Default" badge.
struct ModelRow {
    AccountModelProfile model;
    bool isDefault = false;
    bool operator==(const ModelRow &other) const = default;
};

// What a row of either list shows and offers; its keys are `kind` + "-" + id, with "-enabled",
// "-menu", "-edit" and "-remove" after `kind` for its controls.
struct RowFace {
    QString kind;
    QString id;
    QString icon;
    QString title;
    QString line;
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

struct RowActions {
    std::function<void(bool)> toggle;
    std::function<void()> edit;
    std::function<void()> remove;
};

QWidget *listRow(const RowFace &face, const RowActions &actions, bool busy, QWidget *parent)
{
    const QString suffix = QStringLiteral("-") + face.id;
    QCheckBox *toggle = rowSwitch(face.kind + QStringLiteral("-enabled") + suffix, face.title,
                                  face.enabled, parent);
    toggle->setEnabled(!busy);
    QObject::connect(toggle, &QCheckBox::clicked, toggle, actions.toggle);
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

// The rows of one list, kept across redraws in `kept`: only a row whose record changed is built
// again. A kept row's switch shows its record again (a refused change left it flipped) and is
// off while a change runs.
template <typename Record>
void keptList(KeptWidgets &kept, const QString &kind, const QList<Record> &records,
              RowFace (*faceOf)(const Record &),
              RowActions (*actionsOf)(const QPointer<State> &, const Record &), State &state,
              QVBoxLayout *column, QWidget *parent)
{
    const bool busy = state.busy();
    const QPointer<State> self(&state);
    using Rows = KeyedColumn<Record>;
    Rows *rows = kept.take<Rows>(kind + QStringLiteral("-rows"), [&] {
        auto *made = new Rows(
            [faceOf](const Record &record, int) { return rowKey(faceOf(record)); },
            [faceOf, actionsOf, self](const Record &record, int, QWidget *parent) {
                return listRow(faceOf(record), actionsOf(self, record), self && self->busy(),
                               parent);
            },
            column->spacing(), nullptr);
        made->buildInBatches(kFirstRows, kLaterRows);
        return made;
    });
    rows->setRecords(records);
    for (const Record &record : records) {
        const RowFace face = faceOf(record);
        QWidget *row = rows->widget(rowKey(face));
        if (auto *toggle =
                row ? row->findChild<QCheckBox *>(kind + QStringLiteral("-enabled-") + face.id)
                    : nullptr) {
            toggle->setChecked(face.enabled);
            toggle->setEnabled(!busy);
        }
    }
    rows->setParent(parent);
    column->addWidget(rows);
    rows->setVisible(!records.isEmpty());
}

RowFace providerFace(const AccountProviderConnection &connection)
{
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

// A row's switch, edit and remove as the state's operations on its record.
template <typename Record>
RowActions rowActions(const QPointer<State> &self, const Record &record,
                      QCoro::Task<> (State::*toggle)(Record, bool),
                      void (State::*edit)(std::optional<Record>),
                      QCoro::Task<> (State::*remove)(Record))
{
    return {
        .toggle =
            [self, record, toggle](bool on) {
                if (self)
                    settings_views::startChange((self.data()->*toggle)(record, on));
            },
        .edit =
            [self, record, edit] {
                if (self)
                    (self.data()->*edit)(record);
            },
        .remove =
            [self, record, remove] {
                if (self)
                    settings_views::startChange((self.data()->*remove)(record));
            },
    };
}

RowActions providerActions(const QPointer<State> &self, const AccountProviderConnection &connection)
{
    return rowActions(self, connection, &State::toggleProvider, &State::beginProviderForm,
                      &State::deleteProvider);
}

RowFace modelFace(const ModelRow &row)
{
    const AccountModelProfile &model = row.model;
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
    return rowActions(self, row.model, &State::toggleModel, &State::beginModelForm,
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
    row->addStretch(1);
    column->addLayout(row);
}

void providerForm(State &state, QVBoxLayout *column, QWidget *parent)
{
    const bool busy = state.busy();
    const std::optional<AccountProviderConnection> &editing = state.editingConnection();
    QBoxLayout *box = nullptr;
    QWidget *card =
        settings_views::settingsCard(parent, &box, QStringLiteral("settings-provider-form"));
    auto *form = static_cast<QVBoxLayout *>(box);
    form->addWidget(design::textLabel(editing ? QStringLiteral("Edit ") + editing->label
                                              : QStringLiteral("Add provider"),
                                      TextRole::titleSmall, card));
    const QPointer<State> self(&state);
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

void providersTab(State &state, KeptWidgets &kept, QVBoxLayout *column, QWidget *parent)
{
    const bool busy = state.busy();
    const QPointer<State> self(&state);
    QPushButton *add = nullptr;
    if (!state.providerFormOpen()) {
        add =
            settings_views::button(QStringLiteral("Add provider"), false, parent,
                                   QStringLiteral("settings-add-provider"), QStringLiteral("add"));
        add->setEnabled(!busy);
        QObject::connect(add, &QPushButton::clicked, add, [self] {
            if (self)
                self->beginProviderForm();
        });
    }
    column->addWidget(settings_views::sectionHeading(
        QStringLiteral("Personal providers"),
        QStringLiteral("API keys are write-only and stay with your Orvo account."), add, parent));
    if (state.providerFormOpen())
        providerForm(state, column, parent);
    if (state.connections().isEmpty() && !state.providerFormOpen()) {
        QPushButton *open = settings_views::button(QStringLiteral("Add provider"), true, nullptr,
                                                   {}, QStringLiteral("add"));
        open->setEnabled(!busy);
        QObject::connect(open, &QPushButton::clicked, open, [self] {
            if (self)
                self->beginProviderForm();
        });
        column->addWidget(settings_views::emptyCard(
            QStringLiteral("vpn_key"), QStringLiteral("Add a personal provider"),
            QStringLiteral("Connect a provider with your own API key. Keys are never shown again "
                           "after saving."),
            open, parent));
    }
    keptList<AccountProviderConnection>(kept, QStringLiteral("provider"), state.connections(),
                                        &providerFace, &providerActions, state, column, parent);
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
    QList<std::pair<QString, QString>> items = {
        {QStringLiteral("Use server default"), QStringLiteral("__server_default__")}};
    for (const ModelProfile &entry : state.defaultModelChoices())
        items.append({entry.name + QStringLiteral(" · ") + entry.provider, entry.id});
    const QString shown = state.shownDefaultModel();
    const QPointer<State> self(&state);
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

void modelsTab(State &state, KeptWidgets &kept, QVBoxLayout *column, QWidget *parent)
{
    const bool busy = state.busy();
    const QPointer<State> self(&state);
    defaultModelCard(state, column, parent);
    QPushButton *add = nullptr;
    if (!state.modelFormOpen()) {
        add = settings_views::button(QStringLiteral("Add model"), false, parent,
                                     QStringLiteral("settings-add-model"), QStringLiteral("add"));
        add->setEnabled(!busy && !state.connections().isEmpty());
        QObject::connect(add, &QPushButton::clicked, add, [self] {
            if (self)
                self->beginModelForm();
        });
    }
    column->addWidget(settings_views::sectionHeading(
        QStringLiteral("Personal model profiles"),
        QStringLiteral("Use the model ID supported by your provider."), add, parent));
    if (state.modelFormOpen())
        modelForm(state, column, parent);
    if (state.modelProfiles().isEmpty() && !state.modelFormOpen()) {
        const bool noConnections = state.connections().isEmpty();
        QPushButton *open = nullptr;
        if (!noConnections) {
            open = settings_views::button(QStringLiteral("Add model"), false, nullptr, {},
                                          QStringLiteral("add"));
            open->setEnabled(!busy);
            QObject::connect(open, &QPushButton::clicked, open, [self] {
                if (self)
                    self->beginModelForm();
            });
        }
        column->addWidget(settings_views::emptyCard(
            QStringLiteral("memory"), QStringLiteral("No personal model profiles"),
            noConnections ? QStringLiteral("Add a provider before adding a model profile.")
                          : QStringLiteral("Add a model ID from one of your personal providers."),
            open, parent));
    }
    const std::optional<QString> defaultId = state.defaultModelId();
    QList<ModelRow> records;
    records.reserve(state.modelProfiles().size());
    for (const AccountModelProfile &model : state.modelProfiles())
        records.append({model, model.isDefault || defaultId == model.id});
    keptList<ModelRow>(kept, QStringLiteral("model"), records, &modelFace, &modelActions, state,
                       column, parent);
}

} // namespace

void providers(AccountSettingsPageState &state, KeptWidgets &kept, QVBoxLayout *column,
               QWidget *parent)
{
    const QPointer<State> self(&state);
    auto *segments = new QWidget(parent);
    segments->setObjectName(QStringLiteral("settings-provider-tabs"));
    segments->setAccessibleName(QStringLiteral("Providers and models"));
    auto *row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *group = new QButtonGroup(segments);
    const auto segment = [&](const QString &text, const QString &icon, const QString &key,
                             ProviderTab tab) {
        auto *button = new QPushButton(text, segments);
        button->setObjectName(key);
        button->setAccessibleName(text);
        button->setCheckable(true);
        button->setChecked(state.providerTab() == tab);
        const bool chosen = state.providerTab() == tab;
        button->setIcon(design::icon(icon, design::color(chosen ? Role::onAccent : Role::accent),
                                     design::metrics::iconSize));
        design::setVariant(button, state.providerTab() == tab ? design::Variant::filledButton
                                                              : design::Variant::outlinedButton);
        group->addButton(button);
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
    column->addSpacing(20 - column->spacing());
    if (state.providerTab() == ProviderTab::providers)
        providersTab(state, kept, column, parent);
    else
        modelsTab(state, kept, column, parent);
}

} // namespace orvo::account_settings_bodies
