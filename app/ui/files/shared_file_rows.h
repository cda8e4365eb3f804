#pragma once

#include "services/control_plane/account_files/account_files.h"
#include "ui/files/file_action_menu.h"
#include "ui/files/windowed_file_list.h"

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

namespace design {
class ProgressIndicator;
}

// An icon button of the file pages, named as its tooltip.
QToolButton *filesIconButton(const QString &key, QStringView icon, const QString &tooltip,
                             QWidget *parent);

// A row's delete button: grey, the danger red while hovered or focused, and a small spinner in
// place of its icon while busy.
class FileDeleteButton : public QToolButton {
public:
    explicit FileDeleteButton(QWidget *parent = nullptr);
    void setBusy(bool busy);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateIcon();

    bool m_busy = false;
    bool m_hovered = false;
    design::ProgressIndicator *m_progress = nullptr;
};

// What one attachment row shows.
struct SharedFileRowInputs {
    QString key; // the page's attachment key: rows are recycled by it
    AccountAttachment attachment;
    QString title;   // the name as shown
    QString details; // bot  •  direction  •  type  •  size  •  date
    QString icon;
    bool deleting = false;
    bool hovered = false;
    FileActionFlags flags;

    bool operator==(const SharedFileRowInputs &other) const = default;
};

// One attachment (key "account-file-<bot>-<id>"): badge, two lines, download, delete, overflow.
// A click or Enter opens it, a right-click or the context-menu key opens its menu.
class SharedFileRow : public QWidget {
    Q_OBJECT
public:
    explicit SharedFileRow(QWidget *parent = nullptr);
    void setInputs(const SharedFileRowInputs &inputs);
    const SharedFileRowInputs &inputs() const { return m_inputs; }

signals:
    void openRequested(AccountAttachment attachment);
    void saveRequested(AccountAttachment attachment);
    void deleteRequested(AccountAttachment attachment);
    void menuRequested(AccountAttachment attachment, QPoint globalPosition);
    void overflowChosen(AccountAttachment attachment, FileAction action);
    void hoverChanged(QString key, bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    SharedFileRowInputs m_inputs;
    QLabel *m_title = nullptr;
    QLabel *m_details = nullptr;
    QToolButton *m_download = nullptr;
    FileDeleteButton *m_delete = nullptr;
    FileActionOverflow *m_overflow = nullptr;
};

// The attachment rows, then the load-more row when a further page exists; rows in view only.
class SharedFilesList : public WindowedFileList {
    Q_OBJECT
public:
    explicit SharedFilesList(QWidget *parent = nullptr);

    // Builds the inputs of the row at an index; asked only for the rows laid out.
    using RowSource = std::function<SharedFileRowInputs(int index)>;
    void setRows(int count, RowSource rowAt, bool hasMore, bool loadingMore);
    // The row widgets that exist now, by key.
    QList<SharedFileRow *> builtRows() const;
    SharedFileRow *rowFor(const QString &key) const;

signals:
    void openRequested(AccountAttachment attachment);
    void saveRequested(AccountAttachment attachment);
    void deleteRequested(AccountAttachment attachment);
    void menuRequested(AccountAttachment attachment, QPoint globalPosition);
    void overflowChosen(AccountAttachment attachment, FileAction action);
    void hoverChanged(QString key, bool hovered);

protected:
    PreparedRow prepareRow(int index) override;
    QWidget *createRow() override;

private:
    RowSource m_rowAt;
};

} // namespace orvo
