#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <utility>

namespace orvo {

// Takes `widget` out of the page at once (so it is no longer found there) and deletes it once the
// event loop is back, since it may be the one whose signal is running.
void discardWidget(QWidget *widget);

// A column of widgets, one per record, kept in step with a list of records: an unchanged record
// keeps its widget, a changed one gets a new widget in its place, a gone one loses its widget and
// new ones are built where they belong. `context` is what every widget also shows (today's date,
// the bot's name): when it changes every widget is built again. New widgets are built in one go
// unless batches are set: every turn that adds widgets lays the whole column out again, which
// only pays for a list long enough that building it at once would hold the window up.
template <typename Record> class KeyedColumn : public QWidget {
public:
    using KeyOf = std::function<QString(const Record &, int index)>;
    using Build = std::function<QWidget *(const Record &, int index, QWidget *parent)>;

    KeyedColumn(KeyOf keyOf, Build build, int spacing, QWidget *parent)
        : QWidget(parent), m_keyOf(std::move(keyOf)), m_build(std::move(build))
    {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(spacing);
        setVisible(false);
    }

    // Builds at most `first` new widgets in the call that brings them and then `later` in each
    // following turn of the event loop (all of them when `later` is not positive), top to
    // bottom, so that the first screenful shows at once.
    void buildInBatches(int first, int later)
    {
        m_firstBatch = first;
        m_laterBatch = later;
    }

    void setRecords(const QList<Record> &records, const QString &context = {})
    {
        if (context == m_context && records == m_records)
            return;
        if (context != m_context) {
            for (const Held &held : std::as_const(m_held))
                discardWidget(held.widget);
            m_held.clear();
            m_context = context;
        }
        m_records = records;
        m_keys.clear();
        m_keys.reserve(records.size());
        QHash<QString, int> wanted;
        for (int i = 0; i < records.size(); ++i) {
            m_keys << m_keyOf(records[i], i);
            wanted.insert(m_keys.last(), i);
        }
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (!wanted.contains(it.key())) {
                discardWidget(it->widget);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
        placeRecords(m_firstBatch);
        setVisible(!m_keys.isEmpty());
    }

    // True while widgets of the records are still to be built in later turns.
    bool building() const { return m_continuing; }

    // The widget shown for the record keyed `key`, if any.
    QWidget *widget(const QString &key) const
    {
        const auto held = m_held.constFind(key);
        return held == m_held.cend() ? nullptr : held->widget.data();
    }

private:
    struct Held {
        Record record;
        QPointer<QWidget> widget;
    };

    // Builds and places the records' widgets in order, at most `budget` new ones (none: all).
    void placeRecords(int budget)
    {
        for (int index = 0; index < m_keys.size(); ++index) {
            const Record &record = m_records[index];
            auto held = m_held.find(m_keys[index]);
            if (held == m_held.end() || !held->widget || !(held->record == record)) {
                if (budget == 0) {
                    continueLater();
                    return;
                }
                if (budget > 0)
                    --budget;
                if (held != m_held.end())
                    discardWidget(held->widget);
                held = m_held.insert(m_keys[index], Held{record, m_build(record, index, this)});
            }
            place(held->widget, index);
        }
    }

    void continueLater()
    {
        if (m_continuing)
            return;
        m_continuing = true;
        QTimer::singleShot(0, this, [this] {
            m_continuing = false;
            placeRecords(m_laterBatch > 0 ? m_laterBatch : -1);
        });
    }

    // The layout holds the widgets of the records before `index` in order; this one goes next.
    void place(QWidget *widget, int index)
    {
        QLayoutItem *item = m_column->itemAt(index);
        if (item && item->widget() == widget)
            return;
        m_column->removeWidget(widget);
        m_column->insertWidget(index, widget);
        widget->show();
    }

    KeyOf m_keyOf;
    Build m_build;
    QVBoxLayout *m_column = nullptr;
    QList<Record> m_records;
    QStringList m_keys;
    QString m_context;
    int m_firstBatch = -1;
    int m_laterBatch = -1;
    bool m_continuing = false;
    QHash<QString, Held> m_held;
};

} // namespace orvo
