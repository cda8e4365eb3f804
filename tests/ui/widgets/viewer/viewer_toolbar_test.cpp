/*
 * Checks how the viewer toolbar turns one set of inputs into visible, enabled and named controls,
 * and which file-type icon a name gets. The toolbar tests take a fully populated set of inputs,
 * change the fields under test, hand it over with setInputs and then read the child widgets and
 * menus back. Buttons are mostly looked up by accessible name, so a wrong spoken name fails the
 * same checks as a missing button. A separate test compares rendered images of single tool buttons
 * to prove that changes made while hidden reach the screen.
 */
#include "ui/widgets/viewer/viewer_toolbar.h"

#include "ui/design/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The search covers all descendants, hidden ones included, so a null result means that no button
// currently carries this name, not that it is hidden. With duplicate names the first one found
// wins.
QAbstractButton *toolbarTestButton(const QWidget &bar, const QString &name)
{
    for (QAbstractButton *button : bar.findChildren<QAbstractButton *>())
        if (button->accessibleName() == name)
            return button;
    return nullptr;
}

// isVisibleTo asks whether the button would appear if the bar were shown, so this also works on a
// bar that was never shown. A name without a button counts as not shown.
bool toolbarTestShown(const QWidget &bar, const QString &name)
{
    QAbstractButton *button = toolbarTestButton(bar, name);
    return button && button->isVisibleTo(&bar);
}

// The baseline for the toolbar tests. Empty lambdas stand for available actions, because a null
// callback means something different: clearing forward below hides its button. The page and zoom
// step callbacks are left unset, so tests that expect those buttons to be enabled must add them.
ViewerToolbarInputs toolbarTestEverything()
{
    ViewerToolbarInputs in;
    in.title = QStringLiteral("report.pdf");
    in.hasSiblings = true;
    in.previousFile = [] {};
    in.nextFile = [] {};
    in.hasSidebar = true;
    in.page = 3;
    in.pageCount = 9;
    in.supportsZoom = true;
    in.zoom = 1.0;
    in.minZoom = 0.25;
    in.maxZoom = 4;
    in.supportsFitWidth = true;
    in.supportsFitPage = true;
    in.fitWidth = [] {};
    in.fitPage = [] {};
    in.findSupported = true;
    in.openFind = [] {};
    in.openInDefaultApp = [] {};
    in.save = [] {};
    in.share = [] {};
    in.forward = [] {};
    in.close = [] {};
    in.paperMode = PaperMode::paper;
    in.togglePaperMode = [] {};
    return in;
}

TEST(ViewerToolbarTest, ANarrowToolbarMovesFileFitAndFileActionsIntoMore)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    struct Case {
        int width;
        bool compact;
    };
    // 760 and 759 pin the switch to the exact pixel: 760 still has the full layout, one pixel less
    // is compact.
    const Case cases[] = {{1200, false}, {760, false}, {759, true}, {500, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        ViewerToolbar bar;
        ViewerToolbarInputs in = toolbarTestEverything();
        // The bar is the label's parent and so deletes it. The extra is needed for the extras
        // separator, which is expected to be visible in the wide layout.
        in.extras = {new QLabel(QStringLiteral("extra"), &bar)};
        bar.setInputs(in);
        // The inputs arrive before the width does, so the layout has to be reconsidered on resize
        // and not just in setInputs. Qt delivers the resize of a hidden widget when it is shown.
        bar.resize(c.width, 48);
        bar.show();
        EXPECT_EQ(bar.isCompact(), c.compact);
        for (const char *name : {"Previous file", "Next file", "Fit width", "Fit page",
                                 "Open in default app", "Save", "Share", "Forward"})
            EXPECT_EQ(toolbarTestShown(bar, QString::fromLatin1(name)), !c.compact) << name;
        for (const char *name : {"Previous page", "Next page", "Zoom in", "Zoom out", "Find",
                                 "Close", "Switch to dark", "Show sidebar"})
            EXPECT_TRUE(toolbarTestShown(bar, QString::fromLatin1(name))) << name;
        EXPECT_EQ(toolbarTestShown(bar, QStringLiteral("More")), c.compact);
        // The separators must exist in both layouts, since the result of findChild is used without
        // a null check; compact mode only hides them.
        for (const char *key :
             {"viewer-separator-files", "viewer-separator-pages", "viewer-separator-zoom",
              "viewer-separator-paper", "viewer-separator-extras"})
            EXPECT_EQ(bar.findChild<QWidget *>(QString::fromLatin1(key))->isVisibleTo(&bar),
                      !c.compact)
                << key;
        // In the wide layout the menu must hold no actions besides separators, so that no action
        // is offered twice. In the compact one the order of the items counts too.
        QStringList items;
        for (QAction *action : bar.moreMenu()->actions())
            if (!action->isSeparator())
                items << action->text();
        const QStringList compactItems{"Previous file",       "Next file", "Fit width", "Fit page",
                                       "Open in default app", "Save",      "Share",     "Forward"};
        EXPECT_EQ(items, c.compact ? compactItems : QStringList());
    }
}

