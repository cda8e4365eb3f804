/*
 * Builds the sign-in page's widget tree once in the constructor, then lets setInputs bring it up
 * to date whenever the owner hands over new inputs. Field text runs both ways: typing goes to the
 * bound controller, and a controller's change comes back to the field, with equality checks that
 * end the round trip. Clicks and the Enter key leave through the callbacks held in m_inputs, so
 * the page carries out no sign-in itself. Independently of the inputs, the page's width switches
 * between the brand panel beside the form and the mark above it.
 */
#include "ui/auth/sign_in_page.h"

#include "core/text.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_controller.h"
#include "ui/design/typography.h"
#include "ui/widgets/orvo_mark.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>

namespace orvo {
namespace {

namespace signInMetrics = design::metrics::signIn;
using design::TextRole;

// One line of text cut with an ellipsis to the width it is given.
class CentredElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The text goes to m_fullText and not to QLabel::setText, so text() stays empty and fullText()
    // is the way to read it back. The tooltip and accessible name carry the whole string, since
    // the painted one may be cut.
    void setFullText(const QString &text)
    {
        m_fullText = text;
        setToolTip(text);
        setAccessibleName(text);
        // Both calls are needed: sizeHint depends on the text, so the layout must ask again, and
        // paintEvent reads m_fullText, so the label must be redrawn even if its size stays the
        // same.
        updateGeometry();
        update();
    }
    QString fullText() const { return m_fullText; }

    // A minimum width of 0 lets the layout squeeze the label below its text width; otherwise a
    // long address would force the whole form column wider instead of being elided.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_fullText), fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Replaces QLabel's own painting altogether, because that would draw the label's empty
        // text. The cut is worked out again at each paint from the current width: text needing 200
        // pixels in a 120 pixel label loses its end to an ellipsis, while at 200 or more it is
        // drawn whole.
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignCenter, shown);
    }

private:
    QString m_fullText;
};

// `key` becomes the object name and must be Latin-1; with null the name stays unset. The parent
// owns the returned label.
QLabel *makeLabel(const QString &text, TextRole role, QWidget *parent, const char *key = nullptr)
{
    auto *label = new QLabel(text, parent);
    design::applyTextStyle(label, role);
    if (key)
        label->setObjectName(QString::fromLatin1(key));
    return label;
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    return makeLabel(text, TextRole::fieldLabel, parent);
}

QLabel *mutedLabel(const QString &text, TextRole role, QWidget *parent)
{
    QLabel *label = makeLabel(text, role, parent);
    // Changes a copy of the palette the label has after makeLabel styled it, so the other colours
    // stay as they were and only the text colour differs.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, design::color(design::Role::muted));
    label->setPalette(palette);
    return label;
}

// The decorative card beside the form on wide windows.
QWidget *buildBrandPanel(QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("sign-in-brand-panel"));
    design::setVariant(panel, design::Variant::panel);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(signInMetrics::brandPanelPadding, signInMetrics::brandPanelPadding,
                               signInMetrics::brandPanelPadding, signInMetrics::brandPanelPadding);
    layout->setSpacing(signInMetrics::fieldGap);

    auto *markRow = new QHBoxLayout();
    markRow->setSpacing(signInMetrics::buttonGap);
    markRow->addWidget(new OrvoMark(signInMetrics::brandMarkSize, panel));
    markRow->addWidget(makeLabel(QStringLiteral("ORVO"), TextRole::brandCaption, panel));
    markRow->addStretch();
    layout->addLayout(markRow);
    // This stretch and the one after the description have the same factor, so spare height is
    // split evenly and the statement block floats between the mark row and the footer row.
    layout->addStretch(1);

    QLabel *statement = makeLabel(QStringLiteral("Your bots.\nYour workspace."),
                                  TextRole::brandStatement, panel, "sign-in-brand-statement");
    layout->addWidget(statement);
    QLabel *description = mutedLabel(
        QStringLiteral(
            "One private place to manage your bots, their computers, and the work they do."),
        TextRole::bodyLarge, panel);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addStretch(1);

    auto *footerRow = new QHBoxLayout();
    footerRow->setSpacing(signInMetrics::labelGap);
    auto *lock = new QLabel(panel);
    lock->setPixmap(
        design::icon(u"lock", design::color(design::Role::accent), design::metrics::iconSize)
            .pixmap(design::metrics::iconSize, design::metrics::iconSize));
    footerRow->addWidget(lock);
    footerRow->addWidget(
        mutedLabel(QStringLiteral("Private by account"), TextRole::bodyMedium, panel));
    footerRow->addStretch();
    layout->addLayout(footerRow);
    return panel;
}

} // namespace

