#pragma once

#include "ui/design/kept_heights.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/mail/painted_rows.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;

// The long lists of the account pages (a hundred sessions, dozens of monitors) as one list of
// painted rows instead of a widget tree per row: a row is measured with font metrics and painted,
// so showing the list lays out one widget, whatever its length.
namespace orvo::account_pages {

// A button painted at the right end of a row: an icon button when it has an icon, else an
// outlined button showing `label`; `name` is what it is read as and, for an icon, its tooltip.
struct RowAction {
    QString icon;
    QString name;
    bool enabled = true;
    QString label = {};

    bool operator==(const RowAction &other) const = default;
};

// How a list's rows look: the text roles of their titles and subtitles, and whether each row is
// a card of its own (with the page's gap between cards) or a plain line in a card around them.
struct PageRowStyle {
    design::TextRole title = design::TextRole::calmRowTitle;
    design::TextRole subtitle = design::TextRole::calmRowSubtitle;
    bool cards = false;
    // The subtitle's colour.
    design::Role subtitleColor = design::Role::muted;
};

// What a row shows: a title, a muted subtitle under it (its lines broken at "\n") and its
// actions. A screen reader reads "title, subtitle"; Ctrl+C copies the title and the subtitle on
// their own lines.
struct PageRowFace {
    QString key; // the row's element key
    QString id;  // what its actions act on
    QString title;
    QString subtitle;
    QList<RowAction> actions;
    // A row of a choice among the list's rows, as a radio button is: a mark before its texts,
    // filled when chosen, and read as checked or not; a click on the row, or Enter or Space on
    // it, chooses it. None for a plain row.
    std::optional<bool> chosen = std::nullopt;
    // A choice row that cannot be chosen now is painted dimmed and read as disabled.
    bool choosable = true;

    QString spoken() const;
    QString description() const;
    QString copied() const;
    bool operator==(const PageRowFace &other) const = default;
};

// The rows of a page list; a choice row is checkable, with its check state.
class PageRowsModel : public mail_parts::FaceRowsModel<PageRowFace> {
public:
    using FaceRowsModel::FaceRowsModel;

    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
};

// The fonts and places of one style's rows.
struct PageRowLook;

// A list of page rows that has no scrolling of its own: it is as tall as its rows at its width
// (a height for width, as a wrapped label has), and the page's scroll area scrolls it. Up and
// Down move between rows and keep the current one in the page's view; Tab reaches the current
// row's actions and Enter or Space presses one, as a click does; an action's name shows as its
// tooltip. A disabled action is painted dimmed and does nothing.
class PageRowsView : public mail_parts::PaintedRowsView {
    Q_OBJECT
public:
    PageRowsView(const QString &key, const QString &name, QWidget *parent,
                 const PageRowStyle &style = {});

    PageRowsModel *rows() const { return m_rows; }
    // Shows these rows (hidden without any); rows that did not change keep their measure.
    void setFaces(const QList<PageRowFace> &faces);
    // Where the row's action stands in the view, or an empty rectangle.
    QRect actionRect(const QString &key, int action) const;
    // The row and action under the mouse (-1 and -1: none).
    int hoveredRow() const { return m_hoveredRow; }
    int hoveredAction() const { return m_hoveredAction; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // An enabled action of the row whose face has `id` was pressed.
    void actionPressed(const QString &id, int action);
    // The choosable choice row whose face has `id` was clicked, or Enter or Space pressed on it.
    void rowChosen(const QString &id);

protected:
    bool viewportEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void hover(int row, int action);
    void pressed(int row, int action);
    void opened(int row);
    void refit();
    QScrollArea *pageArea() const;

    std::shared_ptr<const PageRowLook> m_look;
    PageRowsModel *m_rows;
    // The heights the rows took at the last few widths asked.
    mutable design::KeptHeights m_fits;
    // The width at which no row wraps, for a list not laid out yet.
    mutable int m_naturalWidth = -1;
    int m_hoveredRow = -1;
    int m_hoveredAction = -1;
};

// A list keyed `key` and named `name` for `parent`, whose pressed actions run `pressed` with the
// row's id and the action's index.
PageRowsView *pageRows(const QString &key, const QString &name, QWidget *parent,
                       std::function<void(const QString &id, int action)> pressed,
                       const PageRowStyle &style = {});

// A list of choice rows keyed `key` and named `name` for `parent`, whose chosen row runs
// `chosen` with the row's id.
PageRowsView *choiceRows(const QString &key, const QString &name, QWidget *parent,
                         std::function<void(const QString &id)> chosen,
                         const PageRowStyle &style = {});

// The list of page rows under `root` holding the row keyed `key`, or null.
PageRowsView *listHolding(QWidget *root, const QString &key);

// Shows `faces` in the list keyed `key` within `part`: what a page part holding a list does on
// every change.
void setRowsIn(QWidget *part, const QString &key, const QList<PageRowFace> &faces);

} // namespace orvo::account_pages
