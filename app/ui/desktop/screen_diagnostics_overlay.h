#pragma once

#include "services/screen/screen_streams.h"

#include <QLabel>
#include <QString>
#include <QVariantMap>

namespace orvo {

// The live desktop's connection figures as one block of text on a translucent panel. Follows the
// session's diagnostics; owns nothing of the session.
class ScreenDiagnosticsOverlay : public QLabel {
    Q_OBJECT
public:
    // `diagnostics` must outlive the overlay, or the overlay is given another with setSource().
    explicit ScreenDiagnosticsOverlay(const ScreenValueNotifier<QVariantMap> *diagnostics,
                                      QWidget *parent = nullptr);
    void setSource(const ScreenValueNotifier<QVariantMap> *diagnostics);

    // The block for one diagnostics map: eight lines, then the clock offset and "Reconnecting…"
    // when they apply.
    static QString blockFor(const QVariantMap &diagnostics);

private:
    void showDiagnostics(const QVariantMap &diagnostics);

    ScreenSubscription m_subscription;
};

} // namespace orvo