// Nesting runs from the outer margins to a width-capped content widget, then a row holding the
// brand panel and a scroll area with the form column. Texts that depend on the inputs, such as the
// server button's, stay empty until the first setInputs.
SignInPage::SignInPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sign-in-page"));
    setAutoFillBackground(true);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(signInMetrics::pagePadding, signInMetrics::pagePadding,
                              signInMetrics::pagePadding, signInMetrics::pagePadding);
    outer->setSpacing(0);
    auto *content = new QWidget(this);
    content->setMaximumWidth(signInMetrics::pageMaxWidth);
    outer->addStretch(0);
    // Content has the only non-zero stretch factor, so it takes the available width first, up to
    // its maximum width.
    outer->addWidget(content, 1);
    outer->addStretch(0);

    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(signInMetrics::panelFormGap);
    m_brandPanel = buildBrandPanel(content);
    row->addWidget(m_brandPanel, 1);

    m_formScroll = new QScrollArea(content);
    // The scrolled widget follows the viewport's width, which is why the horizontal scroll bar can
    // stay off; a window that is too low scrolls the form vertically.
    m_formScroll->setWidgetResizable(true);
    m_formScroll->setFrameShape(QFrame::NoFrame);
    m_formScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *scrolled = new QWidget(m_formScroll);
    auto *scrolledLayout = new QVBoxLayout(scrolled);
    scrolledLayout->setContentsMargins(0, 0, 0, 0);
    auto *centring = new QHBoxLayout();
    auto *column = new QWidget(scrolled);
    column->setObjectName(QStringLiteral("sign-in-form"));
    column->setMaximumWidth(signInMetrics::formMaxWidth);
    buildForm(column);
    // The 1:100:1 factors give the column nearly all the width until its maximum stops it: of 408
    // pixels it would get 400, with 4 on either side. Beyond the maximum the two equal stretches
    // share the rest and keep it centred.
    centring->addStretch(1);
    centring->addWidget(column, 100);
    centring->addStretch(1);
    // Equal stretches above and below centre the form vertically when the viewport is taller than
    // the form, and shrink to nothing when it is not.
    scrolledLayout->addStretch(1);
    scrolledLayout->addLayout(centring);
    scrolledLayout->addStretch(1);
    m_formScroll->setWidget(scrolled);
    row->addWidget(m_formScroll, 0);

    // Sets a consistent starting layout before any resize event arrives. It must come after
    // buildForm and the scroll area's creation, because it uses m_brandPanel, m_narrowHeader and
    // m_formScroll without null checks.
    updateLayoutForWidth(width());
}

