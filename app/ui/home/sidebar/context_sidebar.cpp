#include "ui/home/sidebar/context_sidebar.h"

#include "core/completion.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/sidebar/sidebar_metrics.h"
#include "ui/home/sidebar/sidebar_rules.h"
#include "ui/navigator.h"
#include "ui/widgets/bot_presence_views.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>

namespace orvo {
namespace {

namespace sbm = design::metrics::sidebar;

QLabel *contextStyledLabel(const QString &text, const design::TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(design::font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, design::color(style.color.value_or(design::Role::text)));
    label->setPalette(palette);
    return label;
}

// The home section's panel: a title, a line about the section and the way to the bots.
QWidget *contextHomePanel(std::function<void()> *onOpenBots, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("home-sidebar-panel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(sbm::homePanelInset, sbm::homePanelInset, sbm::homePanelInset,
                               sbm::homePanelInset);
    column->setSpacing(0);
    QLabel *title = contextStyledLabel(QStringLiteral("Home"), sbm::homePanelTitle, panel);
    title->setObjectName(QStringLiteral("home-sidebar-title"));
    column->addWidget(title);
    column->addSpacing(sbm::homePanelTitleGap);
    QLabel *text = contextStyledLabel(
        QStringLiteral("Your schedule, your bots’ work, and what needs your attention."),
        sbm::homePanelText, panel);
    text->setObjectName(QStringLiteral("home-sidebar-text"));
    column->addWidget(text);
    column->addSpacing(sbm::homePanelTextGap);
    auto *open = new QPushButton(QStringLiteral("Open bots"), panel);
    open->setObjectName(QStringLiteral("home-sidebar-open-bots"));
    open->setIcon(
        design::icon(u"smart_toy", design::color(design::Role::muted), design::metrics::iconSize));
    open->setCursor(Qt::PointingHandCursor);
    design::setVariant(open, design::Variant::textButton);
    QObject::connect(open, &QPushButton::clicked, panel, [onOpenBots] {
        if (*onOpenBots)
            (*onOpenBots)();
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    column->addStretch(1);
    return panel;
}

} // namespace

ContextSidebar::ContextSidebar(QWidget *parent)
    : QWidget(parent), m_stack(new QStackedWidget(this)), m_sidebar(new OrvoSidebar(m_stack))
{
    setObjectName(QStringLiteral("context-sidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_homePanel = contextHomePanel(&m_inputs.onOpenBots, m_stack);
    // The account and settings lists are the views of the account pages.
    m_account = new AccountProfileSidebar(m_stack);
    m_settings = new AccountSettingsSidebar(m_stack);
    m_stack->addWidget(m_sidebar);
    m_stack->addWidget(m_homePanel);
    m_stack->addWidget(m_account);
    m_stack->addWidget(m_settings);
}

void ContextSidebar::setInputs(ContextSidebarInputs inputs)
{
    // The size hint follows the width alone; asking for a new layout on every build of the home
    // would lay the frame out again each time.
    const bool resized = inputs.width != m_inputs.width;
    m_inputs = std::move(inputs);
    if (resized)
        updateGeometry();
    m_inputs.sidebar.width = m_inputs.width;
    m_inputs.sidebar.section = m_inputs.section;
    // The sidebar follows every section, so that its query is cleared on a change of section.
    m_sidebar->setInputs(m_inputs.sidebar);
    m_settings->setInputs(m_inputs.settings);
    m_account->setInputs(m_inputs.account);
    m_stack->setCurrentWidget(current());
}

QWidget *ContextSidebar::current() const
{
    switch (m_inputs.section) {
    case OrvoSection::home:
        return m_homePanel;
    case OrvoSection::account:
        return m_account;
    case OrvoSection::settings:
        return m_settings;
    default:
        return m_sidebar;
    }
}

// --- The sheet ------------------------------------------------------------------------------

class ContextSheetPanel final : public QWidget {
public:
    explicit ContextSheetPanel(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("context-sidebar-sheet-panel"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void setContent(QWidget *content)
    {
        content->setParent(this);
        static_cast<QVBoxLayout *>(layout())->addWidget(content);
        updateMask();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape(), design::color(design::Role::surface));
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        updateMask();
    }

private:
    // Rounded on the right side only.
    QPainterPath shape() const
    {
        const QRectF area(rect());
        const double r = sbm::sheetRadius;
        QPainterPath path;
        path.moveTo(area.topLeft());
        path.lineTo(area.right() - r, area.top());
        path.quadTo(area.topRight(), QPointF(area.right(), area.top() + r));
        path.lineTo(area.right(), area.bottom() - r);
        path.quadTo(area.bottomRight(), QPointF(area.right() - r, area.bottom()));
        path.lineTo(area.bottomLeft());
        path.closeSubpath();
        return path;
    }
    // The corners clip the content too.
    void updateMask() { setMask(QRegion(shape().toFillPolygon().toPolygon())); }
};

ContextSidebarSheet::ContextSidebarSheet(QWidget *window, BotPresenceSnapshot *presence)
    : QWidget(window), m_panel(new ContextSheetPanel(this))
{
    setObjectName(QStringLiteral("context-sidebar-sheet"));
    setFocusPolicy(Qt::StrongFocus);
    // It shows the account's bots and chats: a sign-out closes it with the dialogs.
    Navigator::markAsOverlay(this);
    // The same presence as the frame, whatever the window holds above it.
    new BotPresenceScope(presence, m_panel);
    const QSize size = sidebar::contextSheetSize(window->size());
    m_panel->setFixedSize(size);
    setGeometry(window->rect());
    placePanel();
    window->installEventFilter(this);
}

QCoro::Task<> ContextSidebarSheet::show(QWidget *window, BotPresenceSnapshot *presence,
                                        Builder build)
{
    if (ContextSidebarSheet *open = openOn(window))
        open->close();
    auto *sheet = new ContextSidebarSheet(window, presence);
    Completion<bool> closed;
    sheet->m_closed = [closed] { closed.complete(true); };
    QPointer<ContextSidebarSheet> guard(sheet);
    sheet->m_content = build(sheet->m_panel->width(), [guard] {
        if (guard)
            guard->close();
    });
    static_cast<ContextSheetPanel *>(sheet->m_panel)->setContent(sheet->m_content);
    sheet->QWidget::show();
    sheet->raise();
    sheet->setFocus();
    QCoro::Task<bool> waiting = closed.wait();
    co_await std::move(waiting);
}

ContextSidebarSheet *ContextSidebarSheet::openOn(const QWidget *window)
{
    for (ContextSidebarSheet *sheet :
         window->findChildren<ContextSidebarSheet *>(Qt::FindDirectChildrenOnly)) {
        if (!sheet->isHidden())
            return sheet;
    }
    return nullptr;
}

void ContextSidebarSheet::close()
{
    if (isHidden())
        return;
    hide();
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    if (m_closed)
        m_closed();
    deleteLater();
}

void ContextSidebarSheet::closeEvent(QCloseEvent *event)
{
    close();
    event->accept();
}

void ContextSidebarSheet::placePanel()
{
    m_panel->move(0, (height() - m_panel->height()) / 2);
}

void ContextSidebarSheet::paintEvent(QPaintEvent *)
{
    // Transparent: the workspace stays in view around the panel.
}

void ContextSidebarSheet::mousePressEvent(QMouseEvent *)
{
    // Presses inside the panel go to its content, so any that arrive here fell outside it.
    close();
}

void ContextSidebarSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ContextSidebarSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placePanel();
    }
    return QWidget::eventFilter(watched, event);
}

// The width it is given; the place that holds it (the frame's column, the sheet's panel) sets
// the size, so that a narrower window never waits for the next build to shrink it.
QSize ContextSidebar::sizeHint() const
{
    return QSize(std::max(0, qRound(m_inputs.width)), QWidget::sizeHint().height());
}

} // namespace orvo
