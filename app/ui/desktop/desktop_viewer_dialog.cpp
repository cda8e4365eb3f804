/*
 * Shows a bot's live desktop in a dialog and passes keyboard and pointer input on to it. The
 * dialog owns a DesktopViewerDialogState; DesktopScreenView reports input to it, and its changed
 * signal makes rebuild copy the new state into widgets that build created once. Leaving is a
 * request: the close routes start closeAndPop, and the dialog ends when the state answers with
 * popRequested. showLiveDesktop gathers the connection and view builders from desktopScreenStack
 * and awaits showDesktopViewer, which finishes once the dialog has closed.
 */
#include "ui/desktop/desktop_viewer_dialog.h"

#include "core/event_loop_turn.h"
#include "ui/chat/details/teaching_review_dialog.h"
#include "ui/design/controls.h"
#include "ui/design/desktop_palette.h"
#include "ui/design/icons.h"
#include "ui/design/motion_settings.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/desktop/desktop_viewer_toolbar.h"
#include "ui/desktop/screen_diagnostics_overlay.h"
#include "ui/floating_chat/floating_chat_box.h"
#include "ui/home/home_tasks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

constexpr int kMaxWidth = 1320;
constexpr int kMaxHeight = 900;
constexpr int kInset = 24;
constexpr int kOverlayMargin = 10;
constexpr int kPillFadeMillis = 160;
constexpr int kIconSize = 18;
constexpr int kMessageWidth = 380;
// About a frame after the dialog first shows.
constexpr int kFloatingChatDelayMillis = 16;

QColor colourOf(design::DesktopRole role)
{
    return design::color(role);
}

QPixmap glyph(const QString &name, design::DesktopRole role, int size = kIconSize)
{
    return design::icon(name, colourOf(role), size).pixmap(size, size);
}

// The dialog is rebuilt at each change of the session's state, many times while it connects and
// at each step of control. A style sheet, picture or icon set again as it was restyles its widget
// or asks the whole dialog to lay itself out anew, a turn of several milliseconds each time, so
// what a rebuild sets is set only when it differs.
void setStyleSheetIfChanged(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// Whether `widget` shows another glyph than `name` in `colour` at `size`; notes this one if so.
bool glyphChanged(QWidget *widget, const QString &name, const QColor &colour, int size)
{
    // The glyph on show is remembered as a string in a dynamic property of the widget, for example
    // "pan_tool #ffffffff 18". The colour is written with its alpha, so two colours that differ in
    // opacity alone count as different.
    static const char *const key = "orvoGlyph";
    const QString shown = name + QLatin1Char(' ') + colour.name(QColor::HexArgb) +
                          QLatin1Char(' ') + QString::number(size);
    // A widget without the property reads as an empty string, which never equals a built key, so
    // its first glyph is set.
    if (widget->property(key).toString() == shown)
        return false;
    // The note is made before the caller sets the picture, so a caller that gets true must set it.
    // A picture set by another way leaves the note out of date.
    widget->setProperty(key, shown);
    return true;
}

void setGlyph(QLabel *label, const QString &name, const QColor &colour, int size = kIconSize)
{
    if (glyphChanged(label, name, colour, size))
        label->setPixmap(design::icon(name, colour, size).pixmap(size, size));
}

void setGlyph(QLabel *label, const QString &name, design::DesktopRole role, int size = kIconSize)
{
    setGlyph(label, name, colourOf(role), size);
}

// For pictures that stay as they are after build. It leaves no note for glyphChanged, so a later
// setGlyph on such a label would draw it once more.
QLabel *iconLabel(const QString &name, design::DesktopRole role, QWidget *parent,
                  int size = kIconSize)
{
    auto *label = new QLabel(parent);
    label->setPixmap(glyph(name, role, size));
    label->setFixedSize(size, size);
    return label;
}

// Bare declarations without a selector apply to the widget and also to its descendants.
QString colouredText(design::DesktopRole role)
{
    return QStringLiteral("color: %1;").arg(design::cssColor(colourOf(role)));
}

// QLabel derives from QFrame, so the first rule would also draw the badge's border around the
// labels inside it. The second rule weighs the same and comes later, and so takes that border away
// again.
QString badgeStyle(design::DesktopRole border)
{
    return QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: 12px; }"
                          "QLabel { border: none; background: transparent; }")
        .arg(design::cssColor(colourOf(design::DesktopRole::pillFill)),
             design::cssColor(colourOf(border)));
}

// isVisibleTo asks for the widget's own shown flag, leaving aside whether the dialog is on screen.
// With isVisible, everything would read as hidden before the dialog first shows, a request to hide
// would be skipped, and the widget would then appear together with the dialog.
void setShownIfChanged(QWidget *widget, bool shown)
{
    if (widget->isVisibleTo(widget->parentWidget()) != shown)
        widget->setVisible(shown);
}

// An offered control: shown, labelled, enabled and named as the Parts ask.
void setButton(QAbstractButton *button, const QString &label, bool enabled)
{
    // "&" is a mnemonic marker in a button's text; the labels show it as written.
    const QString shown = QString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Compared in its escaped form, since text() returns the string as it was set. "Save & stop"
    // is stored as "Save && stop".
    if (button->text() != shown)
        button->setText(shown);
    // An accessible name has no mnemonic marker, so it takes the label without the doubled
    // ampersand.
    button->setAccessibleName(label);
    button->setEnabled(enabled);
}

// The review over the desktop dialog.
QCoro::Task<std::optional<TeachingSkill>> reviewOver(QPointer<QWidget> parent,
                                                     TeachingReviewInputs inputs)
{
    auto showing = showTeachingReview(parent, std::move(inputs));
    co_return co_await showing;
}

} // namespace

// Matches the floatingChat builder that showLiveDesktop hands to the dialog, which calls it from
// installFloatingChat with its screen area as the surface. The returned box is a child of that
// surface.
QWidget *floatingChatOverDesktop(std::shared_ptr<FloatingChatBinding> binding,
                                 std::function<void()> returnFocus, QWidget *surface)
{
    FloatingChatBoxInputs inputs;
    inputs.binding = std::move(binding);
    inputs.surface = FloatingChatSurface::computer;
    inputs.contextRef = ChatContextRef::computer();
    inputs.onReturnFocus = std::move(returnFocus);
    auto *box = new FloatingChatBox(std::move(inputs), surface);
    box->setObjectName(QStringLiteral("desktop-viewer-floating-chat"));
    return box;
}

