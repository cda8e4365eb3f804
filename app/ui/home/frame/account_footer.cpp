/*
 * Paints the account button at the foot of the rail and builds the menu it opens. New inputs are
 * stored and repaint the button only if its initial changes; the menu's texts are read from them
 * each time it opens. The callbacks are looked up in the stored inputs when an entry is chosen, so
 * inputs set while the menu is open still take effect. The storage line is a widget of its own
 * that reports clicks by a signal, and the footer then closes the menu before running the
 * callback.
 */
#include "ui/home/frame/account_footer.h"

#include "core/text.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/elided_label.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/frame_paint.h"
#include "ui/home/frame/storage_meter.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

#include <algorithm>

namespace orvo {
namespace {

namespace m = design::metrics::frame;

// The round badge with the initial at the top of the menu.
class FooterAccountBadge final : public QWidget {
public:
    FooterAccountBadge(QString initial, QWidget *parent)
        : QWidget(parent), m_initial(std::move(initial))
    {
        // Width and height are both twice the radius, so the ellipse drawn into the whole
        // rectangle is a circle.
        setFixedSize(2 * m::menuBadgeRadius, 2 * m::menuBadgeRadius);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(design::color(design::Role::accent, m::footerAvatarFill));
        painter.drawEllipse(rect());
        painter.setFont(design::font(design::TextRole::accountInitial));
        // The pen was switched off for the circle and must be set again, or the initial would not
        // be drawn.
        painter.setPen(design::color(design::Role::accent));
        painter.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    QString m_initial;
};

// The bar of the storage line, filled in the level's colour on the quiet track.
class FooterStorageBar final : public QWidget {
public:
    // The fraction is expected to lie between 0 and 1; it is not clamped here, so callers pass it
    // through fillFraction first.
    FooterStorageBar(double fraction, QColor color, QWidget *parent)
        : QWidget(parent), m_fraction(fraction), m_color(std::move(color))
    {
        setObjectName(QStringLiteral("account-menu-storage-bar"));
        setFixedHeight(m::menuStorageBar);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), design::color(design::Role::outline));
        // Drawn over the full track: at a width of 200 and a fraction of 0.25 the first 50 pixels
        // take the level's colour.
        painter.fillRect(QRectF(0, 0, width() * m_fraction, height()), m_color);
    }

private:
    double m_fraction;
    QColor m_color;
};

// `text` is never drawn (the line is): it names the menu item for assistive technology.
QWidgetAction *footerMenuLine(QMenu *menu, QWidget *line, const QString &text)
{
    auto *action = new QWidgetAction(menu);
    // The action takes ownership of the line, and the menu owns the action, so both go when the
    // menu is deleted.
    action->setDefaultWidget(line);
    action->setText(text);
    menu->addAction(action);
    return action;
}

} // namespace

// --- AccountMenuStorage ---------------------------------------------------------------------

AccountMenuStorage::AccountMenuStorage(const AccountStorage &storage, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("account-menu-storage"));
    // The padding is added on both sides, which leaves exactly menuStorageWidth for the label and
    // the bar.
    setFixedWidth(m::menuStorageWidth + 2 * m::menuPadding);
    setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(m::menuPadding, m::menuPadding / 2, m::menuPadding,
                               m::menuPadding / 2);
    column->setSpacing(m::menuStorageBar + 1);
    auto *label = new ElidedLabel(this);
    label->setObjectName(QStringLiteral("account-menu-storage-label"));
    label->setText(storage.fullLabel());
    design::applyTextStyle(label, design::TextRole::accountMenuCaption);
    const QColor tone = StorageMeter::colorFor(storage.level);
    // At the ok level the label keeps its caption colour; the bar below takes the level's colour
    // in every case.
    if (storage.level != StorageLevel::ok)
        frame_paint::setForeground(label, tone);
    column->addWidget(label);
    column->addWidget(new FooterStorageBar(fillFraction(storage.percent), tone, this));
}

// For example 42 gives 0.42, 130 gives 1.0 and -5 gives 0.0, so the bar never paints past its
// track.
double AccountMenuStorage::fillFraction(std::int64_t percent)
{
    return double(std::clamp<std::int64_t>(percent, 0, 100)) / 100.0;
}

// The base handler is not called, as it would ignore the event and pass it on to the parent. The
// line therefore does not rely on the menu to close itself; choose does that.
void AccountMenuStorage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit activated();
}

// --- OrvoAccountFooter ----------------------------------------------------------------------

OrvoAccountFooter::OrvoAccountFooter(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("persistent-account-footer"));
    setToolTip(QStringLiteral("Account"));
    setAccessibleName(QStringLiteral("Account"));
    setFixedHeight(m::footerHeight);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &OrvoAccountFooter::openMenu);
}

QString OrvoAccountFooter::label(const QString &userName, const std::optional<QString> &displayName)
{
    // A missing name and one of spaces alone both end up empty here: "  Ann " gives "Ann", while "
    // " falls back to the user name.
    const QString trimmed = text::trimmed(displayName.value_or(QString()));
    return trimmed.isEmpty() ? userName : trimmed;
}

QString OrvoAccountFooter::initial(const QString &label)
{
    return frame_paint::initialOf(label);
}

QString OrvoAccountFooter::initial() const
{
    return initial(label(m_inputs.userName, m_inputs.displayName));
}

void OrvoAccountFooter::setInputs(OrvoAccountFooterInputs inputs)
{
    // The footer paints the account's initial alone; the menu reads the rest as it opens.
    const QString painted = initial();
    // The old initial has to be read before this move replaces the inputs. Going from "Ann" to
    // "Anna" leaves it the same and saves a repaint.
    m_inputs = std::move(inputs);
    if (initial() != painted)
        update();
}