TEST(ViewerToolbarTest, TheZoomMenuListsThePresetsWithinTheRange)
{
    struct Case {
        double min;
        double max;
        QStringList labels;
    };
    const QStringList all{"50%", "75%", "100%", "125%", "150%", "200%"};
    // A preset just outside the range still counts: 50% is 0.5, slightly below the minimum 0.5005,
    // and is listed. A clear miss is dropped, as 50% and 125% are for the range 0.6 to 1.1.
    const Case cases[] = {
        {0.25, 4, all},
        {0.5, 2, all},
        {1, 1.5, {"100%", "125%", "150%"}},
        {0.5005, 1.9995, all},
        {0.6, 1.1, {"75%", "100%"}},
    };
    for (const Case &c : cases) {
        ViewerToolbar bar;
        ViewerToolbarInputs in = toolbarTestEverything();
        in.minZoom = c.min;
        in.maxZoom = c.max;
        double chosen = 0;
        in.zoomTo = [&chosen](double zoom) { chosen = zoom; };
        bar.setInputs(in);
        QStringList labels;
        for (QAction *action : bar.zoomMenu()->actions())
            labels << action->text();
        EXPECT_EQ(labels, c.labels);
        // Triggering the last entry must report the preset itself: "200%" loses its sign and
        // becomes 2.0. That holds for the maximum 1.9995 as well, so the value is not clamped to
        // the range.
        bar.zoomMenu()->actions().last()->trigger();
        EXPECT_DOUBLE_EQ(chosen, c.labels.last().chopped(1).toDouble() / 100);
    }
}

