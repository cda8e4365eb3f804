#include "ui/mail/painted_rows.h"

#include "support/painted_rows_probe.h"

#include <QAbstractItemModelTester>
#include <QApplication>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct Entry {
    QString key;
    QString text;

    QString spoken() const { return key + QStringLiteral(": ") + text; }
    QString description() const { return {}; }
    QString copied() const { return text; }
    bool operator==(const Entry &other) const = default;
};

using Rows = mail_parts::FaceRowsModel<Entry>;

QList<Entry> entries(const QStringList &pairs)
{
    QList<Entry> made;
    for (const QString &pair : pairs)
        made.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
    return made;
}

QStringList announcements(Rows &model, const QList<Entry> &from, const QList<Entry> &to)
{
    model.setFaces(from);
    test::Announcements heard(&model);
    model.setFaces(to);
    return heard.take();
}

TEST(MailPartsFaceRowsTest, AnnouncesOnlyWhatChanged)
{
    struct Case {
        const char *what;
        QStringList from, to, heard;
    };
    const Case cases[] = {
        {"the same rows", {"a=1", "b=2"}, {"a=1", "b=2"}, {}},
        {"a first list", {}, {"a=1", "b=2"}, {"+0..1"}},
        {"a message appended", {"a=1", "b=2"}, {"a=1", "b=2", "c=3"}, {"+2..2"}},
        {"one row edited", {"a=1", "b=2", "c=3"}, {"a=1", "b=two", "c=3"}, {"~1..1"}},
        {"two rows apart edited",
         {"a=1", "b=2", "c=3"},
         {"a=one", "b=2", "c=three"},
         {"~0..0", "~2..2"}},
        {"a new thread on top", {"a=1", "b=2"}, {"n=0", "a=1", "b=2"}, {"+0..0"}},
        {"a row gone from the middle", {"a=1", "b=2", "c=3"}, {"a=1", "c=3"}, {"-1..1"}},
        {"a row moved to the top",
         {"a=1", "b=2", "c=3"},
         {"c=3", "a=1", "b=2"},
         {"-0..2", "+0..2"}},
        {"a row replaced and its neighbour edited",
         {"a=1", "b=2", "c=3"},
         {"a=1", "x=9", "c=4"},
         {"-1..1", "+1..1", "~2..2"}},
        {"everything gone", {"a=1", "b=2"}, {}, {"-0..1"}},
    };
    for (const Case &c : cases) {
        Rows model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_EQ(announcements(model, entries(c.from), entries(c.to)), c.heard) << c.what;
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.index(row).data(mail_parts::keyRole).toString() + QLatin1Char('=') +
                         model.index(row).data(Qt::DisplayRole).toString();
        EXPECT_EQ(shown, c.to) << c.what;
    }
}

TEST(MailPartsFaceRowsTest, RowsSpeakTheirTextAndAreFoundByKey)
{
    Rows model;
    model.setFaces(entries({"a=first", "b=second"}));
    EXPECT_EQ(model.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("b: second"));
    EXPECT_EQ(model.rowOf(QStringLiteral("b")), 1);
    EXPECT_EQ(model.rowOf(QStringLiteral("z")), -1);
}

} // namespace
} // namespace orvo
