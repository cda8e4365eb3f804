#pragma once

#include "core/errors.h"

#include <QString>

#include <exception>
#include <optional>

namespace orvo {

// An error of the live desktop whose message is a finished sentence for the viewer.
class DesktopViewerException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The screen could not be reached; `reason` is the machine code the viewer's retry rules read.
class ScreenUnavailableException : public DesktopViewerException {
public:
    ScreenUnavailableException(QString message, QString reason)
        : DesktopViewerException(std::move(message)), m_reason(std::move(reason))
    {}
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// A server signalling frame broke the protocol; `message` is a short lower-case phrase.
class ScreenProtocolException : public std::exception {
public:
    explicit ScreenProtocolException(QString message)
        : m_message(std::move(message)), m_text(toString().toUtf8())
    {}
    QString message() const { return m_message; }
    // "ScreenProtocolException: <message>".
    QString toString() const { return QStringLiteral("ScreenProtocolException: ") + m_message; }
    const char *what() const noexcept override { return m_text.constData(); }

private:
    QString m_message;
    QByteArray m_text;
};

// The signalling upgrade failed; `status` is the refusing HTTP status when one is known.
class ScreenSignalingRefused : public std::exception {
public:
    explicit ScreenSignalingRefused(std::optional<int> status)
        : m_status(status), m_text(toString().toUtf8())
    {}
    std::optional<int> status() const { return m_status; }
    // "ScreenSignalingRefused(401)", or "ScreenSignalingRefused(null)".
    QString toString() const
    {
        return QStringLiteral("ScreenSignalingRefused(%1)")
            .arg(m_status ? QString::number(*m_status) : QStringLiteral("null"));
    }
    const char *what() const noexcept override { return m_text.constData(); }

private:
    std::optional<int> m_status;
    QByteArray m_text;
};

} // namespace orvo
