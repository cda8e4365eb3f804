/*
 * Shows the viewer's title and controls, all derived from one ViewerToolbarInputs value. The
 * constructor creates every fixed button once; after that setInputs(), or a resize across the
 * compact width, runs apply(), which sets visibility, texts and actions anew. Buttons carry no
 * logic of their own: an empty action means disabled, and that is how page and zoom limits and a
 * running forward are expressed. In compact width several buttons are hidden and their actions are
 * offered in the More menu instead. Handlers may lead back to setInputs() while they run, so
 * functions are copied before being called and old menu entries are deleted later.
 */
#include "ui/widgets/viewer/viewer_toolbar.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace orvo {

namespace {

constexpr int kViewerToolButtonSize = 32;
constexpr int kViewerFileButtonIconSize = 13;
constexpr int kViewerTypeIconSize = 18;
// Kept in ascending order, since the zoom menu lists them as they stand here.
constexpr double kViewerZoomPresets[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};

const QString kViewerForwardLabel = QStringLiteral("Forward");
const QString kViewerForwardingLabel = QStringLiteral("Forwarding…");

// An elided one-line label: the full text stays its accessible name.
class ViewerElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString &text)
    {
        m_full = text;
        setAccessibleName(text);
        setToolTip(design::plainToolTip(text));
        elide();
    }
    QString fullText() const { return m_full; }
    // QLabel's own hint grows with the text it shows, which would stop the layout from making the
    // label narrower. A fixed 24 lets it shrink, and each resize then cuts the text again.
    QSize minimumSizeHint() const override { return QSize(24, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Always cuts from m_full, not from the text on show, so a label that grows wider gets its
    // missing letters back.
    void elide()
    {
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width())));
    }
    QString m_full;
};

// Calling an empty std::function throws, so an unset action is skipped.
void runViewerAction(const std::function<void()> &action)
{
    if (action)
        action();
}

} // namespace

ViewerToolButton::ViewerToolButton(const QString &tooltip, const QString &iconName, int iconSize,
                                   QWidget *parent)
    : QToolButton(parent), m_iconName(iconName), m_iconSize(iconSize)
{
    setAutoRaise(true);
    setFixedSize(kViewerToolButtonSize, kViewerToolButtonSize);
    setIconSize(QSize(iconSize, iconSize));
    setFocusPolicy(Qt::TabFocus);
    setTooltipText(tooltip);
    repaintIcon();
    // Disabled until setOnPressed() supplies an action.
    setEnabled(false);
    connect(this, &QToolButton::clicked, this, [this] {
        // The copy keeps the function alive while it runs: it may cause setInputs(), whose apply()
        // assigns a new m_action to this same button.
        const std::function<void()> action = m_action;
        runViewerAction(action);
    });
}

void ViewerToolButton::setTooltipText(const QString &tooltip)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void ViewerToolButton::setIconName(const QString &iconName)
{
    if (iconName == m_iconName)
        return;
    m_iconName = iconName;
    repaintIcon();
}

// An unchanged value returns early and spares the icon a repaint. The selection shows twice, in
// the button's checked state and in the icon's accent colour.
void ViewerToolButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setCheckable(true);
    setChecked(selected);
    repaintIcon();
}

// The enabled state follows from the action, so callers disable a button by passing an empty
// function.
void ViewerToolButton::setOnPressed(std::function<void()> action)
{
    m_action = std::move(action);
    setEnabled(static_cast<bool>(m_action));
}

void ViewerToolButton::showEvent(QShowEvent *event)
{
    // Qt marks a widget visible before it delivers the show event, so this call does paint the
    // icon and does not just mark it stale again.
    if (m_iconStale)
        repaintIcon();
    QToolButton::showEvent(event);
}

void ViewerToolButton::repaintIcon()
{
    // Painted when the button is first shown: most documents show only some of the toolbar's
    // buttons, and painting every icon (twice, normal and disabled) held up the viewer's opening.
    m_iconStale = !isVisible();
    // While the button is hidden, changes of name or selection are only remembered in their
    // members; the icon is painted once, from the latest values, when it is shown.
    if (m_iconStale)
        return;
    setIcon(design::icon(m_iconName,
                         design::color(m_selected ? design::Role::accent : design::Role::text),
                         m_iconSize));
}