// ---- Screen view ----

DesktopScreenView::DesktopScreenView(DesktopViewerDialogState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("desktop-viewer-screen"));
    // Without tracking, Qt reports moves only while a button is held, and the remote pointer could
    // not follow a plain hover.
    setMouseTracking(true);
    // The view takes no focus until rebuildScreen allows it through setFocusable.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

// Changing the policy does not take away focus that the view already has, so it is cleared
// explicitly. That raises focusOutEvent, which tells the state.
void DesktopScreenView::setFocusable(bool focusable)
{
    setFocusPolicy(focusable ? Qt::StrongFocus : Qt::NoFocus);
    if (!focusable && hasFocus())
        clearFocus();
}

bool DesktopScreenView::event(QEvent *event)
{
    // While in control every key, Tab and Escape included, is the remote computer's: neither
    // focus moves nor the dialog's shortcuts may take it first.
    if (event->type() == QEvent::ShortcutOverride && m_state.canCaptureInput()) {
        // An accepted ShortcutOverride makes Qt deliver the key as an ordinary KeyPress to this
        // view instead of matching it against shortcuts.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto *press = static_cast<QKeyEvent *>(event);
        // QWidget::event tries Tab and Backtab as focus moves before it calls keyPressEvent, so
        // they are offered to the desktop first. If key does not handle one, it falls through and
        // moves the focus as usual.
        if ((press->key() == Qt::Key_Tab || press->key() == Qt::Key_Backtab) && key(press))
            return true;
    }
    return QWidget::event(event);
}

// Sends one key event to the state and marks the Qt event to match the outcome. An event that
// yields no desktop key counts as handled while input is captured, so that it does not leak to the
// dialog.
bool DesktopScreenView::key(QKeyEvent *event)
{
    const std::optional<DesktopKey> desktopKey =
        desktopKeyFrom(*event, QGuiApplication::queryKeyboardModifiers());
    // The release half of an auto-repeat belongs to a key already handled.
    const bool handled = desktopKey ? m_state.handleKey(*desktopKey) : m_state.canCaptureInput();
    // An ignored key event travels on to the parent widgets. That is how Escape reaches the dialog
    // when the state does not take it.
    if (handled)
        event->accept();
    else
        event->ignore();
    return handled;
}

void DesktopScreenView::keyPressEvent(QKeyEvent *event)
{
    // The result can be dropped here because key has already accepted or ignored the event.
    key(event);
}

void DesktopScreenView::keyReleaseEvent(QKeyEvent *event)
{
    key(event);
}

void DesktopScreenView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A press that takes over control is swallowed and not sent as a click. For other presses,
    // buttons() already includes the button just pressed, and the view's size goes along with the
    // position so that it can be related to the picture. The mouse is pointer 0 throughout.
    if (!m_state.takeOverPointerDown(0, event->buttons()))
        m_state.pointerButton(event->position(), event->buttons(), QSizeF(size()), true);
}

void DesktopScreenView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // The release that belongs to a swallowed press is swallowed too. Otherwise the desktop would
    // get a release for a press it was never sent.
    if (!m_state.endSwallowedPointer(0))
        m_state.pointerButton(event->position(), event->buttons(), QSizeF(size()), false);
}

void DesktopScreenView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    // Moves between a swallowed press and its release are held back as well, so a take-over click
    // does not turn into a drag.
    if (!m_state.isSwallowedPointer(0))
        m_state.pointerMove(event->position(), QSizeF(size()));
}

void DesktopScreenView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    m_state.pointerScroll(event->position(), QSizeF(size()), desktopWheelDelta(*event));
}

void DesktopScreenView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_state.screenHoverChanged(true);
}

void DesktopScreenView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_state.screenHoverChanged(false);
}

void DesktopScreenView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    m_state.onFocusChanged(true);
}

void DesktopScreenView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_state.onFocusChanged(false);
}

// QWidget calls this to move focus on Tab. Returning false says that no move took place, which
// keeps the focus on the screen while input is captured.
bool DesktopScreenView::focusNextPrevChild(bool next)
{
    if (m_state.canCaptureInput())
        return false;
    return QWidget::focusNextPrevChild(next);
}

void DesktopScreenView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The dialog answers with placeOverlays, which sets this view's geometry again. The second
    // call finds the same geometry, and Qt sends no resize for that, so the cycle ends there.
    emit resized();
}

// ---- Pill ----

ScreenPill::ScreenPill(const QString &key, QWidget *parent) : QFrame(parent)
{
    setObjectName(key);
    // Clicks pass through the pill to the screen beneath, which matters most for the pill that
    // invites a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: "
                                 "16px; } QLabel { border: none; background: transparent; }")
                      .arg(design::cssColor(colourOf(design::DesktopRole::pillFill)),
                           design::cssColor(colourOf(design::DesktopRole::pillBorder))));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(m_icon);
    row->addWidget(m_label);
    // The widget owns the effect. show animates its opacity and relies on it being a
    // QGraphicsOpacityEffect.
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    // A child that is not hidden explicitly would appear along with its parent. The hidden flag
    // also makes the first show count as an appearance.
    QFrame::hide();
}

