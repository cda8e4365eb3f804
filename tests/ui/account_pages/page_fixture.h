#pragma once

#include "support/async.h"
#include "ui/account_pages/page_rows.h"
#include "ui/design/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

// Small lookups the account pages' tests share: pages are drawn again after each change, so
// controls are looked up afresh by key after the event loop ran.
namespace orvo::test {

inline void flushPage()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

template <typename T = QWidget> T *findIn(QWidget *root, const QString &key)
{
    return root->findChild<T *>(key);
}

// Every label text under `root`, in tree order.
inline QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

inline bool showsText(QWidget *root, const QString &text)
{
    return labelTexts(root).contains(text);
}

// The visible dialog of `key`, after the loop has had time to open it.
inline QDialog *openDialog(const QString &key)
{
    QDialog *found = nullptr;
    processEventsUntil(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(top);
                    dialog && dialog->objectName() == key && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        },
        2000);
    return found;
}

inline bool anyDialogOpen(const QString &key)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(top);
            dialog && dialog->objectName() == key && dialog->isVisible())
            return true;
    return false;
}

inline void press(QWidget *root, const QString &key)
{
    auto *button = findIn<QAbstractButton>(root, key);
    ASSERT_TRUE(button) << key.toStdString();
    ASSERT_TRUE(button->isEnabled()) << key.toStdString();
    button->click();
    flushPage();
}

// The list of painted rows under `root` that holds the row keyed `key`, and the row's index.
struct PaintedRowAt {
    account_pages::PageRowsView *list = nullptr;
    int row = -1;
};

inline PaintedRowAt paintedRowAt(QWidget *root, const QString &key)
{
    account_pages::PageRowsView *list = account_pages::listHolding(root, key);
    return list ? PaintedRowAt{list, list->rows()->rowOf(key)} : PaintedRowAt{};
}

// What the painted row keyed `key` shows, or none when no list under `root` holds it.
inline std::optional<account_pages::PageRowFace> paintedRow(QWidget *root, const QString &key)
{
    const PaintedRowAt at = paintedRowAt(root, key);
    if (!at.list)
        return std::nullopt;
    return at.list->rows()->face(at.row);
}

// Clicks action `action` of the painted row keyed `key`, which must be shown and enabled.
inline void pressRowAction(QWidget *root, const QString &key, int action)
{
    const PaintedRowAt at = paintedRowAt(root, key);
    ASSERT_TRUE(at.list) << key.toStdString();
    ASSERT_TRUE(at.list->isVisible()) << key.toStdString();
    const account_pages::PageRowFace face = at.list->rows()->face(at.row);
    ASSERT_LT(action, face.actions.size()) << key.toStdString();
    ASSERT_TRUE(face.actions[action].enabled) << key.toStdString();
    QTest::mouseClick(at.list->viewport(), Qt::LeftButton, {},
                      at.list->actionRect(key, action).center());
    flushPage();
}

} // namespace orvo::test