// Goes by the lower-cased text after the last dot, so "Report.v2.PDF" counts as pdf. A name
// without a dot gets the generic file icon, while an unlisted extension, or a dot at the very end,
// falls through to the code icon.
QString viewerTypeIcon(const QString &name)
{
    const QString lower = name.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("insert_drive_file");
    const QString extension = lower.mid(dot + 1);
    const auto in = [&extension](std::initializer_list<const char *> list) {
        for (const char *item : list)
            if (extension == QLatin1String(item))
                return true;
        return false;
    };
    if (extension == u"pdf")
        return QStringLiteral("picture_as_pdf");
    if (in({"png", "jpg", "jpeg", "gif", "webp", "bmp", "heic"}))
        return QStringLiteral("image");
    if (in({"doc", "docx", "rtf", "odt"}))
        return QStringLiteral("article");
    if (in({"xls", "xlsx", "xlsm", "xlsb", "csv", "tsv", "ods"}))
        return QStringLiteral("table_chart");
    if (in({"ppt", "pptx", "pptm", "ppsx", "potx", "potm", "key", "odp"}))
        return QStringLiteral("slideshow");
    if (in({"md", "markdown", "txt", "log"}))
        return QStringLiteral("description");
    return QStringLiteral("code");
}

QList<double> viewerZoomPresets(double minZoom, double maxZoom)
{
    QList<double> presets;
    // The tolerance of 0.001 keeps a preset that equals a limit but for floating-point error.
    // Limits of 0.75 and 1.5 give 75%, 100%, 125% and 150%; a range that holds no preset gives an
    // empty list.
    for (double preset : kViewerZoomPresets)
        if (preset >= minZoom - 0.001 && preset <= maxZoom + 0.001)
            presets.append(preset);
    return presets;
}

// Rounds to whole percent: 0.667 reads 67%.
QString viewerZoomLabel(double zoom)
{
    return QString::number(std::lround(zoom * 100)) + QLatin1Char('%');
}