// Called again on rebuilds while the pill is already up. The icon, text and size are then
// refreshed, but the fade runs only when the pill goes from hidden to shown, so it does not
// flicker.
void ScreenPill::show(const QString &icon, const QString &label)
{
    const bool appearing = isHidden();
    setGlyph(m_icon, icon, QColor(Qt::white));
    m_label->setText(label);
    setAccessibleName(label);
    adjustSize();
    auto *effect = static_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (appearing) {
        QFrame::show();
        raise();
        if (design::MotionSettings::instance().reducedMotion()) {
            // The effect starts with Qt's default opacity of 0.7, so full opacity has to be set
            // even when nothing is animated.
            effect->setOpacity(1);
        } else {
            auto *fade = new QPropertyAnimation(effect, "opacity", this);
            fade->setDuration(kPillFadeMillis);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            // The animation deletes itself when it ends, so no pointer to it is kept. The pill is
            // its parent and removes it if the pill goes first.
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
}

void ScreenPill::hide()
{
    QFrame::hide();
}

QString ScreenPill::label() const
{
    return m_label->text();
}

// ---- Toolbar ----

TeachingToolbar::TeachingToolbar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("teaching-toolbar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("teaching-status-icon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("teaching-status"));
    m_status->setTextFormat(Qt::PlainText);
    row->addWidget(m_icon);
    // The status takes the spare width, which pushes the buttons to the right edge.
    row->addWidget(m_status, 1);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    row->addLayout(m_buttons);
}

// Brings the row in line with the model computed from the state. It first collects the widgets the
// model asks for, reusing those that exist, and touches the layout only when that list differs
// from what is already placed.
void TeachingToolbar::update(DesktopViewerDialogState &state)
{
    const TeachingToolbarModel model = teachingToolbarModel(state);
    setShownIfChanged(this, model.shown);
    // While the toolbar is hidden its old buttons stay as they are. The next shown model brings
    // them up to date.
    if (!model.shown)
        return;
    m_status->setText(model.status);
    m_status->setAccessibleName(model.status);
    // An icon word other than "help" or "recording" falls back to the school glyph.
    const QString iconName = model.icon == QLatin1String("help")        ? QStringLiteral("help")
                             : model.icon == QLatin1String("recording") ? QStringLiteral(
                                                                              "fiber_manual_record")
                                                                        : QStringLiteral("school");
    const design::DesktopRole iconRole = model.icon == QLatin1String("recording")
                                      ? design::DesktopRole::recording
                                      : design::DesktopRole::accent;
    setGlyph(m_icon, iconName, iconRole);
    m_icon->setAccessibleName(model.icon);
    // Buttons are kept by key so that focus survives a rebuild.
    QList<QWidget *> wanted;
    // Runs one step past the last button so that the note can also stand at the end. With two
    // buttons and noteBefore at 2, the third pass adds the note and then leaves the loop.
    for (int i = 0; i <= model.buttons.size(); ++i) {
        if (!model.note.isEmpty() && i == model.noteBefore) {
            auto *note = findChild<QLabel *>(QStringLiteral("teaching-overflow-note"));
            if (!note) {
                note = new QLabel(this);
                note->setObjectName(QStringLiteral("teaching-overflow-note"));
                note->setWordWrap(true);
                note->setMaximumWidth(360);
                note->setStyleSheet(colouredText(design::DesktopRole::message));
            }
            note->setText(model.note);
            note->setAccessibleName(model.note);
            wanted.push_back(note);
        }
        if (i == model.buttons.size())
            break;
        const TeachingToolbarButton &entry = model.buttons[i];
        auto *button = findChild<QPushButton *>(entry.key);
        if (!button) {
            button = new QPushButton(this);
            button->setObjectName(entry.key);
            design::setVariant(button, entry.key == QLatin1String("teaching-start")
                                           ? design::Variant::filledButton
                                           : design::Variant::outlinedButton);
        }
        // The button may be left from an earlier update. Without this, each update would add one
        // more handler, and a single click would run old actions as well as the current one.
        button->disconnect(this);
        // The action is copied into the handler because the model is a local that ends with this
        // call.
        QObject::connect(button, &QPushButton::clicked, this, [action = entry.action] {
            if (action)
                action();
        });
        setButton(button, entry.label, entry.enabled);
        button->setProperty("busy", entry.spinner);
        wanted.push_back(button);
    }
    // The same controls in the same order stay as they are laid out.
    QList<QWidget *> placed;
    for (int i = 0; i < m_buttons->count(); ++i)
        placed.push_back(m_buttons->itemAt(i)->widget());
    // Leaving an unchanged row alone spares a new layout pass and keeps the focus where it is.
    if (placed == wanted)
        return;
    while (QLayoutItem *item = m_buttons->takeAt(0)) {
        // Deletion is deferred because this update can run inside the clicked handler of the very
        // button being removed, when its action changes the state. Deleting it at once would pull
        // the object from under its own signal.
        if (QWidget *widget = item->widget(); widget && !wanted.contains(widget))
            widget->deleteLater();
        // takeAt hands the layout item over to the caller. Deleting the item does not delete the
        // widget in it, so a reused button survives.
        delete item;
    }
    for (QWidget *widget : wanted) {
        m_buttons->addWidget(widget);
        // A child created after its parent has been shown stays hidden until it is shown itself.
        widget->show();
    }
}

// ---- Dialog ----

DesktopViewerDialog::DesktopViewerDialog(DesktopViewerInputs inputs,
                                         DesktopViewerDialogState::Seams seams,
                                         DesktopViewerViews views, QWidget *parent)
    : QDialog(parent), m_views(std::move(views)), m_floatingChatBinding(inputs.floatingChat)
{
    setObjectName(QStringLiteral("desktop-viewer"));
    setWindowTitle(QStringLiteral("Live desktop"));
    setAccessibleName(QStringLiteral("Live desktop"));
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    // A presenter given by the caller is kept. The default one opens the review over this dialog
    // and holds it by QPointer, since the state may keep the function longer than a plain pointer
    // would stay valid.
    if (!seams.presentReview) {
        QPointer<QWidget> self(this);
        seams.presentReview = [self](TeachingReviewInputs review) {
            return reviewOver(self, std::move(review));
        };
    }
    // The state has to exist before build, which gives the screen view a reference to it. The
    // floating chat binding was copied in the initializer list, before the inputs are moved away
    // here.
    m_state = std::make_unique<DesktopViewerDialogState>(std::move(inputs), std::move(seams));
    build();
    // Connected after build because rebuild uses the widgets that build creates.
    connect(m_state.get(), &DesktopViewerDialogState::changed, this,
            &DesktopViewerDialog::rebuild);
    connect(m_state.get(), &DesktopViewerDialogState::popRequested, this, [this] {
        // Set before done is called. Otherwise done would take this for a new wish to close and
        // start closeAndPop again without closing.
        m_leaving = true;
        done(QDialog::Accepted);
    });
    fitToWindow();
    rebuild();
    // Started last, so that changes the state reports while connecting find the widgets and
    // connections in place.
    m_state->start();
}

DesktopViewerDialog::~DesktopViewerDialog()
{
    // Cut off before dispose, so that a signal sent while the state shuts down cannot run rebuild
    // on a dialog that is being destroyed.
    m_state->disconnect(this);
    m_state->dispose();
    // The views that call into the state go before it does.
    delete m_screen;
    // Left to QWidget's destructor, these children would be deleted after the members, m_state
    // among them, and the screen view would hold a reference to a state already gone. The picture
    // and overlays inside the screen go with it.
    delete m_toolbar;
    // A dialog can be deleted without passing through done. Whoever awaits closed() has to be
    // woken in that case too.
    m_closed.complete(true);
}

// Takes the room from the parent's top-level window, or else from the primary screen. With
// neither, the starting value yields exactly the maximum size once the insets are taken off.
void DesktopViewerDialog::fitToWindow()
{
    QSize room(kMaxWidth + 2 * kInset, kMaxHeight + 2 * kInset);
    if (const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr)
        room = window->size();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        room = screen->availableSize();
    // A window of 1000 by 700 gives a dialog of 952 by 652, and one 3000 wide is held at 1320. The
    // lower bounds win over the room: in a window 400 wide the dialog is still 480 wide.
    resize(std::clamp(room.width() - 2 * kInset, 480, kMaxWidth),
           std::clamp(room.height() - 2 * kInset, 360, kMaxHeight));
    setMaximumSize(kMaxWidth, kMaxHeight);
}

// Creates the lasting widgets once; the rebuild functions then change their text, visibility and
// colours. The picture is added by syncPicture and the chat by installFloatingChat. Header,
// toolbar, screen area and footer sit in a layout, while everything inside the screen area is
// positioned by placeOverlays.
void DesktopViewerDialog::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("desktop-viewer-header"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 14, 14, 14);
    headerRow->setSpacing(12);
    auto *tile = iconLabel(QStringLiteral("desktop_windows"), design::DesktopRole::accent, header,
                           24);
    tile->setObjectName(QStringLiteral("desktop-viewer-icon"));
    headerRow->addWidget(tile);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Live desktop"), header);
    title->setObjectName(QStringLiteral("desktop-viewer-title"));
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    m_subtitle = new QLabel(header);
    m_subtitle->setObjectName(QStringLiteral("desktop-viewer-subtitle"));
    m_subtitle->setStyleSheet(colouredText(design::DesktopRole::offline));
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    m_status = new QLabel(header);
    m_status->setObjectName(QStringLiteral("desktop-viewer-status"));
    headerRow->addWidget(m_status);
    m_control = new QPushButton(header);
    m_control->setObjectName(QStringLiteral("desktop-viewer-control"));
    design::setVariant(m_control, design::Variant::filledButton);
    // One button serves both directions, so the handler asks the state at the moment of the click.
    // Giving back is a task that runs on by itself, and the header changes when the state reports
    // it.
    connect(m_control, &QPushButton::clicked, this, [this] {
        if (m_state->controlIsActive())
            home_tasks::detach(m_state->giveBackControl(), "giving back control from the header");
        else
            m_state->takeControl();
    });
    headerRow->addWidget(m_control);
    m_diagnosticsToggle = new QToolButton(header);
    m_diagnosticsToggle->setObjectName(QStringLiteral("screen-diagnostics-toggle"));
    m_diagnosticsToggle->setCheckable(true);
    m_diagnosticsToggle->setIcon(design::icon(QStringLiteral("info"),
                                              design::color(design::Role::muted), kIconSize));
    design::setVariant(m_diagnosticsToggle, design::Variant::iconButton);
    // Whether details are shown is kept in this button and not in the state, so no changed signal
    // follows a toggle and rebuild is called directly.
    connect(m_diagnosticsToggle, &QToolButton::toggled, this, [this] { rebuild(); });
    headerRow->addWidget(m_diagnosticsToggle);
    m_close = new QToolButton(header);
    m_close->setObjectName(QStringLiteral("desktop-viewer-close"));
    m_close->setToolTip(QStringLiteral("Close desktop viewer"));
    m_close->setAccessibleName(QStringLiteral("Close desktop viewer"));
    m_close->setIcon(
        design::icon(QStringLiteral("close"), design::color(design::Role::muted), kIconSize));
    design::setVariant(m_close, design::Variant::iconButton);
    connect(m_close, &QToolButton::clicked, this,
            [this] { home_tasks::detach(m_state->closeAndPop(), "closing the live desktop"); });
    headerRow->addWidget(m_close);
    outer->addWidget(header);

    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("desktop-viewer-divider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(design::cssColor(design::Role::outline)));
    outer->addWidget(divider);

    m_toolbar = new TeachingToolbar(this);
    outer->addWidget(m_toolbar);

    // Screen area.
    m_screenArea = new QWidget(this);
    m_screenArea->setObjectName(QStringLiteral("desktop-viewer-screen-area"));
    m_screenArea->setAttribute(Qt::WA_StyledBackground);
    // The id selector confines the background to this widget. Bare declarations would colour the
    // message and the screen inside it as well.
    m_screenArea->setStyleSheet(
        QStringLiteral("#desktop-viewer-screen-area { background: %1; }")
            .arg(design::cssColor(colourOf(design::DesktopRole::backdrop))));
    // The area has no layout for its children, so the dialog watches its resize events and places
    // them itself.
    m_screenArea->installEventFilter(this);
    outer->addWidget(m_screenArea, 1);

    // The message and the screen cover the same area. rebuildScreen shows one of them and hides
    // the other.
    m_message = new QWidget(m_screenArea);
    m_message->setObjectName(QStringLiteral("desktop-viewer-message"));
    auto *messageColumn = new QVBoxLayout(m_message);
    messageColumn->setAlignment(Qt::AlignCenter);
    messageColumn->setSpacing(12);
    m_messageIcon = new QLabel(m_message);
    m_messageIcon->setAlignment(Qt::AlignCenter);
    m_messageText = new QLabel(m_message);
    m_messageText->setObjectName(QStringLiteral("desktop-viewer-message-text"));
    m_messageText->setWordWrap(true);
    m_messageText->setAlignment(Qt::AlignCenter);
    m_messageText->setMaximumWidth(kMessageWidth);
    // The text may be a connection error, and as plain text any markup in it appears as written.
    m_messageText->setTextFormat(Qt::PlainText);
    m_retry = new QPushButton(QStringLiteral("Try again"), m_message);
    m_retry->setObjectName(QStringLiteral("desktop-viewer-retry"));
    m_retry->setAccessibleName(QStringLiteral("Try again"));
    m_retry->setIcon(design::icon(QStringLiteral("refresh"),
                                  design::color(design::Role::text), kIconSize));
    design::setVariant(m_retry, design::Variant::outlinedButton);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        home_tasks::detach(m_state->retryConnection(), "retrying the live desktop");
    });
    messageColumn->addWidget(m_messageIcon, 0, Qt::AlignHCenter);
    messageColumn->addWidget(m_messageText, 0, Qt::AlignHCenter);
    messageColumn->addWidget(m_retry, 0, Qt::AlignHCenter);

    m_screen = new DesktopScreenView(*m_state, m_screenArea);
    connect(m_screen, &DesktopScreenView::resized, this, &DesktopViewerDialog::placeOverlays);
    // Created without a source. rebuildScreen supplies the current session's diagnostics before it
    // shows the overlay.
    m_diagnostics = new ScreenDiagnosticsOverlay(nullptr, m_screen);
    m_diagnostics->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_diagnostics->hide();
    // A child of the screen, so it disappears with the screen when the message is shown, and its
    // animation stops when it is hidden.
    m_spinner = new design::ProgressIndicator(36, m_screen);
    m_spinner->setObjectName(QStringLiteral("desktop-viewer-spinner"));
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_controlIndicator = new QFrame(m_screen);
    m_controlIndicator->setObjectName(QStringLiteral("desktop-viewer-control-indicator"));
    m_controlIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_controlIndicator->setStyleSheet(badgeStyle(design::DesktopRole::live));
    m_controlIndicator->setAccessibleName(QStringLiteral("Control active"));
    {
        auto *row = new QHBoxLayout(m_controlIndicator);
        row->setContentsMargins(10, 5, 12, 5);
        row->setSpacing(6);
        row->addWidget(iconLabel(QStringLiteral("pan_tool"), design::DesktopRole::live,
                                 m_controlIndicator, 16));
        auto *label = new QLabel(QStringLiteral("Control active"), m_controlIndicator);
        label->setStyleSheet(colouredText(design::DesktopRole::live));
        row->addWidget(label);
    }
    m_controlIndicator->hide();
    m_takeOverPill = new ScreenPill(QStringLiteral("desktop-viewer-take-over-pill"), m_screen);
    m_statusPill = new ScreenPill(QStringLiteral("desktop-viewer-status-pill"), m_screen);
    m_teachingIndicator = new QFrame(m_screen);
    m_teachingIndicator->setObjectName(QStringLiteral("desktop-viewer-teaching-indicator"));
    m_teachingIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    {
        auto *row = new QHBoxLayout(m_teachingIndicator);
        row->setContentsMargins(10, 5, 12, 5);
        row->setSpacing(6);
        m_teachingIndicatorIcon = new QLabel(m_teachingIndicator);
        m_teachingIndicatorIcon->setFixedSize(16, 16);
        m_teachingIndicatorText = new QLabel(m_teachingIndicator);
        row->addWidget(m_teachingIndicatorIcon);
        row->addWidget(m_teachingIndicatorText);
    }
    m_teachingIndicator->hide();

    // The chat box over the screen comes a little after the dialog first shows (showEvent), so
    // that neither holds the window for the two together.
    if (m_floatingChatBinding && m_views.floatingChat) {
        // The timer exists only when there is both a binding and a builder, so a null timer tells
        // showEvent that no chat is to come.
        m_floatingChatLater = new QTimer(this);
        m_floatingChatLater->setSingleShot(true);
        m_floatingChatLater->setInterval(kFloatingChatDelayMillis);
        connect(m_floatingChatLater, &QTimer::timeout, this,
                &DesktopViewerDialog::installFloatingChat);
    }

    // Footer.
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("desktop-viewer-footer"));
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 12, 20, 14);
    footerRow->setSpacing(12);
    m_footerIcon = new QLabel(footer);
    m_footerIcon->setObjectName(QStringLiteral("desktop-viewer-footer-icon"));
    m_footerIcon->setFixedSize(kIconSize, kIconSize);
    footerRow->addWidget(m_footerIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_footerText = new QLabel(footer);
    m_footerText->setObjectName(QStringLiteral("desktop-viewer-footer-text"));
    m_footerText->setWordWrap(true);
    m_footerText->setStyleSheet(colouredText(design::DesktopRole::offline));
    m_controlMessage = new QLabel(footer);
    m_controlMessage->setObjectName(QStringLiteral("desktop-viewer-control-message"));
    m_controlMessage->setWordWrap(true);
    m_controlMessage->setTextFormat(Qt::PlainText);
    m_controlMessage->setStyleSheet(colouredText(design::DesktopRole::message));
    m_teachingMessage = new QLabel(footer);
    m_teachingMessage->setObjectName(QStringLiteral("desktop-viewer-teaching-message"));
    m_teachingMessage->setWordWrap(true);
    m_teachingMessage->setTextFormat(Qt::PlainText);
    m_teachingMessage->setStyleSheet(colouredText(design::DesktopRole::message));
    texts->addWidget(m_footerText);
    texts->addWidget(m_controlMessage);
    texts->addWidget(m_teachingMessage);
    footerRow->addLayout(texts, 1);
    m_done = new QPushButton(QStringLiteral("Done"), footer);
    m_done->setObjectName(QStringLiteral("desktop-viewer-done"));
    m_done->setAccessibleName(QStringLiteral("Done"));
    design::setVariant(m_done, design::Variant::outlinedButton);
    connect(m_done, &QPushButton::clicked, this,
            [this] { home_tasks::detach(m_state->closeAndPop(), "closing the live desktop"); });
    footerRow->addWidget(m_done, 0, Qt::AlignBottom);
    outer->addWidget(footer);

    // The keyboard path: header, toolbar, screen, footer.
    setTabOrder(m_control, m_diagnosticsToggle);
    // Each call places its second widget directly after its first, so the chain has to be set from
    // front to back.
    setTabOrder(m_diagnosticsToggle, m_close);
    setTabOrder(m_close, m_toolbar);
    setTabOrder(m_toolbar, m_screen);
    setTabOrder(m_screen, m_done);
}

void DesktopViewerDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog may be shown more than once. The delay starts again only as long as no chat has
    // been installed.
    if (m_floatingChatLater && !m_floatingChat)
        m_floatingChatLater->start();
}

void DesktopViewerDialog::installFloatingChat()
{
    if (m_floatingChat || !m_floatingChatBinding || !m_views.floatingChat)
        return;
    // The chat keeps the callback below, so it goes through a QPointer and does nothing once the
    // dialog is gone.
    QPointer<DesktopViewerDialog> self(this);
    m_floatingChat = m_views.floatingChat(
        m_floatingChatBinding,
        [self] {
            if (self)
                self->returnFocusFromFloatingChat();
        },
        m_screenArea);
    // The builder may return no widget. The dialog then goes on without a chat, and the other
    // functions check for that.
    if (!m_floatingChat)
        return;
    // The screen area is usually visible by now, so the new child has to be shown explicitly.
    // placeOverlays then gives it its size and puts it on top.
    m_floatingChat->show();
    placeOverlays();
}

// Runs on each changed signal and on the diagnostics toggle, so each step must be cheap and
// harmless to repeat. The focus is settled after rebuildScreen, which shows the screen and sets
// its focus policy.
void DesktopViewerDialog::rebuild()
{
    rebuildHeader();
    m_toolbar->update(*m_state);
    rebuildScreen();
    rebuildFooter();
    // A grant or optimistic control asks once for the keyboard, unless the floating chat has it.
    const bool wants = m_state->wantsKeyboardFocus();
    // Acts only when the wish goes from false to true. Acting whenever it is true would pull the
    // focus back to the screen on each rebuild, even after the user had moved it elsewhere.
    if (wants && !m_wantedFocus && m_state->canCaptureInput() && !floatingChatHasFocus())
        m_screen->setFocus(Qt::OtherFocusReason);
    // Stored even when the focus was withheld. A wish that arises while the chat has the focus is
    // therefore not acted on later, until it has been dropped and raised again.
    m_wantedFocus = wants;
}

