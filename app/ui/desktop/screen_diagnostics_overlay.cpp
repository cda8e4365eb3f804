/*
 * Shows a map of connection figures as a block of text laid over the desktop view. Setting a
 * source replaces the subscription and draws the source's current value at once; later changes
 * arrive through the subscription and take the same path, in which the whole block is rebuilt from
 * the map. No figures are kept between updates, so a key missing from the new map falls back to a
 * dash.
 */
#include "ui/desktop/screen_diagnostics_overlay.h"

#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QStringList>

namespace orvo {
namespace {

constexpr int kPanelPadding = 8;
constexpr int kPanelRadius = 6;

// The key's value as text with `suffix`, or an en dash alone when it is absent or null.
QString diagnosticText(const QVariantMap &diagnostics, const QString &key,
                       const QString &suffix = {})
{
    // value() gives an invalid QVariant for an absent key, so this one test covers both a missing
    // and a null figure. The suffix is left out with it: a missing "fps" reads "–", not "– fps".
    const QVariant value = diagnostics.value(key);
    if (!value.isValid() || value.isNull())
        return QStringLiteral("–");
    return value.toString() + suffix;
}

} // namespace

ScreenDiagnosticsOverlay::ScreenDiagnosticsOverlay(
    const ScreenValueNotifier<QVariantMap> *diagnostics, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("screen-diagnostics"));
    // Keeps Qt from reading markup into values that come out of the map.
    setTextFormat(Qt::PlainText);
    // Mouse input passes through the panel to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Liberation Sans sets its figures on equal advances, so columns of numbers stay still.
    design::applyTextStyle(this, design::TextRole::screenDiagnostics);
    // The selector depends on the object name set above; change both together or the panel loses
    // its colours and padding.
    setStyleSheet(QStringLiteral("QLabel#screen-diagnostics { background: %1; color: %2; "
                                 "border-radius: %3px; padding: %4px; }")
                      .arg(design::cssColor(design::Role::screenDiagnosticsPanel),
                           design::cssColor(design::Role::screenDiagnosticsText))
                      .arg(kPanelRadius)
                      .arg(kPanelPadding));
    setSource(diagnostics);
}

void ScreenDiagnosticsOverlay::setSource(const ScreenValueNotifier<QVariantMap> *diagnostics)
{
    // The old subscription ends first, so the previous source can no longer write over what the
    // new one shows. It also has to end when the new source is null.
    m_subscription.cancel();
    if (!diagnostics) {
        // An empty map gives the eight fixed lines with dashes, which clears the figures of the
        // old source.
        showDiagnostics({});
        return;
    }
    m_subscription = diagnostics->listen([this](const QVariantMap &map) { showDiagnostics(map); });
    // Draws the present value right away, so the overlay does not wait for the next change.
    showDiagnostics(diagnostics->value());
}

QString ScreenDiagnosticsOverlay::blockFor(const QVariantMap &diagnostics)
{
    const QString ms = QStringLiteral(" ms");
    QStringList lines{
        QStringLiteral("Path: ") + diagnosticText(diagnostics, QStringLiteral("pair")),
        QStringLiteral("Encoder: ") + diagnosticText(diagnostics, QStringLiteral("encoder")),
        QStringLiteral("Frames: ") +
            diagnosticText(diagnostics, QStringLiteral("fps"), QStringLiteral(" fps")),
        QStringLiteral("Round trip: ") + diagnosticText(diagnostics, QStringLiteral("rtt_ms"), ms),
        QStringLiteral("Decode: ") + diagnosticText(diagnostics, QStringLiteral("decode_ms"), ms),
        QStringLiteral("Video buffer: ") +
            diagnosticText(diagnostics, QStringLiteral("buffer_ms"), ms),
        QStringLiteral("Input round trip: ") +
            diagnosticText(diagnostics, QStringLiteral("ping_ms"), ms),
        QStringLiteral("Dropped: ") + diagnosticText(diagnostics, QStringLiteral("frames_dropped")),
    };
    // Unlike the fixed lines, this one is left out when its key is absent. A value of 5 adds
    // "Clock offset: 5 ms".
    if (diagnostics.contains(QStringLiteral("clock_offset_ms")))
        lines.append(QStringLiteral("Clock offset: ") +
                     diagnostics.value(QStringLiteral("clock_offset_ms")).toString() + ms);
    // toBool() also converts numbers and strings, so the type check is what limits the line to a
    // real boolean: true adds it, while 1 or "true" does not.
    if (diagnostics.value(QStringLiteral("reconnecting")).toBool() &&
        diagnostics.value(QStringLiteral("reconnecting")).typeId() == QMetaType::Bool)
        lines.append(QStringLiteral("Reconnecting…"));
    return lines.join(QLatin1Char('\n'));
}

void ScreenDiagnosticsOverlay::showDiagnostics(const QVariantMap &diagnostics)
{
    const QString block = blockFor(diagnostics);
    setText(block);
    setAccessibleName(block);
}

} // namespace orvo