QSize OrvoAccountFooter::sizeHint() const
{
    return {m::railWidth, m::footerHeight};
}

void OrvoAccountFooter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred by halving the space left over: a width of 60 and an avatar of 36 leave 12 on either
    // side. Dividing by 2.0 keeps the half pixel when the difference is odd.
    const QRectF avatar((width() - m::footerAvatar) / 2.0, (height() - m::footerAvatar) / 2.0,
                        m::footerAvatar, m::footerAvatar);
    QPainterPath path;
    path.addRoundedRect(avatar, m::footerAvatarRadius, m::footerAvatarRadius);
    painter.fillPath(path, design::color(design::Role::accent, m::footerAvatarFill));
    // A second translucent layer over the fill marks hover, and also keyboard focus, which would
    // otherwise not show.
    if (underMouse() || hasFocus())
        painter.fillPath(path, design::color(design::Role::accent, m::railHoverOverlay));
    painter.setFont(design::font(design::TextRole::accountInitial));
    painter.setPen(design::color(design::Role::accent));
    painter.drawText(avatar, Qt::AlignCenter, initial());
}

// The menu closes first, so that whatever the callback opens does not appear while the popup is
// still up. An empty callback just closes the menu.
void OrvoAccountFooter::choose(const std::function<void()> &callback)
{
    if (m_menu)
        m_menu->close();
    if (callback)
        callback();
}

void OrvoAccountFooter::openMenu()
{
    // The previous menu is freed later, from the event loop, so code of that menu still on the
    // stack can finish. m_menu moves to the new one at once and does not keep pointing at the old.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("account-menu"));
    m_menu->setMinimumWidth(m::menuMinWidth);
    m_menu->setMaximumWidth(m::menuMaxWidth);

    auto *header = new QWidget(m_menu);
    header->setObjectName(QStringLiteral("account-menu-header"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(m::menuPadding, m::menuPadding, m::menuPadding, m::menuPadding);
    headerRow->setSpacing(m::menuPadding);
    headerRow->addWidget(new FooterAccountBadge(initial(), header));
    auto *who = new QVBoxLayout;
    who->setSpacing(0);
    auto *caption = new QLabel(QStringLiteral("SIGNED IN"), header);
    design::applyTextStyle(caption, design::TextRole::sidebarSectionTitle);
    who->addWidget(caption);
    auto *name = new ElidedLabel(header);
    name->setObjectName(QStringLiteral("account-menu-label"));
    name->setText(label(m_inputs.userName, m_inputs.displayName));
    design::applyTextStyle(name, design::TextRole::topBarTitle);
    who->addWidget(name);
    headerRow->addLayout(who, 1);
    // Disabled because this line only informs and cannot be chosen.
    footerMenuLine(m_menu, header, name->text())->setEnabled(false);

    // A missing or blank notice adds no line, so no empty gap appears under the header.
    if (m_inputs.sessionNotice && !text::isBlank(*m_inputs.sessionNotice)) {
        auto *notice = new QLabel(*m_inputs.sessionNotice, m_menu);
        notice->setObjectName(QStringLiteral("account-menu-notice"));
        // Plain text shows the notice literally, where the default format would interpret anything
        // that looks like markup.
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        notice->setContentsMargins(m::menuPadding, 0, m::menuPadding, m::menuPadding);
        design::applyTextStyle(notice, design::TextRole::accountMenuCaption);
        footerMenuLine(m_menu, notice, notice->text())->setEnabled(false);
    }
    if (m_inputs.storage) {
        auto *storage = new AccountMenuStorage(*m_inputs.storage, m_menu);
        connect(storage, &AccountMenuStorage::activated, this,
                [this] { choose(m_inputs.onShowStorage); });
        footerMenuLine(m_menu, storage, m_inputs.storage->fullLabel());
    }
    m_menu->addSeparator();

    // Takes a pointer to the member instead of the callback itself, so that triggering an entry
    // reads the inputs current at that moment. An entry whose callback is empty is still listed
    // and does nothing.
    const auto entry = [this](const char *key, QStringView icon, const QString &text,
                              design::Role tone,
                              std::function<void()> OrvoAccountFooterInputs::*callback) {
        QAction *action = m_menu->addAction(
            design::icon(icon, design::color(tone), design::metrics::iconSize), text);
        action->setObjectName(QString::fromLatin1(key));
        connect(action, &QAction::triggered, this, [this, callback] {
            // Copied before the call: if the callback leads to setInputs, the stored function is
            // replaced while this copy is still running.
            const std::function<void()> chosen = m_inputs.*callback;
            if (chosen)
                chosen();
        });
    };
    entry("account-menu-profile", u"badge", QStringLiteral("Account profile"), design::Role::muted,
          &OrvoAccountFooterInputs::onShowProfile);
    entry("account-menu-updates", u"system_update", QStringLiteral("Check for updates"),
          design::Role::muted, &OrvoAccountFooterInputs::onCheckUpdates);
    entry("account-menu-server", u"dns", QStringLiteral("Server settings"), design::Role::muted,
          &OrvoAccountFooterInputs::onServerSettings);
    entry("account-menu-logout", u"logout", QStringLiteral("Sign out"), design::Role::destructive,
          &OrvoAccountFooterInputs::onSignOut);

    // Measured after all entries are in, since the height places the menu: at a height of 200 it
    // opens 200 above the button's top edge, so its bottom meets the button. popup returns at once
    // and does not wait for a choice.
    const QSize size = m_menu->sizeHint();
    m_menu->popup(mapToGlobal(QPoint(0, -size.height())));
}

} // namespace orvo
