#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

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

QCheckBox *rowSwitch(const QString &key, const QString &title, bool on, bool enabled,
                     QWidget *parent)
{
    auto *toggle = new QCheckBox(parent);
    toggle->setObjectName(key);
    toggle->setAccessibleName(title);
    toggle->setChecked(on);
    toggle->setEnabled(enabled);
    return toggle;
}

QToolButton *rowMenu(const QString &tooltip, const QString &key, QWidget *parent)
{
    auto *menuButton = new QToolButton(parent);
    menuButton->setObjectName(key);
    menuButton->setToolTip(tooltip);
    menuButton->setAccessibleName(tooltip);
    menuButton->setIcon(design::icon(u"more_vert", design::color(Role::muted),
                                     design::metrics::iconSize));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    design::setVariant(menuButton, design::Variant::iconButton);
    auto *menu = new QMenu(menuButton);
    menuButton->setMenu(menu);
    return menuButton;
}

// One card of a list: icon, title, a muted line, optional badge, a switch and a menu.
QWidget *rowCard(const QString &key, const QString &icon, const QString &title,
                 const QString &line, bool badge, QCheckBox *toggle, QToolButton *menu,
                 QWidget *parent)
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
    QWidget *card = settings_views::settingsCard(parent, &box, QStringLiteral("settings-provider-form"));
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

void providersTab(State &state, QVBoxLayout *column, QWidget *parent)
{
    const bool busy = state.busy();
    const QPointer<State> self(&state);
    QPushButton *add = nullptr;
    if (!state.providerFormOpen()) {
        add = settings_views::button(QStringLiteral("Add provider"), false, parent,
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
    for (const AccountProviderConnection &connection : state.connections()) {
        QCheckBox *toggle = rowSwitch(QStringLiteral("provider-enabled-") + connection.id,
                                      connection.label, connection.enabled, !busy, parent);
        QObject::connect(toggle, &QCheckBox::clicked, toggle, [self, connection](bool on) {
            if (self)
                settings_views::startChange(self->toggleProvider(connection, on));
        });
        QToolButton *menu = rowMenu(QStringLiteral("Provider actions"),
                                    QStringLiteral("provider-menu-") + connection.id, parent);
        QAction *edit = menu->menu()->addAction(QStringLiteral("Edit or rotate key"));
        edit->setObjectName(QStringLiteral("provider-edit-") + connection.id);
        QObject::connect(edit, &QAction::triggered, menu, [self, connection] {
            if (self)
                self->beginProviderForm(connection);
        });
        QAction *remove = menu->menu()->addAction(QStringLiteral("Remove provider"));
        remove->setObjectName(QStringLiteral("provider-remove-") + connection.id);
        QObject::connect(remove, &QAction::triggered, menu, [self, connection] {
            if (self)
                settings_views::startChange(self->deleteProvider(connection));
        });
        column->addWidget(rowCard(
            QStringLiteral("provider-") + connection.id, QStringLiteral("vpn_key"),
            connection.label,
            connection.providerName + QStringLiteral(" · ") +
                (connection.apiKeyConfigured ? QStringLiteral("API key saved")
                                             : QStringLiteral("No API key")),
            false, toggle, menu, parent));
    }
}

void defaultModelCard(State &state, QVBoxLayout *column, QWidget *parent)
{
    QBoxLayout *box = nullptr;
    QWidget *card =
        settings_views::settingsCard(parent, &box, QStringLiteral("settings-default-model-card"));
    box->addWidget(design::textLabel(QStringLiteral("Account default model"),
                                     TextRole::titleSmall, card));
    box->addWidget(design::textLabel(
        QStringLiteral("Bots without a personal assignment use this default."),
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

void modelsTab(State &state, QVBoxLayout *column, QWidget *parent)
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
    for (const AccountModelProfile &model : state.modelProfiles()) {
        QCheckBox *toggle = rowSwitch(QStringLiteral("model-enabled-") + model.id, model.name,
                                      model.enabled, !busy, parent);
        QObject::connect(toggle, &QCheckBox::clicked, toggle, [self, model](bool on) {
            if (self)
                settings_views::startChange(self->toggleModel(model, on));
        });
        QToolButton *menu = rowMenu(QStringLiteral("Model actions"),
                                    QStringLiteral("model-menu-") + model.id, parent);
        QAction *edit = menu->menu()->addAction(QStringLiteral("Edit model"));
        edit->setObjectName(QStringLiteral("model-edit-") + model.id);
        QObject::connect(edit, &QAction::triggered, menu, [self, model] {
            if (self)
                self->beginModelForm(model);
        });
        QAction *remove = menu->menu()->addAction(QStringLiteral("Remove model"));
        remove->setObjectName(QStringLiteral("model-remove-") + model.id);
        QObject::connect(remove, &QAction::triggered, menu, [self, model] {
            if (self)
                settings_views::startChange(self->deleteModel(model));
        });
        column->addWidget(rowCard(QStringLiteral("model-") + model.id, QStringLiteral("memory"),
                                  model.name,
                                  model.providerName + QStringLiteral(" · ") + model.model,
                                  model.isDefault || defaultId == model.id, toggle, menu, parent));
    }
}

} // namespace

void providers(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent)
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
        providersTab(state, column, parent);
    else
        modelsTab(state, column, parent);
}

} // namespace orvo::account_settings_bodies