// Fills the column from top to bottom and then wires the signals. Creation order matters too,
// since Qt's default Tab order follows it: username, password, sign in, forgot password, server
// button.
void SignInPage::buildForm(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_narrowHeader = new QWidget(column);
    m_narrowHeader->setObjectName(QStringLiteral("sign-in-mark-header"));
    auto *header = new QVBoxLayout(m_narrowHeader);
    header->setContentsMargins(0, 0, 0, signInMetrics::sectionGap);
    header->setSpacing(signInMetrics::buttonGap);
    header->addWidget(new OrvoMark(signInMetrics::markSize, m_narrowHeader), 0, Qt::AlignHCenter);
    header->addWidget(makeLabel(QStringLiteral("ORVO"), TextRole::brandCaption, m_narrowHeader), 0,
                      Qt::AlignHCenter);
    layout->addWidget(m_narrowHeader);

    layout->addWidget(makeLabel(QStringLiteral("Welcome back"), TextRole::pageHeading, column,
                                "sign-in-heading"));
    layout->addSpacing(signInMetrics::headingGap);
    layout->addWidget(
        mutedLabel(QStringLiteral("Sign in to your Orvo workspace."), TextRole::bodyLarge, column));
    layout->addSpacing(signInMetrics::sectionGap);

    layout->addWidget(fieldLabel(QStringLiteral("Username"), column));
    layout->addSpacing(signInMetrics::labelGap);
    m_username = new QLineEdit(column);
    m_username->setObjectName(QStringLiteral("sign-in-username"));
    m_username->setAccessibleName(QStringLiteral("Username"));
    m_username->setPlaceholderText(QStringLiteral("Your username"));
    m_username->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(m_username);
    layout->addSpacing(signInMetrics::fieldGap);

    layout->addWidget(fieldLabel(QStringLiteral("Password"), column));
    layout->addSpacing(signInMetrics::labelGap);
    m_password = new QLineEdit(column);
    m_password->setObjectName(QStringLiteral("sign-in-password"));
    m_password->setAccessibleName(QStringLiteral("Password"));
    m_password->setPlaceholderText(QStringLiteral("Your password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                    Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(m_password);
    layout->addSpacing(signInMetrics::fieldGap);

    m_message = new QLabel(column);
    m_message->setObjectName(QStringLiteral("sign-in-message"));
    m_message->setWordWrap(true);
    // Without this, QLabel would guess the format and could render a message containing tags as
    // rich text; here it is shown literally.
    m_message->setTextFormat(Qt::PlainText);
    design::setVariant(m_message, design::Variant::errorBox);
    m_message->setVisible(false);
    layout->addWidget(m_message);

    m_signIn = new QPushButton(QStringLiteral("Sign in"), column);
    m_signIn->setObjectName(QStringLiteral("sign-in-button"));
    m_signIn->setAccessibleName(QStringLiteral("Sign in"));
    design::setVariant(m_signIn, design::Variant::filledButton);
    // A layout inside the button centres the spinner over the place of the button's own text.
    // setInputs blanks that text while the spinner is visible, so the two do not overlap.
    auto *progressLayout = new QHBoxLayout(m_signIn);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_signInProgress = new design::ProgressIndicator(design::metrics::smallSpinnerSize, m_signIn,
                                                     design::Role::text);
    m_signInProgress->setObjectName(QStringLiteral("sign-in-button-progress"));
    m_signInProgress->setVisible(false);
    progressLayout->addWidget(m_signInProgress, 0, Qt::AlignCenter);
    layout->addWidget(m_signIn);
    layout->addSpacing(signInMetrics::buttonGap);

    m_forgotPassword = new QPushButton(QStringLiteral("Forgot password?"), column);
    m_forgotPassword->setObjectName(QStringLiteral("sign-in-forgot-password"));
    design::setVariant(m_forgotPassword, design::Variant::textButton);
    layout->addWidget(m_forgotPassword);
    layout->addSpacing(signInMetrics::buttonGap);

    m_serverButton = new QPushButton(column);
    m_serverButton->setObjectName(QStringLiteral("sign-in-server-button"));
    m_serverButton->setIcon(
        design::icon(u"dns", design::color(design::Role::text), design::metrics::iconSize));
    m_serverButton->setIconSize(QSize(design::metrics::iconSize, design::metrics::iconSize));
    design::setVariant(m_serverButton, design::Variant::outlinedButton);
    layout->addWidget(m_serverButton);

    // m_baseUrl is declared as a plain QLabel, but setInputs casts it back to CentredElidedLabel.
    // Whatever is assigned here must therefore stay of that type.
    auto *address = new CentredElidedLabel(column);
    address->setObjectName(QStringLiteral("sign-in-server-address"));
    design::applyTextStyle(address, TextRole::bodySmall);
    m_baseUrl = address;
    layout->addSpacing(signInMetrics::labelGap);
    layout->addWidget(m_baseUrl);

    layout->addSpacing(signInMetrics::sectionGap);
    QLabel *footer = mutedLabel(QStringLiteral("ORVO  \u00B7  PRIVATE WORKSPACES"),
                                TextRole::labelSmall, column);
    footer->setObjectName(QStringLiteral("sign-in-footer"));
    footer->setAlignment(Qt::AlignHCenter);
    layout->addWidget(footer);

    // Enter in the username field moves on to the password, and Enter there submits, so the form
    // can be completed from the keyboard.
    connect(m_username, &QLineEdit::returnPressed, m_password,
            [this] { m_password->setFocus(Qt::OtherFocusReason); });
    connect(m_password, &QLineEdit::returnPressed, this, &SignInPage::submit);
    connect(m_signIn, &QPushButton::clicked, this, &SignInPage::submit);
    // The handler looks up the callback in m_inputs at click time, so setInputs can swap callbacks
    // without reconnecting anything. An empty callback makes the click do nothing.
    connect(m_forgotPassword, &QPushButton::clicked, this, [this] {
        if (m_inputs.onForgotPassword)
            m_inputs.onForgotPassword();
    });
    connect(m_serverButton, &QPushButton::clicked, this, [this] {
        if (m_inputs.onServerSettings)
            m_inputs.onServerSettings();
    });
    // textChanged fires for setText as well as for typing, so this also runs when bindControllers
    // fills the field. The QPointer is null when no controller is bound or the bound one was
    // destroyed, and the text then stays in the field alone.
    connect(m_username, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_boundUsername)
            m_boundUsername->setText(text);
    });
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_boundPassword)
            m_boundPassword->setText(text);
    });
}

