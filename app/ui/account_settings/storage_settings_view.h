#pragma once

#include "core/instant.h"
#include "models/account_storage.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QVBoxLayout;

namespace orvo {

struct StorageSettingsViewInputs {
    AccountStorage storage;
    QMap<QString, QString> botNames; // bot id -> name
    std::function<void(StorageFolder)> onOpenFolder;
    std::function<Instant()> now;
};

// One storage report: the total, what uses the space and the largest folders. It keeps no state;
// the page makes it again for every report.
class StorageSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit StorageSettingsView(StorageSettingsViewInputs inputs, QWidget *parent = nullptr);

    // The folder's path with the app's own hidden folders named for people.
    static QString folderLabel(const QString &path);
    // The usage rows, largest first; a negative "Recent changes" ends up last.
    QList<std::pair<QString, std::int64_t>> rows() const { return rowsOf(m_inputs); }
    static QList<std::pair<QString, std::int64_t>> rowsOf(const StorageSettingsViewInputs &inputs);

    // The view's cards, for a page that makes them in parts: the total, the usage card (its rows
    // go in `rows`, each made by usageRow, `largest` being the largest amount of them) and the
    // largest folders.
    static QWidget *totalCard(const StorageSettingsViewInputs &inputs, QWidget *parent);
    static QWidget *usageCard(const QList<std::pair<QString, std::int64_t>> &usage,
                              QVBoxLayout **rows, QWidget *parent);
    static QWidget *usageRow(const std::pair<QString, std::int64_t> &row, std::int64_t largest,
                             int index, QWidget *parent);
    static std::int64_t largestOf(const QList<std::pair<QString, std::int64_t>> &usage);
    static QWidget *foldersCard(const StorageSettingsViewInputs &inputs, QWidget *parent);
    // The largest folders' card without its rows (they go in `rows`, each made by folderRow).
    static QWidget *foldersCard(const StorageSettingsViewInputs &inputs, QVBoxLayout **rows,
                                QWidget *parent);
    static QWidget *folderRow(const StorageSettingsViewInputs &inputs, int index, QWidget *parent);

    static constexpr int kCardGap = 16;

private:
    StorageSettingsViewInputs m_inputs;
};

// A bar of `height` with rounded ends: a dark track and, from the left, `fraction` (clamped to
// 0..1) filled in `color`.
class StorageBar : public QWidget {
    Q_OBJECT
public:
    StorageBar(double fraction, QColor color, int height, QWidget *parent = nullptr);
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
    QColor m_color;
};

} // namespace orvo