void DesktopViewerDialog::rebuildHeader()
{
    DesktopViewerDialogState &s = *m_state;
    const bool control = s.controlIsActive();
    const QString subtitle =
        control && s.framebufferIsCurrent()
            ? QStringLiteral("You have keyboard and mouse control of this bot’s live session")
        : control ? QStringLiteral("Desktop resized; input is paused until the new frame appears")
                  : QStringLiteral("Read-only view of the bot’s existing session");
    m_subtitle->setText(subtitle);

    // Live needs a session, a current frame and no error together. Failing that, a running attempt
    // reads as Connecting even when an error is present, and the rest is Offline.
    const bool live = s.session() && s.framebufferIsCurrent() && !s.connectionError();
    const bool connecting = !live && (s.connecting() || s.retrying());
    const QString status = live         ? QStringLiteral("Live")
                           : connecting ? QStringLiteral("Connecting")
                                        : QStringLiteral("Offline");
    const design::DesktopRole statusRole = live         ? design::DesktopRole::live
                                    : connecting ? design::DesktopRole::accent
                                                 : design::DesktopRole::offline;
    m_status->setText(QStringLiteral("● ") + status);
    m_status->setAccessibleName(status);
    setStyleSheetIfChanged(
        m_status,
        QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 11px; padding: "
                       "2px 10px; }")
            .arg(design::cssColor(colourOf(statusRole)),
                 design::cssColor(design::color(statusRole, 0.5))));

    // A running teaching request blocks giving control back and closing, but not taking control.
    const bool teachingRequest = s.teachingBusy();
    if (control) {
        setButton(m_control, QStringLiteral("Give back control"),
                  !s.takingControl() && !s.releasingControl() && !teachingRequest);
    } else {
        // Taking control needs a live picture and a gateway, and no change of control under way.
        // While it is being taken, the button is disabled and its label tells of the progress.
        setButton(m_control,
                  s.takingControl() ? QStringLiteral("Taking control…")
                                    : QStringLiteral("Take control"),
                  s.session() && s.framebufferIsCurrent() && !s.connectionError() &&
                      s.hasGateway() && !s.takingControl() && !s.releasingControl());
    }
    const QColor controlColour = design::color(design::Role::onAccent);
    // The glyph and colour are the same each time, so after the first rebuild this does nothing
    // unless the accent's foreground colour changes.
    if (glyphChanged(m_control, QStringLiteral("pan_tool"), controlColour, kIconSize))
        m_control->setIcon(design::icon(QStringLiteral("pan_tool"), controlColour, kIconSize));

    // Without a session there are no details to show. The button keeps its checked state while
    // hidden, so the details return with the next session that offers them.
    setShownIfChanged(m_diagnosticsToggle, bool(s.session()));
    const QString tip = m_diagnosticsToggle->isChecked() ? QStringLiteral("Hide connection details")
                                                         : QStringLiteral("Show connection details");
    m_diagnosticsToggle->setToolTip(tip);
    m_diagnosticsToggle->setAccessibleName(tip);

    const bool closable = !s.releasingControl() && !teachingRequest;
    m_close->setEnabled(closable);
    m_done->setEnabled(closable);
}