// The order of the calls is the order on screen from left to right. The widgets are made once
// here, and apply() at the end brings them into the state of the default inputs, so the toolbar is
// consistent before the first setInputs().
ViewerToolbar::ViewerToolbar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-toolbar"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 6, 8, 6);
    m_row->setSpacing(2);

    m_typeIcon = new QLabel(this);
    m_typeIcon->setObjectName(QStringLiteral("viewer-type-icon"));
    m_row->addWidget(m_typeIcon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = new ViewerElidedLabel(this);
    title->setObjectName(QStringLiteral("viewer-title"));
    // A title may hold characters that look like markup; plain text shows them literally.
    title->setTextFormat(Qt::PlainText);
    design::applyTextStyle(title, design::TextRole::topBarTitle);
    m_title = title;
    titles->addWidget(m_title);
    auto *location = new ViewerElidedLabel(this);
    location->setObjectName(QStringLiteral("document-source-location"));
    location->setTextFormat(Qt::PlainText);
    design::applyTextStyle(location, design::TextRole::topBarSubtitle);
    m_location = location;
    titles->addWidget(m_location);
    // The titles are the one stretching item, so they take the spare width and push the buttons to
    // the right edge.
    m_row->addLayout(titles, 1);

    m_previousFile =
        new ViewerToolButton(QStringLiteral("Previous file"), QStringLiteral("arrow_back_ios"),
                             kViewerFileButtonIconSize, this);
    m_nextFile =
        new ViewerToolButton(QStringLiteral("Next file"), QStringLiteral("arrow_forward_ios"),
                             kViewerFileButtonIconSize, this);
    m_row->addWidget(m_previousFile);
    m_row->addWidget(m_nextFile);
    // separator() appends to the row itself, so each call has to follow the group it closes.
    m_filesSeparator = separator("viewer-separator-files");

    m_sidebar = new ViewerToolButton(QStringLiteral("Show sidebar"), QStringLiteral("view_sidebar"),
                                     17, this);
    m_row->addWidget(m_sidebar);

    m_previousPage = new ViewerToolButton(QStringLiteral("Previous page"),
                                          QStringLiteral("navigate_before"), 17, this);
    m_row->addWidget(m_previousPage);
    m_pageLabel = new QLabel(this);
    m_pageLabel->setObjectName(QStringLiteral("viewer-page-label"));
    m_pageLabel->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_pageLabel, design::TextRole::bodyMedium);
    m_row->addWidget(m_pageLabel);
    m_nextPage = new ViewerToolButton(QStringLiteral("Next page"), QStringLiteral("navigate_next"),
                                      17, this);
    m_row->addWidget(m_nextPage);
    m_pagesSeparator = separator("viewer-separator-pages");

    m_zoomOut =
        new ViewerToolButton(QStringLiteral("Zoom out"), QStringLiteral("zoom_out"), 17, this);
    m_row->addWidget(m_zoomOut);
    m_zoomLevel = new QToolButton(this);
    m_zoomLevel->setObjectName(QStringLiteral("viewer-zoom-level"));
    m_zoomLevel->setToolTip(QStringLiteral("Zoom level"));
    m_zoomLevel->setAccessibleName(QStringLiteral("Zoom level"));
    m_zoomLevel->setAutoRaise(true);
    m_zoomLevel->setFocusPolicy(Qt::TabFocus);
    m_zoomLevel->setPopupMode(QToolButton::InstantPopup);
    m_zoomLevel->setFixedHeight(kViewerToolButtonSize);
    m_zoomMenu = new QMenu(m_zoomLevel);
    m_zoomMenu->setObjectName(QStringLiteral("viewer-zoom-menu"));
    m_zoomLevel->setMenu(m_zoomMenu);
    m_row->addWidget(m_zoomLevel);
    m_zoomIn = new ViewerToolButton(QStringLiteral("Zoom in"), QStringLiteral("zoom_in"), 17, this);
    m_row->addWidget(m_zoomIn);
    m_fitWidth =
        new ViewerToolButton(QStringLiteral("Fit width"), QStringLiteral("width_full"), 17, this);
    m_row->addWidget(m_fitWidth);
    m_fitPage =
        new ViewerToolButton(QStringLiteral("Fit page"), QStringLiteral("fit_screen"), 17, this);
    m_row->addWidget(m_fitPage);
    m_zoomSeparator = separator("viewer-separator-zoom");

    m_paper = new ViewerToolButton(QStringLiteral("Switch to dark"), QStringLiteral("light_mode"),
                                   17, this);
    m_paper->setObjectName(QStringLiteral("viewer-paper-toggle"));
    m_row->addWidget(m_paper);
    m_paperSeparator = separator("viewer-separator-paper");

    // A row of its own reserves the place for the view's extra widgets, so placeExtras() can swap
    // them without disturbing the buttons on either side.
    m_extrasRow = new QHBoxLayout;
    m_extrasRow->setSpacing(2);
    m_row->addLayout(m_extrasRow);
    m_extrasSeparator = separator("viewer-separator-extras");

    m_find = new ViewerToolButton(QStringLiteral("Find"), QStringLiteral("search"), 17, this);
    m_row->addWidget(m_find);
    m_open = new ViewerToolButton(QStringLiteral("Open in default app"),
                                  QStringLiteral("open_in_new"), 17, this);
    m_row->addWidget(m_open);
    m_save = new ViewerToolButton(QStringLiteral("Save"), QStringLiteral("save_alt"), 17, this);
    m_row->addWidget(m_save);
    m_share = new ViewerToolButton(QStringLiteral("Share"), QStringLiteral("share"), 17, this);
    m_row->addWidget(m_share);
    m_forward = new ViewerToolButton(kViewerForwardLabel, QStringLiteral("forward"), 17, this);
    m_row->addWidget(m_forward);
    m_more = new ViewerToolButton(QStringLiteral("More"), QStringLiteral("more_vert"), 17, this);
    m_moreMenu = new QMenu(m_more);
    m_moreMenu->setObjectName(QStringLiteral("viewer-more-menu"));
    m_more->setMenu(m_moreMenu);
    m_more->setPopupMode(QToolButton::InstantPopup);
    // Its behaviour is its menu, which opens on press; it has no action of its own to run.
    m_more->setEnabled(true);
    m_row->addWidget(m_more);
    m_close = new ViewerToolButton(QStringLiteral("Close"), QStringLiteral("close"), 17, this);
    m_row->addWidget(m_close);
    apply();
}

// The line is returned so that apply() can hide it along with its group.
QWidget *ViewerToolbar::separator(const char *key)
{
    auto *line = new QFrame(this);
    line->setObjectName(QString::fromLatin1(key));
    line->setFixedSize(1, 18);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(design::cssColor(design::Role::outline)));
    m_row->addWidget(line);
    return line;
}

void ViewerToolbar::setInputs(ViewerToolbarInputs inputs)
{
    m_inputs = std::move(inputs);
    apply();
}

void ViewerToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = event->size().width() < kViewerCompactWidth;
    // Applied only when the width crosses the limit, since apply() rebuilds both menus and would
    // otherwise do so on each step of a resize. A width equal to the limit still counts as wide.
    if (compact != m_compact) {
        m_compact = compact;
        apply();
    }
}

