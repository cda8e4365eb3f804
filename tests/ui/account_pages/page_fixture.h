#pragma once

#include "support/async.h"
#include "ui/design/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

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

} // namespace orvo::test
