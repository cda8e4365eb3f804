#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QContextMenuEvent;
class QKeyEvent;
class QStackedLayout;
class QWidget;

// What the code and Markdown views share around their bodies: the dark container whose pages
// are the loading placeholder, the message state and the text; the clipboard; the selection
// keys and context menu.
namespace orvo {

class ViewerHost;

inline const QString kTextViewSaveDetail =
    QStringLiteral("The original file is still available with Save.");

// A container named `name` on the dark page, with a stack of pages.
QWidget *makeTextViewContainer(QWidget *parent, const QString &name, QStackedLayout *&stack);

// Shows the message state for `error` (with "Open in default app"), or the loading placeholder,
// in `stack`, reusing `page` when it already is one. Answers false when neither applies.
bool showTextViewPlaceholder(QStackedLayout *stack, QWidget *&page,
                             const std::optional<QString> &error, bool loaded, ViewerHost *host);

// Puts `text` on the system clipboard; true when it arrived.
bool writeTextViewClipboard(const QString &text);

// Ctrl+A and Ctrl+C; true when the key was one of them.
bool handleTextViewKey(QKeyEvent *event, const std::function<void()> &selectAll,
                       const std::function<void()> &copy);

// The context menu with "Copy" (enabled when `canCopy`) and "Select all".
void execTextViewMenu(QWidget *owner, QContextMenuEvent *event, const QString &name, bool canCopy,
                      const std::function<void()> &copy, const std::function<void()> &selectAll);

} // namespace orvo
