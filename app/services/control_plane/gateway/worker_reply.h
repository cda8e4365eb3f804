#pragma once

// Reading a long reply page (a thread of thousands of messages, a listing of hundreds of threads)
// into records off the UI thread. The JSON call decodes such a body on a worker, but the decoded
// value then comes back to the UI thread to be copied, read and destroyed there, which costs more
// than the decoding: here the value is decoded, read and destroyed on the worker, and only the
// records (implicitly shared lists) come back. Include this only in the .cpp of a family.

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <utility>

namespace orvo::reply {

// `body` as the JSON call reads it (strict UTF-8, one JSON value that is an object, or the call
// fails with its sentence), then through `read` (a function of the reply object). A short body is
// read in place, a long one on a worker; what `read` throws is thrown to the caller either way.
template <typename Record, typename Read> Record readReplyObject(const QByteArray &body, Read read)
{
    const std::optional<Json> decoded = decodeStrictJson(body);
    if (!decoded || !decoded->is_object())
        throw ControlPlaneException(QString::fromUtf8(control_plane::kInvalidJsonSentence));
    return read(*decoded);
}

template <typename Record, typename Read>
QCoro::Task<Record> readReplyOffThread(QByteArray body, Read read)
{
    if (body.size() < kLongReplyBytes)
        co_return readReplyObject<Record>(body, read);
    struct Outcome {
        std::optional<Record> record;
        std::exception_ptr failure;
    };
    QFuture<Outcome> reading = QtConcurrent::run([held = std::move(body), read] {
        Outcome outcome;
        try {
            outcome.record = readReplyObject<Record>(held, read);
        } catch (...) {
            // A future carries only QExceptions across; every failure travels as a value.
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await std::move(reading);
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.record);
}

} // namespace orvo::reply
