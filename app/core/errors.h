#pragma once

#include <QString>

#include <exception>

namespace orvo {

// Base of every error whose text is a finished sentence that a view may show as it stands.
class UserFacingError : public std::exception {
public:
    explicit UserFacingError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {}

    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The operation is refused in the present state (a changed session, a full store, ...).
class StateError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Stored or received data is invalid, or an input is too large.
class FormatError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// A strict JSON field held a value of another type; the whole read fails.
class JsonTypeError : public FormatError {
public:
    using FormatError::FormatError;
};

// An argument broke its rule; `argumentName` names it (for example "userId").
class ArgumentError : public UserFacingError {
public:
    ArgumentError(QString argumentName, QString message)
        : UserFacingError(std::move(message)), m_argumentName(std::move(argumentName))
    {}

    QString argumentName() const { return m_argumentName; }

private:
    QString m_argumentName;
};

} // namespace orvo