TEST(ViewerToolbarTest, PageLabelAndButtonsFollowTheCount)
{
    struct Case {
        int page;
        int count;
        bool final;
        const char *label;
        const char *spoken;
        bool previous;
        bool next;
    };
    // The first two cases differ only in whether the count is final. On page 12 of 12 with an open
    // count, more pages may follow, so Next stays enabled and the label gets a plus sign.
    const Case cases[] = {
        {12, 12, false, "12 / 12+", "Page 12 of 12 or more", true, true},
        {12, 12, true, "12 / 12", "Page 12 of 12", true, false},
        {1, 5, true, "1 / 5", "Page 1 of 5", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ViewerToolbar bar;
        ViewerToolbarInputs in = toolbarTestEverything();
        in.page = c.page;
        in.pageCount = c.count;
        in.pageCountFinal = c.final;
        // Both callbacks are set in every case, so a disabled button can only come from the page
        // position.
        in.previousPage = [] {};
        in.nextPage = [] {};
        bar.setInputs(in);
        auto *label = bar.findChild<QLabel *>(QStringLiteral("viewer-page-label"));
        EXPECT_EQ(label->text(), QString::fromLatin1(c.label));
        EXPECT_EQ(label->accessibleName(), QString::fromLatin1(c.spoken));
        EXPECT_EQ(toolbarTestButton(bar, QStringLiteral("Previous page"))->isEnabled(), c.previous);
        EXPECT_EQ(toolbarTestButton(bar, QStringLiteral("Next page"))->isEnabled(), c.next);
    }
}

TEST(ViewerToolbarTest, ControlsMirrorTheirState)
{
    ViewerToolbar bar;
    ViewerToolbarInputs in = toolbarTestEverything();
    // This equals the baseline's maxZoom, so zooming in must be disabled although its callback is
    // set, while zooming out stays available.
    in.zoom = 4;
    in.zoomIn = [] {};
    in.zoomOut = [] {};
    in.sidebarVisible = true;
    in.forwarding = true;
    in.paperMode = PaperMode::dark;
    bar.setInputs(in);
    EXPECT_FALSE(toolbarTestButton(bar, QStringLiteral("Zoom in"))->isEnabled());
    EXPECT_TRUE(toolbarTestButton(bar, QStringLiteral("Zoom out"))->isEnabled());
    EXPECT_EQ(bar.findChild<QAbstractButton *>(QStringLiteral("viewer-zoom-level"))->text(),
              QStringLiteral("400%"));
    EXPECT_TRUE(toolbarTestButton(bar, QStringLiteral("Hide sidebar")));
    // While forwarding is under way the button changes its name, so it has to be looked up by the
    // new one. It is disabled even though the forward callback is still there. The name contains a
    // non-ASCII ellipsis, hence fromUtf8.
    QAbstractButton *forwarding = toolbarTestButton(bar, QString::fromUtf8("Forwarding…"));
    ASSERT_TRUE(forwarding);
    EXPECT_FALSE(forwarding->isEnabled());
    // The toggle is found by object name because its accessible name depends on the paper mode.
    auto *paper = bar.findChild<ViewerToolButton *>(QStringLiteral("viewer-paper-toggle"));
    EXPECT_EQ(paper->accessibleName(), QStringLiteral("Switch to paper"));
    EXPECT_TRUE(paper->isSelected());
    EXPECT_EQ(paper->toolTip(), paper->accessibleName());

    // The same bar receives a second set of inputs, so controls that the first call made visible
    // have to be withdrawn again.
    in.forward = nullptr;
    in.paperMode.reset();
    in.hasSidebar = false;
    in.page.reset();
    bar.setInputs(in);
    EXPECT_FALSE(toolbarTestShown(bar, QStringLiteral("Forward")));
    EXPECT_FALSE(
        bar.findChild<QWidget *>(QStringLiteral("viewer-paper-toggle"))->isVisibleTo(&bar));
    EXPECT_FALSE(toolbarTestShown(bar, QStringLiteral("Show sidebar")));
    EXPECT_FALSE(toolbarTestShown(bar, QStringLiteral("Previous page")));
}

// A button's icon is painted when the button is first shown; one changed while hidden (its name or
// its selection) shows its latest icon, as a button shown from the start does.
TEST(ViewerToolbarTest, AButtonShownLateDrawsItsLatestIcon)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // Name, size and callback are the same for each button, so the images compared below can
    // differ only by icon and selection. The parent owns the button.
    const auto button = [](QWidget *bar, const char *icon) {
        auto *made = new ViewerToolButton(QStringLiteral("Paper"), QString::fromLatin1(icon), 17, bar);
        made->setOnPressed([] {});
        return made;
    };
    QWidget shownBar;
    // The parent is already visible here, and Qt keeps a child that is added to a visible parent
    // hidden until the child's own show().
    shownBar.show();
    ViewerToolButton *fresh = button(&shownBar, "dark_mode");
    fresh->setSelected(true);
    fresh->show();
    const QImage expected = fresh->grab().toImage();
    ViewerToolButton *other = button(&shownBar, "light_mode");
    other->show();
    // Guards the comparisons below: if the two states looked alike, a stale icon would go
    // unnoticed.
    ASSERT_NE(other->grab().toImage(), expected);

    // Here the button is hidden only because its parent is. It appears through the parent's
    // show(), without a call of its own.
    QWidget laterBar;
    ViewerToolButton *beforeItsBar = button(&laterBar, "light_mode");
    beforeItsBar->setIconName(QStringLiteral("dark_mode"));
    beforeItsBar->setSelected(true);
    laterBar.show();
    EXPECT_EQ(beforeItsBar->grab().toImage(), expected);

    // The opposite case: the parent is visible and the button's own show() makes it appear.
    ViewerToolButton *hiddenItself = button(&shownBar, "light_mode");
    hiddenItself->setIconName(QStringLiteral("dark_mode"));
    hiddenItself->setSelected(true);
    hiddenItself->show();
    EXPECT_EQ(hiddenItself->grab().toImage(), expected);
}

TEST(ViewerToolbarTest, TypeIconsFollowTheExtension)
{
    struct Case {
        const char *name;
        const char *icon;
    };
    // Case does not matter, as "a.PDF" shows. A name without a dot and one that ends in a dot are
    // told apart: "Makefile" gets the generic file icon, "notes." the code icon.
    const Case cases[] = {
        {"a.PDF", "picture_as_pdf"},       {"b.heic", "image"},    {"c.docx", "article"},
        {"d.tsv", "table_chart"},          {"e.key", "slideshow"}, {"f.log", "description"},
        {"Makefile", "insert_drive_file"}, {"g.rs", "code"},       {"notes.", "code"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(viewerTypeIcon(QString::fromLatin1(c.name)), QString::fromLatin1(c.icon))
            << c.name;
}

} // namespace
} // namespace orvo