// Works from m_inputs and m_compact alone, so it can run again at any time. Whatever is hidden
// here for lack of width must also be offered in rebuildMoreMenu(), or it cannot be reached from a
// narrow toolbar.
void ViewerToolbar::apply()
{
    const ViewerToolbarInputs &in = m_inputs;
    const bool wide = !m_compact;
    m_typeIcon->setPixmap(design::icon(viewerTypeIcon(in.title),
                                       design::color(design::Role::accent), kViewerTypeIconSize)
                              .pixmap(kViewerTypeIconSize, kViewerTypeIconSize));
    // The casts rely on the constructor having created both labels as ViewerElidedLabel.
    static_cast<ViewerElidedLabel *>(m_title)->setFullText(in.title);
    static_cast<ViewerElidedLabel *>(m_location)->setFullText(in.locationLabel.value_or(QString()));
    // Depends on whether a label was given, not on its text: an empty string still keeps the line
    // visible.
    m_location->setVisible(in.locationLabel.has_value());

    const bool files = in.hasSiblings && wide;
    m_previousFile->setVisible(files);
    m_nextFile->setVisible(files);
    m_filesSeparator->setVisible(files);
    m_previousFile->setOnPressed(in.previousFile);
    m_nextFile->setOnPressed(in.nextFile);

    m_sidebar->setVisible(in.hasSidebar);
    m_sidebar->setTooltipText(in.sidebarVisible ? QStringLiteral("Hide sidebar")
                                                : QStringLiteral("Show sidebar"));
    m_sidebar->setSelected(in.sidebarVisible);
    m_sidebar->setOnPressed(in.toggleSidebar);

    // Both the page and the count are needed. Without them the group is hidden, and its old texts
    // and actions are left as they were.
    const bool pages = in.page && in.pageCount;
    m_previousPage->setVisible(pages);
    m_pageLabel->setVisible(pages);
    m_nextPage->setVisible(pages);
    m_pagesSeparator->setVisible(pages && wide);
    if (pages) {
        const int page = *in.page;
        const int count = *in.pageCount;
        // The plus marks a count that may still grow: page 3 of 10 so far reads "3 / 10+", and its
        // accessible name is "Page 3 of 10 or more".
        const QString more = in.pageCountFinal ? QString() : QStringLiteral("+");
        m_pageLabel->setText(QString::number(page) + QStringLiteral(" / ") +
                             QString::number(count) + more);
        m_pageLabel->setAccessibleName(
            QStringLiteral("Page ") + QString::number(page) + QStringLiteral(" of ") +
            QString::number(count) + (in.pageCountFinal ? QString() : QStringLiteral(" or more")));
        m_previousPage->setOnPressed(page > 1 ? in.previousPage : std::function<void()>());
        // On the last known page the button stays enabled while the count is not final, as more
        // pages may follow. Page 10 of a final 10 disables it.
        m_nextPage->setOnPressed(!in.pageCountFinal || page < count ? in.nextPage
                                                                    : std::function<void()>());
    }

    const bool zoom = in.supportsZoom;
    m_zoomOut->setVisible(zoom);
    m_zoomLevel->setVisible(zoom);
    m_zoomIn->setVisible(zoom);
    m_fitWidth->setVisible(zoom && wide && in.supportsFitWidth);
    m_fitPage->setVisible(zoom && wide && in.supportsFitPage);
    m_zoomSeparator->setVisible(zoom && wide);
    // The slack of 0.01 treats a zoom that is almost at its limit as having reached it: with a
    // minimum of 0.5, a zoom of 0.505 already disables the button.
    m_zoomOut->setOnPressed(in.zoom > in.minZoom + 0.01 ? in.zoomOut : std::function<void()>());
    m_zoomIn->setOnPressed(in.zoom < in.maxZoom - 0.01 ? in.zoomIn : std::function<void()>());
    m_fitWidth->setOnPressed(in.fitWidth);
    m_fitPage->setOnPressed(in.fitPage);
    m_zoomLevel->setText(viewerZoomLabel(in.zoom));
    rebuildZoomMenu();

    const bool paper = in.paperMode.has_value();
    m_paper->setVisible(paper);
    m_paperSeparator->setVisible(paper && wide);
    if (paper) {
        // The icon shows the current mode, while the tooltip names the one a press switches to.
        const bool dark = *in.paperMode == PaperMode::dark;
        m_paper->setTooltipText(dark ? QStringLiteral("Switch to paper")
                                     : QStringLiteral("Switch to dark"));
        m_paper->setIconName(dark ? QStringLiteral("dark_mode") : QStringLiteral("light_mode"));
        m_paper->setSelected(dark);
        m_paper->setOnPressed(in.togglePaperMode);
    }

    placeExtras();
    m_extrasSeparator->setVisible(!in.extras.isEmpty() && wide);

    m_find->setVisible(in.findSupported);
    m_find->setOnPressed(in.openFind);
    m_open->setVisible(wide);
    m_save->setVisible(wide);
    m_share->setVisible(wide);
    m_open->setOnPressed(in.openInDefaultApp);
    m_save->setOnPressed(in.save);
    m_share->setOnPressed(in.share);
    m_forward->setVisible(wide && in.forward);
    m_forward->setTooltipText(in.forwarding ? kViewerForwardingLabel : kViewerForwardLabel);
    // While a forward is running the action is empty, which disables the button and keeps a second
    // one from being started here.
    m_forward->setOnPressed(in.forwarding ? std::function<void()>() : in.forward);
    m_more->setVisible(m_compact);
    rebuildMoreMenu();
    m_close->setOnPressed(in.close);
}

