/*
 * Shows the offer window alone, with no updater behind it, and counts the choices it reports.
 * `offer` builds the window and returns once it is on screen; the tests then press keys, switch it
 * to downloading and compare the counters, the visible buttons and the progress bar.
 */
#include "updater/update_offer_window.h"

#include "ui/design/theme.h"

#include "support/docs_picture.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo::test::update_offer_window {
namespace {

using host::updater::UpdateOfferWindow;

// The window's callbacks hold a reference to this, so it must be declared before the window and
// outlive it.
struct Answers {
    int install = 0;
    int later = 0;
    int cancel = 0;
};

std::unique_ptr<UpdateOfferWindow> offer(Answers &answers)
{
    auto window = std::make_unique<UpdateOfferWindow>(
        QStringLiteral("0.1.1"),
        QStringLiteral("Faster start-up.\nThe calendar keeps its place when you switch weeks.\n"
                       "<b>Tags</b> stay plain text."),
        UpdateOfferWindow::Choices{[&answers] { ++answers.install; },
                                   [&answers] { ++answers.later; },
                                   [&answers] { ++answers.cancel; }});
    window->show();
    // Key presses and `isVisible` checks need a window that is really shown, so this waits for it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

class UpdateOfferWindowTest : public ::testing::Test {
protected:
    // The theme belongs to the whole application, so it is set before a test creates its window.
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }
};

TEST_F(UpdateOfferWindowTest, KeysNamesAndPlainNotes)
{
    Answers answers;
    auto window = offer(answers);
    struct Control {
        const char *key;
        const char *name;
    };
    for (const Control &c : {Control{"updater-install", "Install and Restart"},
                             Control{"updater-later", "Later"}, Control{"updater-cancel", "Cancel"}}) {
        auto *button = window->findChild<QPushButton *>(QString::fromLatin1(c.key));
        ASSERT_NE(button, nullptr) << c.key;
        EXPECT_EQ(button->accessibleName(), QString::fromLatin1(c.name)) << c.key;
        EXPECT_EQ(button->text(), QString::fromLatin1(c.name)) << c.key;
    }
    EXPECT_EQ(window->objectName(), QStringLiteral("updater-offer"));
    // The button exists from the start but stays hidden until `showDownloading`.
    EXPECT_FALSE(window->findChild<QPushButton *>(QStringLiteral("updater-cancel"))->isVisible());
    const auto *notes = window->findChild<QPlainTextEdit *>(QStringLiteral("updater-notes"));
    ASSERT_NE(notes, nullptr);
    // The tags are still in the text, so the notes were not read as HTML.
    EXPECT_TRUE(notes->toPlainText().contains(QStringLiteral("<b>Tags</b> stay plain text.")));
    saveDocsPicture(window->grab().toImage(), QStringLiteral("client-update-offer.png"));
}

TEST_F(UpdateOfferWindowTest, ReturnInstallsEscapeIsLaterThenCancel)
{
    {
        Answers answers;
        auto window = offer(answers);
        QTest::keyClick(window.get(), Qt::Key_Return);
        // A second Return must not report the choice again, so the count below stays at 1.
        QTest::keyClick(window.get(), Qt::Key_Return);
        EXPECT_EQ(answers.install, 1);
        EXPECT_EQ(answers.later, 0);
        window->showDownloading();
        EXPECT_TRUE(window->findChild<QPushButton *>(QStringLiteral("updater-cancel"))->isVisible());
        EXPECT_FALSE(window->findChild<QPushButton *>(QStringLiteral("updater-install"))->isVisible());
        window->setProgress(50, 200);
        // The bar counts in thousandths: 50 of 200 bytes is a quarter, so 250.
        EXPECT_EQ(window->findChild<QProgressBar *>(QStringLiteral("updater-progress"))->value(), 250);
        // The same key now means "Cancel", because the download has begun; `later` must stay 0.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(answers.cancel, 1);
        EXPECT_EQ(answers.later, 0);
    }
    {
        Answers answers;
        auto window = offer(answers);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(answers.later, 1);
        EXPECT_EQ(answers.install, 0);
        // "Later" also closes the window, without any call from outside.
        EXPECT_FALSE(window->isVisible());
    }
}

} // namespace
} // namespace orvo::test::update_offer_window
