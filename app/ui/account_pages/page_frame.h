#pragma once

#include "core/instant.h"

#include <QCoro/QCoroTask>

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvo {

// What the account pages share: the sentence of a failure, a page kept in parts drawn from its
// state, the dialogs a page tracks, and the inputs that take secrets.
namespace account_pages {

// The sentence a failure carries: a user-facing error's own message, else the failure's own
// description.
QString failureSentence(const std::exception_ptr &failure);

// `moment` on the device's clock, as "yyyy-MM-dd HH:mm:ss". Converted through the device clock the
// calendar reads (its offset kept per hour, following a changed zone within a second), not through
// QDateTime::toLocalTime, which asks the C library for the zone each time: a check of the zone
// file for every row of a long list, on every pass that draws it.
QString localDateTimeText(const Instant &moment);
// The day of `moment` on the device's clock, read as localDateTimeText reads it.
QDate localDate(const Instant &moment);

// A line edit for a password or token: hidden characters, no suggestions or completion, no undo
// history kept.
QLineEdit *secretInput(const QString &key, const QString &label, QWidget *parent);
// Empties a secret input and drops what its undo history held.
void releaseSecret(QLineEdit *input);

QPushButton *pageButton(const QString &text, const QString &key, bool filled, QWidget *parent);
QPushButton *iconButton(const QString &icon, const QString &tooltip, const QString &key,
                        QWidget *parent);
// A plain wrapping line; `selectable` lets the text be copied.
QLabel *line(const QString &text, const QString &key, QWidget *parent, bool selectable = false);
QWidget *card(QWidget *parent, QVBoxLayout **column, const QString &key);

// Deletes `widget`, hidden by the caller, over later turns of the event loop, so that a large
// view that goes (a section left for another) does not stall one turn: first what `from` (a plain
// widget inside it holding the view's parts) holds, a few subtrees per turn, then `widget` with
// what is left. Only plain widgets are taken apart; any other widget, and so a scroll area's
// viewport and bars, goes whole with the widget it belongs to. Nothing is deleted while a nested
// event loop runs or while `waitWhile` (when given) holds, so that the turns left to it are those
// with little else to do, and nothing after `widget` was deleted otherwise.
void deleteOverTurns(QWidget *widget, QWidget *from, std::function<bool()> waitWhile = {});

// Keeps `control` disabled while its page is busy; `enabled` says whether it is usable
// otherwise. The page applies its busy state to such controls in place on every change.
void enableUnlessBusy(QWidget *control, bool enabled);

// What a part shows, from the texts and states it is made of: a changed signature makes the part
// again.
QString signature(std::initializer_list<QString> parts);

// Fills a part's column (children are made with `part` as their parent).
using PartMaker = std::function<void(QVBoxLayout *column, QWidget *part)>;

// The keyed parts of one column, kept across changes. Each change adds the parts that should show,
// in order: a part whose signature is unchanged keeps its widgets (and so its focus and state), a
// changed one is made again, a part no longer added goes. New parts are made within a time budget
// per turn of the event loop; the rest follow on later turns, so a long list never stalls the loop.
// None of the new parts shows before the last is made; then they show from the top down, as many
// per turn as the budget allows, a part before the rows it holds.
class PageParts {
public:
    PageParts(QWidget *parent, QVBoxLayout *layout);
    ~PageParts();
    PageParts(const PageParts &) = delete;
    PageParts &operator=(const PageParts &) = delete;

    // The widget the parts are laid out in.
    QWidget *parentWidget() const { return m_parent; }

    // `refresh`, when given, brings the part's controls to the state in place on every change
    // (new or kept), for what is not worth making the part again.
    void add(const QString &key, const QString &signature, const PartMaker &make,
             const std::function<void(QWidget *part)> &refresh = {});
    // A part holding a list: `make` fills the part and returns the column its rows go in (already
    // placed in the part's layouts), and `rows` adds the rows, kept in their own right.
    void addList(const QString &key, const QString &signature,
                 const std::function<QVBoxLayout *(QVBoxLayout *column, QWidget *part)> &make,
                 const std::function<void(PageParts &rows)> &rows);

    // Keeps the part of `key`, hidden, through a change that does not show it (a tab not chosen):
    // it comes back with its widgets when it is added again. A part never made is left out.
    void park(const QString &key);

    struct Entry;

    // One pass over the parts: what every part of the page shares during one change.
    struct Pass {
        bool busy = false;
        // Some parts were left for a later turn.
        bool unfinished = false;
        int made = 0;
        // What making the last part took.
        qint64 lastMadeNs = 0;
        QElapsedTimer clock;
        // A control that had the focus in a part made again: focused once the parts are in.
        QPointer<QWidget> focusAgain;
    };
    void begin(Pass *pass);
    void finish();
    // Shows parts made on this or an earlier turn, from the top down, within what is left of the
    // pass's showing budget (at least one; smaller than the making budget, since the same turn
    // lays out and paints around what showed); true when none is left to show. A pass left
    // unfinished shows none, so the column is not laid out on every turn while a long list is
    // being made. Each turn lays out only what it showed: showing a screenful of cards at once
    // measures and lays out every one of them in a single turn.
    bool showMade(const Pass &pass);

private:
    Entry *place(const QString &key, const QString &signature, const PartMaker &make);
    // The parts made and not shown yet, in the column's order, each before the rows it holds.
    void collectUnshown(QList<Entry *> &unshown) const;
    // Lays a new part out at the width the column gives it, in the turn that makes it: shown at
    // its default width instead, it would measure its text there first, and again once placed.
    // `unlessThere`: not again when it already has that width.
    void layOutAtColumnWidth(QWidget *part, bool unlessThere = false) const;
    bool mayMake() const;

    QWidget *m_parent;
    QVBoxLayout *m_layout;
    Pass *m_pass = nullptr;
    std::vector<std::unique_ptr<Entry>> m_entries;
    QHash<QString, Entry *> m_byKey;
    QList<Entry *> m_order;
    // The parts in the column after the last pass, in its order.
    QList<Entry *> m_placed;
};

// The page's thin busy bar, keyed `key`, as a part of its own where it is added: shown while `busy`,
// its room kept while not, so that nothing under it moves (and is painted again) as the page goes
// busy and comes back.
void addBusyBar(PageParts &parts, const char *key, bool busy);

// The parts of one column drawn pass by pass: a control that had the focus in a part made again
// takes it back once the last part of the change is in.
class PartsColumn {
public:
    PartsColumn(QWidget *parent, QVBoxLayout *layout) : m_parts(parent, layout) {}

    // One pass adding the parts that show now; false when some were left for a later turn (the
    // caller draws again then).
    bool draw(bool busy, const std::function<void(PageParts &parts)> &build);

private:
    PageParts m_parts;
    QPointer<QWidget> m_focusAgain;
    // The last pass made its parts and left showing them to this one.
    bool m_showingWaited = false;
};

// A page whose body is made of keyed parts, drawn after each change of its state (after the
// current event, at most once per turn of the loop): only the parts that changed are made again.
class KeptPage : public QWidget {
    Q_OBJECT
public:
    explicit KeptPage(int maxWidth, QWidget *parent = nullptr);
    ~KeptPage() override;

    // Brings the body up to date now (long lists go on over later turns).
    void renderNow();
    int renders() const { return m_renders; }
    // A draw is still to come: a change not drawn yet, or parts left for later turns.
    bool drawing() const { return m_renderLater.isActive(); }
    bool busy() const { return m_busy; }

protected:
    // The page's guard.
    virtual bool current() const = 0;
    // One change at a time: nothing while busy or not current; marks the page busy, clears the
    // error and result lines, runs `work` and puts its failure's sentence in the error line when
    // the page is still current. The page is drawn again at both ends.
    QCoro::Task<> runChange(std::function<QCoro::Task<>()> work);
    // After a change ended (the page still exists); draws again by default.
    virtual void changeEnded() { scheduleRender(); }

    // Adds the parts that show now, in order; nothing added shows an empty box.
    virtual void build(PageParts &parts) = 0;
    // Draws the body after the current event.
    void scheduleRender();

    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;

private:
    QScrollArea *m_scroll;
    std::unique_ptr<PartsColumn> m_parts;
    // A timer, not a posted call: a long list drawn over many turns yields to the other timers
    // between its turns, where a chain of posted calls would keep them waiting to the end.
    QTimer m_renderLater;
    int m_renders = 0;
};

// The result a dialog ends with when its "Cancel" answers no; a dialog dismissed otherwise
// (Escape, closed) answers nothing.
inline constexpr int kAnsweredNo = 2;

// The dialogs one page opened and has not yet seen closed. A dialog's content shows only while
// the page's guard holds (an empty box otherwise), and closeAll() ends every one of them.
class TrackedDialogs {
public:
    explicit TrackedDialogs(std::function<bool()> isCurrent) : m_isCurrent(std::move(isCurrent)) {}
    ~TrackedDialogs() { closeAll(); }

    // Shows `dialog` (made for this page, with `content` inside it) and waits for its answer:
    // true for accepted, false for rejected, none when the page is not current (the dialog is
    // then deleted unshown) or the dialog was dismissed or closed by closeAll(). The dialog is
    // deleted after it closed.
    QCoro::Task<std::optional<bool>> open(QDialog *dialog, QWidget *content);
    // Hides the content of every open dialog while the guard is false (the page's listener runs
    // it on every change of its store).
    void refresh();
    // Closes every open dialog after the current event.
    void closeAll();
    bool empty() const;
    QList<QDialog *> openDialogs() const;

private:
    struct Entry {
        QPointer<QDialog> dialog;
        QPointer<QWidget> content;
    };
    std::function<bool()> m_isCurrent;
    QList<Entry> m_open;
};

// A modal dialog of `width` with a title, an explanation and a column for more content between
// them and the buttons; the column is returned through `column`, the button row through `buttons`.
QDialog *pageDialog(QWidget *page, const QString &key, const QString &title, const QString &text,
                    int width, QWidget **content, QVBoxLayout **column, QBoxLayout **buttons);
// Adds "Cancel" (answers no) and the confirm button (the default; accepts on a press unless
// `acceptOnPress` is false, for a dialog that checks its inputs first) to a dialog's button row.
QPushButton *answerButtons(QDialog *dialog, QBoxLayout *buttons, QWidget *content,
                           const QString &cancelKey, const QString &confirmLabel,
                           const QString &confirmKey, bool acceptOnPress = true);

} // namespace account_pages
} // namespace orvo