namespace {

// Later, as the menu's own action may be what led to this rebuild.
void clearViewerMenuLater(QMenu *menu)
{
    // actions() returns a list of its own, so removing entries inside the loop does not upset it.
    // Each entry leaves the menu at once, before the new ones are added; only its deletion waits
    // for the event loop.
    for (QAction *action : menu->actions()) {
        menu->removeAction(action);
        action->deleteLater();
    }
}

} // namespace

void ViewerToolbar::rebuildZoomMenu()
{
    clearViewerMenuLater(m_zoomMenu);
    for (double preset : viewerZoomPresets(m_inputs.minZoom, m_inputs.maxZoom)) {
        QAction *action = m_zoomMenu->addAction(viewerZoomLabel(preset));
        connect(action, &QAction::triggered, this, [this, preset] {
            // Looked up when the entry is triggered, so it uses the current inputs, and copied
            // because zooming may replace m_inputs during the call.
            if (const std::function<void(double)> zoomTo = m_inputs.zoomTo)
                zoomTo(preset);
        });
    }
}

void ViewerToolbar::rebuildMoreMenu()
{
    clearViewerMenuLater(m_moreMenu);
    // The menu is left empty in wide layout, where its button is hidden.
    if (!m_compact)
        return;
    const ViewerToolbarInputs &in = m_inputs;
    const auto add = [this](const QString &text, const std::function<void()> &action) {
        QAction *item = m_moreMenu->addAction(text);
        item->setEnabled(static_cast<bool>(action));
        // Each entry holds its own copy of the action, which therefore outlasts a change of
        // m_inputs that it causes itself.
        connect(item, &QAction::triggered, this, [action] { runViewerAction(action); });
    };
    if (in.hasSiblings) {
        add(QStringLiteral("Previous file"), in.previousFile);
        add(QStringLiteral("Next file"), in.nextFile);
        m_moreMenu->addSeparator();
    }
    if (in.supportsZoom && in.supportsFitWidth)
        add(QStringLiteral("Fit width"), in.fitWidth);
    if (in.supportsZoom && in.supportsFitPage)
        add(QStringLiteral("Fit page"), in.fitPage);
    add(QStringLiteral("Open in default app"), in.openInDefaultApp);
    add(QStringLiteral("Save"), in.save);
    add(QStringLiteral("Share"), in.share);
    // Without a forward function there is no entry at all; during a forward the entry stays,
    // disabled and under its other label.
    if (in.forward)
        add(in.forwarding ? kViewerForwardingLabel : kViewerForwardLabel,
            in.forwarding ? std::function<void()>() : in.forward);
}

void ViewerToolbar::placeExtras()
{
    // Compared as QPointers, so an extra destroyed since the last call has turned null, no longer
    // matches, and leads to a new placement.
    QList<QPointer<QWidget>> wanted;
    for (QWidget *extra : m_inputs.extras)
        wanted.append(extra);
    if (wanted == m_placedExtras)
        return;
    // Extras no longer wanted are taken out and hidden but not deleted.
    for (const QPointer<QWidget> &old : m_placedExtras)
        if (old && !m_inputs.extras.contains(old.data())) {
            m_extrasRow->removeWidget(old);
            old->hide();
        }
    // Adding a widget that is already in the row moves it to the end, so the loop also settles the
    // order: going from A, B to B, C hides A, moves B and appends C.
    for (QWidget *extra : m_inputs.extras) {
        m_extrasRow->addWidget(extra);
        extra->show();
    }
    m_placedExtras = wanted;
}

} // namespace orvo
