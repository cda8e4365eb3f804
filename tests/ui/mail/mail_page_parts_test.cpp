#include "ui/mail/mail_page_parts.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct Entry {
    QString key;
    QString text;
    bool operator==(const Entry &other) const = default;
};

using Column = mail_parts::KeyedColumn<Entry>;

// The column's labels in the order its layout shows them.
QStringList shownTexts(Column &column)
{
    QStringList texts;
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

class MailPartsKeyedColumnTest : public ::testing::Test {
protected:
    QWidget window;
    int builds = 0;
    Column *column = new Column(
        [](const Entry &entry, int) { return entry.key; },
        [this](const Entry &entry, int, QWidget *parent) {
            ++builds;
            auto *label = new QLabel(entry.text, parent);
            label->setObjectName(entry.key);
            return label;
        },
        4, &window);
};

TEST_F(MailPartsKeyedColumnTest, KeepsUnchangedWidgetsAndFollowsTheRecords)
{
    column->setRecords({{"a", "one"}, {"b", "two"}, {"c", "three"}});
    EXPECT_EQ(shownTexts(*column), (QStringList{"a=one", "b=two", "c=three"}));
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
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(labelOf(*column, "a"), a.data());
    EXPECT_NE(labelOf(*column, "b"), b.data());
    EXPECT_FALSE(labelOf(*column, "c")) << "a gone record's widget leaves at once";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(b) << "the replaced widget is deleted";
    EXPECT_FALSE(c);

    // What every widget shows changed (another day): everything is built again.
    builds = 0;
    column->setRecords({{"d", "four"}, {"a", "one"}, {"b", "TWO"}}, QStringLiteral("tomorrow"));
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(shownTexts(*column), (QStringList{"d=four", "a=one", "b=TWO"}));

    column->setRecords({});
    EXPECT_TRUE(shownTexts(*column).isEmpty());
    EXPECT_TRUE(column->isHidden()) << "an empty column takes no place in the page";
}

} // namespace
} // namespace orvo
