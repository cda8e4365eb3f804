#pragma once

#include "services/control_plane/voice/voice_settings.h"

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>

#include <vector>

namespace orvo {

// The entries of one call transcript, one row per sequence in ascending order. A page merged in
// announces only what it changes: new rows as one insertion, a repeated sequence as a change of
// its one row, so that a view does work in proportion to the page and not to the transcript.
class TranscriptEntriesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        KeyRole = Qt::UserRole + 1, // "transcript-entry-" + sequence
        SpeakerRole,
        TimeRole,
        InterruptedRole,
    };

    explicit TranscriptEntriesModel(QObject *parent = nullptr);

    // The names shown for the assistant and for the other side.
    void setSpeakers(const QString &assistant, const QString &other);
    // Replaces every row.
    void setEntries(const QList<VoiceSessionTranscriptEntry> &entries);
    // One entry per sequence, a later one replacing an earlier one, in ascending order.
    void mergePage(const QList<VoiceSessionTranscriptEntry> &page);
    void clear();
    const QList<VoiceSessionTranscriptEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The height of a row at a width: estimated from its length until the row is first in
    // view, then measured; a changed row, or any row at another width, starts again.
    struct Measure {
        int width = -1;
        int height = 0;
        bool exact = false;
    };
    Measure &measureOf(int row) const { return m_measures[std::size_t(row)]; }

private:
    void place(const VoiceSessionTranscriptEntry &entry);
    QString speakerOf(const VoiceSessionTranscriptEntry &entry) const;

    QList<VoiceSessionTranscriptEntry> m_entries;
    mutable std::vector<Measure> m_measures;
    QString m_assistant;
    QString m_other;
};

// Paints a row: the speaker and time, the text wrapped to the row, and "Interrupted".
class TranscriptEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TranscriptEntryDelegate(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Measures the row's text at the list's width; true when its height changed.
    bool measureExactly(const QModelIndex &index) const;

private:
    QAbstractItemView *m_view;
};

// The transcript's list: rows of different heights scrolled by pixel, one row selected at a
// time, Ctrl+C copying the selected entry's text.
class TranscriptListView : public QListView {
    Q_OBJECT
public:
    explicit TranscriptListView(QWidget *parent = nullptr);

protected:
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    void measureRowsInView();
};

} // namespace orvo
