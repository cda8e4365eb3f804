#pragma once

#include "core/completion.h"
#include "core/errors.h"
#include "models/chat_records.h"
#include "services/control_plane/account_settings/model_profiles.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class BotAvatar;
class ReasoningEffortSelector;

// What the bot editor closes with; it closes with none when cancelled.
struct BotEditorResult {
    std::optional<Bot> bot; // none for a deletion request
    bool deleteRequested = false;
    // Set only after a successful server creation; none for the server's default model.
    std::optional<QString> modelProfileId;
};

// The create callback's failure: a finished sentence, and whether the user may pick another model
// before retrying (the server refused the chosen profile) or must retry with the same choices.
class BotCreationFailure : public UserFacingError {
public:
    BotCreationFailure(QString message, bool canChangeModel)
        : UserFacingError(std::move(message)), m_canChangeModel(canChangeModel)
    {}
    bool canChangeModel() const { return m_canChangeModel; }

private:
    bool m_canChangeModel;
};

// A starting role offered for a new teammate.
struct BotStarter {
    QString id;
    QString label;
    QString description;
    QString instructions;
};

// "assistant", "support" and "operations", in this order.
const QList<BotStarter> &botStarters();
// The colours a teammate may wear, in display order; the first is a new teammate's.
const QList<std::uint32_t> &botColorChoices();

// The model chooser's value for the server's default model; it never leaves the dialog.
inline const QString kServerDefaultModel = QStringLiteral("__orvo_server_default__");

// Creates the teammate on the server and in the local store: the bot, the chosen profile id (none
// for the default), the chosen effort (none for the model's default) and whether one was chosen.
using BotCreateCallback = std::function<QCoro::Task<>(
    Bot bot, std::optional<QString> profileId, std::optional<QString> effort, bool effortChosen)>;
// The server's model catalogue; fails with a ControlPlaneException whose message is shown.
using BotModelLoader = std::function<QCoro::Task<QList<ModelProfile>>()>;

struct BotEditorInputs {
    std::optional<Bot> bot; // the teammate to edit; none for a new one
    BotCreateCallback create;
    BotModelLoader loadModels;
    QString newBotId;
};

// The rules of the model step, apart from the dialog.
namespace bot_editor_rules {

// Enabled and available.
bool isUsable(const ModelProfile &profile);
// The first profile marked as the default.
std::optional<ModelProfile> defaultProfile(const QList<ModelProfile> &profiles);
// The default profile when no id is chosen, else the usable profile with that id (ignoring case).
std::optional<ModelProfile> chosenProfile(const QList<ModelProfile> &profiles,
                                          const std::optional<QString> &chosenId);
// Profiles are loaded and the chosen id names a usable profile, or none is chosen and the
// default profile is usable.
bool selectionValid(const std::optional<QList<ModelProfile>> &profiles,
                    const std::optional<QString> &chosenId);

} // namespace bot_editor_rules

// The dialog in which the user creates a teammate or edits one: its name, short description,
// system instructions and colour. For a new teammate with a server it also checks the connection
// by loading the model catalogue, takes the model and reasoning effort, and runs the creation
// itself, staying open with the failure's sentence so that a retry addresses the same teammate id.
// It stores nothing: its opener persists the result.
class BotEditorDialog : public QDialog {
    Q_OBJECT
public:
    explicit BotEditorDialog(BotEditorInputs inputs, QWidget *parent = nullptr);
    ~BotEditorDialog() override;
    Q_DISABLE_COPY(BotEditorDialog)

    // Completes with the result, or none when cancelled or destroyed.
    QCoro::Task<std::optional<BotEditorResult>> result() const { return m_result.wait(); }

    bool isCreating() const { return m_creating; }
    bool isLoading() const { return m_loading; }
    bool modelChoiceLocked() const { return m_locked; }
    const std::optional<QString> &chosenProfileId() const { return m_chosenId; }
    const QString &chosenEffort() const { return m_effort; }

public slots:
    void reject() override;

private:
    void buildIdentity(QVBoxLayout *layout, QWidget *content);
    void buildModelSection(QVBoxLayout *layout, QWidget *content);
    void buildButtons(QVBoxLayout *layout, QWidget *content);
    Bot builtBot() const;
    bool mainButtonEnabled() const;
    void applyStarter(const BotStarter &starter);
    void chooseColor(std::uint32_t color);
    void chooseModel(int index);
    void startLoad();
    QCoro::Task<> runLoad();
    void pressMain();
    QCoro::Task<> runCreate(Bot bot);
    QCoro::Task<> runDelete();
    void refresh();
    void refreshModelSection();

    BotEditorInputs m_inputs;
    Completion<std::optional<BotEditorResult>> m_result;
    std::uint32_t m_colorValue;
    std::optional<QList<ModelProfile>> m_profiles;
    std::optional<QString> m_chosenId;
    QString m_effort;
    std::optional<QString> m_loadError;
    std::optional<QString> m_creationError;
    bool m_loading = false;
    bool m_creating = false;
    bool m_locked = false;
    bool m_fillingChooser = false;

    QList<QPushButton *> m_starters;
    QList<QAbstractButton *> m_colors;
    BotAvatar *m_preview = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_description = nullptr;
    QPlainTextEdit *m_instructions = nullptr;
    QWidget *m_modelSection = nullptr;
    QWidget *m_loadingRow = nullptr;
    QLabel *m_loadErrorLabel = nullptr;
    QPushButton *m_retry = nullptr;
    QWidget *m_chooserBlock = nullptr;
    QComboBox *m_modelChooser = nullptr;
    ReasoningEffortSelector *m_effortSelector = nullptr;
    QWidget *m_checkedRow = nullptr;
    QPushButton *m_checkAgain = nullptr;
    QLabel *m_defaultUnavailable = nullptr;
    QLabel *m_lockNote = nullptr;
    QLabel *m_creationErrorLabel = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_main = nullptr;
};

// Opens the editor over `parent` and completes with its result, or none when cancelled.
QCoro::Task<std::optional<BotEditorResult>> showBotEditor(QWidget *parent, std::optional<Bot> bot,
                                                          BotCreateCallback create,
                                                          BotModelLoader loadModels,
                                                          QString newBotId);

// "Delete this teammate?": true only when the user pressed "Delete teammate"; dismissing it or
// "Cancel" answers false.
QCoro::Task<bool> confirmBotDeletion(QWidget *parent);

} // namespace orvo
