#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QBoxLayout;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace orvo {

class TextController;

// The small views the account settings sections share, and the fixed sentences of their frame.
namespace settings_views {

inline constexpr int kButtonGap = 10; // between the buttons of a row
inline constexpr int kLabelGap = 6;   // between a field's label and the field

inline const QString kSessionEnded = QStringLiteral("Your Orvo session has ended.");
inline const QString kRequestFailed =
    QStringLiteral("The request could not be completed. Check your connection and try again.");

// Starts one of the page's actions without waiting for it; it reports its own failures.
void startChange(QCoro::Task<> task);

// The sentence a failure shows: a server error's own, else the fixed one.
QString errorSentence(const std::exception_ptr &failure);

// One line of notice: a warning on an accent tint with an information icon, else a check mark
// on the card background. It has no timer.
QWidget *notice(const QString &text, bool warning, QWidget *parent, const QString &key = {});

// A title, a muted subtitle and an optional action at the right, wrapping below when narrow.
QWidget *sectionHeading(const QString &title, const QString &subtitle, QWidget *action,
                        QWidget *parent);

// An accent icon, a title, a muted explanation and an optional button, on a card.
QWidget *emptyCard(const QString &icon, const QString &title, const QString &text,
                   QPushButton *button, QWidget *parent);

// The accent pill that reads "Default".
QWidget *defaultBadge(QWidget *parent);

// A card around a column; the column is returned through `column`.
QWidget *settingsCard(QWidget *parent, QBoxLayout **column, const QString &key = {});

struct FieldOptions {
    // Initialised here so that options filled by name (`{.enabled = false}`) leave them empty
    // without GCC 12 counting them as missing initializers.
    std::optional<QString> helper = std::nullopt;
    std::optional<QString> hint = std::nullopt;
    bool number = false;
    bool obscure = false;
    bool enabled = true;
};

// A labelled one-line field bound to `controller`: edits write to it, and a change of the
// controller's text (emptying a secret) is shown at once and drops the field's undo history.
// An obscured field hides its characters and asks the input method for no suggestions.
QWidget *field(const QString &key, TextController *controller, const QString &label,
               const FieldOptions &options, QWidget *parent, QLineEdit **edit = nullptr);

// A labelled drop-down of (text, value) items showing `value`; `onChoose` gets the chosen value.
QWidget *dropDown(const QString &key, const QString &label,
                  const QList<std::pair<QString, QString>> &items, const QString &value,
                  bool enabled, std::function<void(QString)> onChoose, QWidget *parent,
                  QComboBox **combo = nullptr);

QPushButton *button(const QString &text, bool filled, QWidget *parent, const QString &key = {},
                    const QString &icon = {});

// The modal question of a removal: "Cancel" answers false, the confirm button true; any other
// way of closing it (Escape) false.
QCoro::Task<bool> confirm(QWidget *parent, QString content, QString confirmLabel, QString title);

} // namespace settings_views
} // namespace orvo