void DesktopViewerDialog::rebuildScreen()
{
    DesktopViewerDialogState &s = *m_state;
    const bool video = s.session() && s.session()->hasNativeVideo();
    // An error is checked before the video, so it covers the picture even if the session still has
    // one.
    if (s.connectionError()) {
        setGlyph(m_messageIcon, QStringLiteral("desktop_access_disabled"),
                 design::DesktopRole::offline, 40);
        m_messageText->setText(*s.connectionError());
        // The button is withheld while an attempt is already running, so that a second one is not
        // started beside it.
        setShownIfChanged(m_retry, !(s.connecting() || s.retrying()));
    } else if (!video) {
        setGlyph(m_messageIcon, QStringLiteral("hourglass_empty"), design::DesktopRole::offline,
                 40);
        m_messageText->setText(QStringLiteral("Connecting to the bot’s current screen…"));
        setShownIfChanged(m_retry, false);
    }
    m_messageText->setAccessibleName(m_messageText->text());
    const bool showScreen = !s.connectionError() && video;
    setShownIfChanged(m_message, !showScreen);
    setShownIfChanged(m_screen, showScreen);
    // Focus is allowed from the optimistic phase on, so the screen can take the keyboard before
    // control is confirmed.
    m_screen->setFocusable(s.controlIsActive() || s.optimisticControl());
    // Has to come before the accessible name below, which depends on which kind of picture is in
    // place.
    syncPicture();
    if (showScreen) {
        m_screen->setCursor(s.screenCursor());
        const QSize size = s.framebufferSize();
        // Reads, for example, "Remote desktop video 1280 by 800 pixels". The object name that
        // syncPicture gave the picture decides between video and framebuffer.
        const QString name = QStringLiteral("Remote desktop %1 %2 by %3 pixels")
                                 .arg(m_picture && m_picture->objectName() ==
                                                       QLatin1String("webrtc-video-view")
                                          ? QStringLiteral("video")
                                          : QStringLiteral("framebuffer"))
                                 .arg(size.width())
                                 .arg(size.height());
        m_screen->setAccessibleName(name);
        if (m_picture)
            m_picture->setAccessibleName(name);

        // The session can be used without a check here, because showScreen is true only when there
        // is one with video.
        const bool diagnostics = m_diagnosticsToggle->isChecked() && s.session()->diagnostics();
        if (diagnostics)
            m_diagnostics->setSource(s.session()->diagnostics());
        setShownIfChanged(m_diagnostics, diagnostics);
        setShownIfChanged(m_spinner, !s.frameReady());
        setShownIfChanged(m_controlIndicator, s.controlIsActive());
        if (s.hoveringScreen() && s.clickCanTakeOver())
            m_takeOverPill->show(QStringLiteral("touch_app"), QStringLiteral("Click to take control"));
        else
            m_takeOverPill->hide();
        // One pill serves two messages. The pending request comes first, then the confirmation for
        // as long as the state keeps it visible and control lasts, and otherwise the pill is
        // hidden.
        if (s.showTakingControlStatus())
            m_statusPill->show(QStringLiteral("hourglass_empty"), QStringLiteral("Taking control…"));
        else if (s.inControlPillVisible() && (s.controlIsActive() || s.optimisticControl()))
            m_statusPill->show(QStringLiteral("pan_tool"), QStringLiteral("You’re in control"));
        else
            m_statusPill->hide();
        const auto &teaching = s.teaching();
        const bool recording = teaching && teaching->state == QLatin1String("recording");
        const bool paused = teaching && teaching->state == QLatin1String("paused");
        if (recording || paused) {
            const design::DesktopRole role =
                paused ? design::DesktopRole::accent : design::DesktopRole::recording;
            const QString label =
                paused ? QStringLiteral("Teaching paused") : QStringLiteral("Recording");
            setGlyph(m_teachingIndicatorIcon,
                     paused ? QStringLiteral("pause") : QStringLiteral("fiber_manual_record"), role,
                     16);
            m_teachingIndicatorText->setText(label);
            setStyleSheetIfChanged(m_teachingIndicatorText, colouredText(role));
            setStyleSheetIfChanged(m_teachingIndicator, badgeStyle(role));
            m_teachingIndicator->setAccessibleName(label);
            m_teachingIndicator->setProperty("paused", paused);
        }
        setShownIfChanged(m_teachingIndicator, recording || paused);
    }
    // Comes last, because the texts and visibility set above decide the sizes and positions.
    placeOverlays();
}

