/*
 * Checks a column that keeps one widget per record key and builds a new one only where the record
 * changed. The fixture's builder counts its calls and names each label after its key, so the tests
 * can tell a kept widget from a rebuilt one by count and by pointer. Long lists are built partly
 * in the call and partly from the event loop.
 */
#include "ui/widgets/keyed_column.h"

#include "support/async.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Equality covers key and text, so the same key with another text is a changed record, while
// another key is another record.
struct ColumnEntry {
    QString key;
    QString text;
    bool operator==(const ColumnEntry &other) const = default;
};

using Column = KeyedColumn<ColumnEntry>;

// The column's labels in the order its layout shows them.
QStringList shownTexts(Column &column)
{
    QStringList texts;
    // Walking the layout instead of the children gives the visible order and leaves out widgets
    // that were taken out but still wait for deletion.
    for (int i = 0; i < column.layout()->count(); ++i) {
        if (auto *label = qobject_cast<QLabel *>(column.layout()->itemAt(i)->widget()))
            texts << label->objectName() + QLatin1Char('=') + label->text();
    }
    return texts;
}

QLabel *labelOf(Column &column, const QString &key)
{
    return column.findChild<QLabel *>(key, Qt::FindDirectChildrenOnly);
}

class KeyedColumnTest : public ::testing::Test {
protected:
    QWidget window;
    int builds = 0;
    // The window is the column's parent and deletes it.
    Column *column = new Column(
        [](const ColumnEntry &entry, int) { return entry.key; },
        [this](const ColumnEntry &entry, int, QWidget *parent) {
            ++builds;
            auto *label = new QLabel(entry.text, parent);
            label->setObjectName(entry.key);
            return label;
        },
        4, &window);
};

TEST_F(KeyedColumnTest, KeepsUnchangedWidgetsAndFollowsTheRecords)
{
    column->setRecords({{"a", "one"}, {"b", "two"}, {"c", "three"}});
    EXPECT_EQ(shownTexts(*column), (QStringList{"a=one", "b=two", "c=three"}));
    // A QPointer turns null when its label is deleted, so the checks below can ask about deleted
    // labels without touching freed memory.
    QPointer<QLabel> a = labelOf(*column, "a");
    QPointer<QLabel> b = labelOf(*column, "b");
    QPointer<QLabel> c = labelOf(*column, "c");
    builds = 0;

    column->setRecords({{"a", "one"}, {"b", "two"}, {"c", "three"}});
    EXPECT_EQ(builds, 0) << "the same records build nothing";
    EXPECT_EQ(labelOf(*column, "a"), a.data());

    // b changes, c goes, d arrives before a, and a stays as it was.
    column->setRecords({{"d", "four"}, {"a", "one"}, {"b", "TWO"}});
    EXPECT_EQ(shownTexts(*column), (QStringList{"d=four", "a=one", "b=TWO"}));
    // The two builds are d, which is new, and b, whose text changed; a only moves from first to
    // second place.
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(labelOf(*column, "a"), a.data());
    EXPECT_NE(labelOf(*column, "b"), b.data());
    EXPECT_FALSE(labelOf(*column, "c")) << "a gone record's widget leaves at once";
    EXPECT_EQ(column->widget("a"), a.data());
    EXPECT_EQ(column->widget("b"), labelOf(*column, "b"));
    EXPECT_FALSE(column->widget("c"));
    // Deferred deletions run when their events are delivered, so b and c are deleted here and not
    // inside setRecords().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(b) << "the replaced widget is deleted";
    EXPECT_FALSE(c);

    // What every widget shows changed (another day): everything is built again.
    builds = 0;
    // The records equal the last ones; the new second argument alone makes all three build again.
    column->setRecords({{"d", "four"}, {"a", "one"}, {"b", "TWO"}}, QStringLiteral("tomorrow"));
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(shownTexts(*column), (QStringList{"d=four", "a=one", "b=TWO"}));

    column->setRecords({});
    EXPECT_TRUE(shownTexts(*column).isEmpty());
    EXPECT_TRUE(column->isHidden()) << "an empty column takes no place in the page";
}

TEST_F(KeyedColumnTest, BuildsALongListInBatchesTopToBottom)
{
    column->buildInBatches(2, 3);
    QList<ColumnEntry> entries;
    for (const char *key : {"a", "b", "c", "d", "e", "f", "g"})
        entries.append({key, QString::fromLatin1(key).toUpper()});
    column->setRecords(entries);
    EXPECT_EQ(builds, 2) << "the first batch is built at once";
    EXPECT_EQ(shownTexts(*column), (QStringList{"a=A", "b=B"}));
    EXPECT_TRUE(column->building());

    // One record changes while the rest is still to come: its new widget takes its place.
    entries[0].text = QStringLiteral("A2");
    column->setRecords(entries);
    EXPECT_EQ(builds, 4) << "the changed record and the next new one make the batch";
    EXPECT_EQ(shownTexts(*column), (QStringList{"a=A2", "b=B", "c=C"}));
    EXPECT_TRUE(test::processEventsUntil([&] { return !column->building(); }));
    // Seven records and one rebuild of a make eight.
    EXPECT_EQ(builds, 8);
    EXPECT_EQ(shownTexts(*column),
              (QStringList{"a=A2", "b=B", "c=C", "d=D", "e=E", "f=F", "g=G"}));
}

} // namespace
} // namespace orvo
