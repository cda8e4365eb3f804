#pragma once

#include "services/files/file_service.h"
#include "ui/files/file_action_menu.h"
#include "ui/files/shared_file_rows.h"
#include "ui/files/windowed_file_list.h"

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace orvo {

namespace design {
class ProgressIndicator;
}

// What one entry's row shows; the list asks for it only while the row is laid out.
struct FileBrowserRowInputs {
    QString key; // "file-row-<scope>-<path>"
    int index = 0;
    RemoteFileEntry entry;
    QString title;    // the name with control and bidirectional characters made visible
    QString subtitle; // "Folder", or size (· date | · Too large to download (10 MB limit))
    QString icon;
    bool tapEnabled = true;
    bool downloadEnabled = true;
    bool deleteShown = false; // regular files only
    bool deleteEnabled = true;
    bool deleting = false;
    // A folder archive that runs: the ring's fraction (none: indeterminate) and its tooltip.
    bool archiving = false;
    std::optional<double> archiveFraction;
    QString archiveTooltip;
    bool hovered = false;
    QString overflowKey; // "file-actions-<scope>-<path>"
    FileActionFlags flags;

    bool operator==(const FileBrowserRowInputs &other) const = default;
};

// A small ring: determinate with a fraction, else turning.
class FileProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit FileProgressRing(QWidget *parent = nullptr);
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> m_fraction;
    design::ProgressIndicator *m_spinner = nullptr;
};

// One entry: tile, name and subtitle, then a folder's archive button and chevron, or a file's
// download and delete buttons; the overflow last. A click or Enter opens it, a right-click or the
// context-menu key opens its menu, Up and Down move to the neighbouring rows.
class FileBrowserRow : public QWidget {
    Q_OBJECT
public:
    explicit FileBrowserRow(QWidget *parent = nullptr);
    void setInputs(const FileBrowserRowInputs &inputs, std::function<void(FileAction)> onSelected);
    const FileBrowserRowInputs &inputs() const { return m_inputs; }
    QToolButton *downloadButton() const { return m_download; }
    QToolButton *deleteButton() const { return m_delete; }
    FileActionOverflow *overflow() const { return m_overflow; }
    FileProgressRing *archiveRing() const { return m_ring; }

signals:
    void openRequested(RemoteFileEntry entry);
    void downloadRequested(RemoteFileEntry entry);
    void deleteRequested(RemoteFileEntry entry);
    void menuRequested(RemoteFileEntry entry, QPoint globalPosition);
    void hoverChanged(QString path, bool hovered);
    void stepRequested(int fromIndex, int delta);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    FileBrowserRowInputs m_inputs;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QToolButton *m_download = nullptr;
    FileProgressRing *m_ring = nullptr;
    QLabel *m_chevron = nullptr;
    FileDeleteButton *m_delete = nullptr;
    FileActionOverflow *m_overflow = nullptr;
};

// The entries of a folder, then the "Load more" row while a next page exists; rows in view only.
class FileBrowserList : public WindowedFileList {
    Q_OBJECT
public:
    explicit FileBrowserList(QWidget *parent = nullptr);

    using RowSource = std::function<FileBrowserRowInputs(int index)>;
    using ActionSource = std::function<std::function<void(FileAction)>(const RemoteFileEntry &)>;
    void setRows(int count, RowSource rowAt, ActionSource actionFor, bool hasMore, bool loadingMore,
                 bool loading);
    QList<FileBrowserRow *> builtRows() const;
    FileBrowserRow *rowFor(const QString &key) const;
    QProgressBar *loadingBar() const { return m_loadingBar; }

signals:
    void openRequested(RemoteFileEntry entry);
    void downloadRequested(RemoteFileEntry entry);
    void deleteRequested(RemoteFileEntry entry);
    void menuRequested(RemoteFileEntry entry, QPoint globalPosition);
    void hoverChanged(QString path, bool hovered);

protected:
    PreparedRow prepareRow(int index) override;
    QWidget *createRow() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void step(int fromIndex, int delta);

    RowSource m_rowAt;
    ActionSource m_actionFor;
    QProgressBar *m_loadingBar = nullptr;
};

// "Up one folder", then the scope's crumb and one crumb per segment of the path.
class FileBrowserCrumbs : public QWidget {
    Q_OBJECT
public:
    explicit FileBrowserCrumbs(QWidget *parent = nullptr);
    void setInputs(FileScope scope, const QString &path);
    QToolButton *upButton() const { return m_up; }
    // The crumbs' labels, in order.
    QStringList labels() const;
    QPushButton *crumb(int index) const;

signals:
    void navigate(QString path);
    void up();

private:
    QToolButton *m_up = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_row = nullptr;
    QList<QPushButton *> m_crumbs;
    FileScope m_scope = FileScope::workspace;
    QString m_path;
    bool m_built = false;
};

} // namespace orvo