// Applies a full set of inputs, not a difference: an omitted callback, message or controller
// replaces the earlier one. The inputs must be stored first, because bindControllers reads the
// wanted controllers from m_inputs.
void SignInPage::setInputs(SignInPageInputs inputs)
{
    m_inputs = std::move(inputs);
    bindControllers();

    // Disabling the fields and the button is what holds back a second submit during a sign-in, as
    // submit does not look at signingIn itself.
    const bool busy = m_inputs.signingIn;
    m_username->setEnabled(!busy);
    m_password->setEnabled(!busy);
    m_forgotPassword->setEnabled(!busy);
    m_serverButton->setEnabled(!busy);
    m_signIn->setEnabled(!busy);
    m_signIn->setText(busy ? QString() : QStringLiteral("Sign in"));
    m_signInProgress->setVisible(busy);

    m_message->setVisible(m_inputs.message.has_value());
    // With no message the label is hidden and keeps its old text, which is then compared and
    // replaced when the next message arrives.
    if (m_inputs.message && m_message->text() != *m_inputs.message)
        m_message->setText(*m_inputs.message);

    const QString baseUrl = m_inputs.settings.baseUrl;
    // One test drives three things: with a blank address the button offers the setup wording, the
    // address label is emptied, and that label is hidden so it takes no room.
    const bool hasServer = !text::isBlank(baseUrl);
    m_serverButton->setText(hasServer ? QStringLiteral("Server and certificate")
                                      : QStringLiteral("Set up Orvo server"));
    static_cast<CentredElidedLabel *>(m_baseUrl)->setFullText(hasServer ? baseUrl : QString());
    m_baseUrl->setVisible(hasServer);
}

void SignInPage::bindControllers()
{
    // Brings one field in line with its wanted controller. When the controller is unchanged, the
    // connection is left alone and just the text is compared, so repeated setInputs calls do not
    // pile up connections.
    const auto bind = [this](QPointer<TextController> &bound, TextController *wanted,
                             QLineEdit *field) {
        if (bound != wanted) {
            // Drops the old controller's connections to this field alone. If that controller was
            // already destroyed, `bound` is null and Qt has removed the connections itself.
            if (bound)
                disconnect(bound, nullptr, field, nullptr);
            // Must happen before the field's text is set below: that setText fires the field's
            // textChanged handler, which writes to the bound controller, and the new user name
            // would otherwise land in the old one.
            bound = wanted;
            if (wanted) {
                connect(wanted, &TextController::textChanged, field, [field](const QString &text) {
                    // The comparison ends the loop from field to controller and back. It also
                    // protects typing in mid-text, since QLineEdit::setText moves the cursor to
                    // the end.
                    if (field->text() != text)
                        field->setText(text);
                });
            }
        }
        // A null controller counts as empty text, so unbinding also clears the field.
        const QString text = wanted ? wanted->text() : QString();
        if (field->text() != text)
            field->setText(text);
    };
    bind(m_boundUsername, m_inputs.usernameController, m_username);
    bind(m_boundPassword, m_inputs.passwordController, m_password);
}

// Shared by the button and Enter in the password field. It passes no text and does not check for
// empty fields; the callback's owner finds the text in the controllers.
void SignInPage::submit()
{
    if (m_inputs.onSignIn)
        m_inputs.onSignIn();
}

void SignInPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayoutForWidth(event->size().width());
}

// A width equal to the breakpoint already counts as wide; one pixel less is narrow. The brand
// panel and the narrow header have opposite visibility, so the product mark appears in one place
// at a time.
void SignInPage::updateLayoutForWidth(int width)
{
    m_wide = width >= signInMetrics::wideBreakpoint;
    m_brandPanel->setVisible(m_wide);
    m_narrowHeader->setVisible(!m_wide);
    if (m_wide)
        m_formScroll->setFixedWidth(signInMetrics::formMaxWidth + signInMetrics::pagePadding);
    else {
        // setFixedWidth sets both the minimum and the maximum, so both must be released on the way
        // back to narrow, or the form would keep its wide-layout width. QWIDGETSIZE_MAX is Qt's
        // value for no limit.
        m_formScroll->setMinimumWidth(0);
        m_formScroll->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

} // namespace orvo