// Builds the picture once for each new session and keeps it through the rebuilds that follow,
// since making it anew would interrupt what is on screen.
void DesktopViewerDialog::syncPicture()
{
    const std::shared_ptr<DesktopViewerSession> session = m_state->session();
    if (session == m_pictureSession)
        return;
    if (m_picture)
        m_picture->deleteLater();
    // Cleared at once although the old widget is deleted later, so that neither placeOverlays nor
    // rebuildScreen touches a picture on its way out.
    m_picture = nullptr;
    m_pictureSession = session;
    if (!session)
        return;
    // A view the session builds itself is preferred. The texture path is tried only when the
    // session offers no builder, and needs both a texture id and a textureView function.
    if (const auto build = session->viewBuilder()) {
        m_picture = build(m_screen);
        if (m_picture)
            m_picture->setObjectName(QStringLiteral("webrtc-video-view"));
    } else if (const auto texture = session->textureId(); texture && m_views.textureView) {
        m_picture = m_views.textureView(*texture, m_screen);
        if (m_picture)
            m_picture->setObjectName(QStringLiteral("native-framebuffer"));
    }
    if (!m_picture)
        return;
    // The picture only displays. With no mouse events and no focus of its own, input over it goes
    // to m_screen, which passes it to the state.
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_picture->setFocusPolicy(Qt::NoFocus);
    m_picture->installEventFilter(this);
    m_picture->show();
    // Overlays that already exist are its siblings, and a new child starts on top of them, so the
    // picture is moved to the bottom.
    m_picture->lower();
}

// Positions what lies in the screen area, where no layout does it. It runs on resizes, at the end
// of rebuildScreen and when the chat is installed, and it can be repeated freely.
void DesktopViewerDialog::placeOverlays()
{
    const QRect area = m_screenArea->rect();
    m_message->setGeometry(area);
    m_screen->setGeometry(area);
    if (m_floatingChat)
        m_floatingChat->setGeometry(area);
    const QSize size = m_screen->size();
    const QSize framebuffer = m_state->framebufferSize();
    if (m_picture) {
        // Until the framebuffer's size is known there is nothing to fit, so the picture takes the
        // whole screen view.
        const QRectF shown = framebuffer.isEmpty() ? QRectF(QPointF(), QSizeF(size))
                                                   : fittedPicture(QSizeF(size),
                                                                   QSizeF(framebuffer));
        m_picture->setGeometry(shown.toRect());
    }
    m_diagnostics->adjustSize();
    // Kept at the right edge: in a view 1000 wide, an overlay 200 wide starts at 790, which leaves
    // the margin of 10.
    m_diagnostics->move(size.width() - m_diagnostics->width() - kOverlayMargin, kOverlayMargin);
    m_spinner->adjustSize();
    m_spinner->move((size.width() - m_spinner->width()) / 2,
                    (size.height() - m_spinner->height()) / 2);
    m_controlIndicator->adjustSize();
    m_controlIndicator->move(kOverlayMargin, kOverlayMargin);
    m_teachingIndicator->adjustSize();
    // The teaching badge shares the right corner with the diagnostics and moves below them when
    // they are visible. With the diagnostics at 10 and 50 high, bottom() is 59 and the badge
    // starts at 69.
    const int teachingTop = m_diagnostics->isVisible()
                                ? m_diagnostics->geometry().bottom() + kOverlayMargin
                                : kOverlayMargin;
    m_teachingIndicator->move(size.width() - m_teachingIndicator->width() - kOverlayMargin,
                              teachingTop);
    m_statusPill->adjustSize();
    m_statusPill->move((size.width() - m_statusPill->width()) / 2, kOverlayMargin);
    m_takeOverPill->adjustSize();
    m_takeOverPill->move((size.width() - m_takeOverPill->width()) / 2,
                         size.height() - m_takeOverPill->height() - 2 * kOverlayMargin);
    QWidget *const overlays[] = {m_diagnostics,       m_spinner,    m_controlIndicator,
                                 m_teachingIndicator, m_statusPill, m_takeOverPill};
    // Raised in array order, so where two of them overlap, the later one is on top.
    for (QWidget *overlay : overlays)
        overlay->raise();
    // The chat is a sibling of the screen and the message, not a child of the screen, so it is
    // raised separately to lie above both.
    if (m_floatingChat)
        m_floatingChat->raise();
}

bool DesktopViewerDialog::floatingChatHasFocus() const
{
    const QWidget *focused = QApplication::focusWidget();
    // The focus usually sits in a field inside the box, so descendants count as well as the box
    // itself.
    return m_floatingChat && focused &&
           (focused == m_floatingChat || m_floatingChat->isAncestorOf(focused));
}

// The chat's callback for handing the keyboard back. Without control the screen has no use for it,
// so the focus is left alone.
void DesktopViewerDialog::returnFocusFromFloatingChat()
{
    if (m_state->controlIsActive())
        m_screen->setFocus(Qt::OtherFocusReason);
}

void DesktopViewerDialog::rebuildFooter()
{
    const bool control = m_state->controlIsActive();
    setGlyph(m_footerIcon, control ? QStringLiteral("pan_tool") : QStringLiteral("visibility"),
             control ? design::DesktopRole::live : design::DesktopRole::offline);
    m_footerText->setText(
        control ? QStringLiteral("You control this same persistent desktop. Input is sent "
                                 "through Orvo’s control lease.")
                : QStringLiteral("This is the same persistent desktop the bot uses. Take control "
                                 "to use its keyboard and mouse."));
    const auto &controlMessage = m_state->controlMessage();
    m_controlMessage->setText(controlMessage.value_or(QString()));
    m_controlMessage->setAccessibleName(m_controlMessage->text());
    // Visibility follows whether a message is present and not whether it has text, so absent
    // messages take no room in the footer.
    setShownIfChanged(m_controlMessage, bool(controlMessage));
    const auto &teachingMessage = m_state->teachingMessage();
    m_teachingMessage->setText(teachingMessage.value_or(QString()));
    m_teachingMessage->setAccessibleName(m_teachingMessage->text());
    setShownIfChanged(m_teachingMessage, bool(teachingMessage));
}

bool DesktopViewerDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event goes on to the base class, so the area handles its own resize as
    // usual.
    if (watched == m_screenArea && event->type() == QEvent::Resize)
        placeOverlays();
    return QDialog::eventFilter(watched, event);
}

void DesktopViewerDialog::reject()
{
    // Escape and the platform's back gesture: control goes back before the dialog closes.
    home_tasks::detach(m_state->closeAndPop(), "closing the live desktop");
}

// Closing the window is first turned into a request. The ignored event keeps the dialog open until
// the state asks it to leave, and from then on m_leaving lets the event through.
void DesktopViewerDialog::closeEvent(QCloseEvent *event)
{
    if (m_leaving) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    home_tasks::detach(m_state->closeAndPop(), "closing the live desktop");
}

// Catches each way of finishing a dialog that ends in done. Before the state has agreed to leave,
// the call starts closeAndPop and its result is dropped; the popRequested handler calls done again
// with its own.
void DesktopViewerDialog::done(int result)
{
    if (!m_leaving) {
        home_tasks::detach(m_state->closeAndPop(), "closing the live desktop");
        return;
    }
    QDialog::done(result);
    // Wakes showDesktopViewer after the dialog has finished. The destructor covers the paths that
    // do not come through here.
    m_closed.complete(true);
}

QCoro::Task<> showDesktopViewer(QWidget *parent, DesktopViewerInputs inputs,
                                DesktopViewerDialogState::Seams seams, DesktopViewerViews views)
{
    // Held by QPointer because the dialog may be deleted while this coroutine waits.
    QPointer<DesktopViewerDialog> dialog = new DesktopViewerDialog(
        std::move(inputs), std::move(seams), std::move(views), parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Taken before the first wait, since afterwards the dialog may no longer be there to ask.
    auto closing = dialog->closed();
    // Built (and connecting) in one turn of the event loop and shown (styled, laid out) in the
    // next, so that neither holds the window for the two together.
    co_await nextEventLoopTurn();
    // open returns at once and does not run an event loop of its own; the wait is the co_await
    // below. If the dialog went away in the meantime, its destructor has completed closing and
    // that wait ends too.
    if (dialog)
        dialog->open();
    co_await closing;
}

// One instance for the program, created on first use. showLiveDesktop reads it anew on each call,
// so a change made through this reference applies to the next dialog opened.
DesktopScreenStack &desktopScreenStack()
{
    static DesktopScreenStack stack;
    return stack;
}

QCoro::Task<> showLiveDesktop(QWidget *parent, DesktopViewerInputs inputs)
{
    const DesktopScreenStack &stack = desktopScreenStack();
    DesktopViewerDialogState::Seams seams;
    // Has to run before the inputs are moved into the call below. Without a connectFor, the
    // connect seam is left as it was constructed. The review seam is not set here, so the dialog
    // installs its own.
    if (stack.connectFor)
        seams.connect = stack.connectFor(inputs.settings, inputs.accessToken);
    DesktopViewerViews views;
    // May be empty; syncPicture checks it before it builds a texture view.
    views.textureView = stack.textureView;
    views.floatingChat = &floatingChatOverDesktop;
    auto showing = showDesktopViewer(parent, std::move(inputs), std::move(seams), std::move(views));
    co_await showing;
}

} // namespace orvo
