/*
 * Rewords refusals of the chat operations. A request runs through translatedCall, which catches a
 * ControlPlaneException, looks its code up in the tables chosen by `Tables`, and throws either a
 * reworded copy or the same failure. The JSON and the raw-text call share that one path and differ
 * in reply type.
 */
#include "services/control_plane/gateway/chat_errors.h"

#include "core/json.h"

#include <array>

namespace orvo::chat_errors {
namespace {

struct Entry {
    const char *code;
    const char16_t *sentence;
};

// The array sizes are written out, so a new row needs its count raised too: too small a count does
// not compile, and too large a one leaves entries with null pointers.
constexpr std::array<Entry, 8> kBase = {{
    {"invalid_reaction", u"Choose one of the listed reactions."},
    {"reaction_rate_limited", u"Too many reactions. Try again in a minute."},
    {"forward_rate_limited", u"Too many forwards. Try again in a minute."},
    {"invalid_forward_target", u"Choose another bot to forward this to."},
    {"message_not_found", u"That message can\u2019t be reacted to, replied to or forwarded."},
    {"invalid_reply", u"That message can\u2019t be replied to."},
    {"invalid_context", u"That file can\u2019t be sent as the message\u2019s subject."},
    {"invalid_cursor", u"The chat update cursor is invalid."},
}};

constexpr std::array<Entry, 4> kForward = {{
    {"computer_unavailable",
     u"That bot\u2019s computer isn\u2019t running. Start it, then forward again."},
    {"model_profile_unavailable", u"That bot has no available model. Choose one in its settings."},
    {"run_queue_full", u"That bot already has too many queued tasks."},
    {"nonce_reused", u"This forward was already sent."},
}};

constexpr std::array<Entry, 3> kRoute = {{
    {"not_found", u"Orvo couldn\u2019t find that bot."},
    {"storage_unavailable",
     u"Orvo can\u2019t reach chat updates right now. Try again in a moment."},
    {"agent_unavailable", u"Orvo can\u2019t reach chat updates right now. Try again in a moment."},
}};

// Exact, case-sensitive match by linear search; taking the size as a parameter lets one function
// serve all three tables.
template <std::size_t N>
std::optional<QString> find(const std::array<Entry, N> &table, const QString &code)
{
    for (const Entry &entry : table) {
        if (code == QLatin1String(entry.code))
            return QString::fromUtf16(entry.sentence);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> sentence(const QString &code, Tables tables)
{
    // The base table comes first, so a code added to several tables would get its base sentence.
    if (auto found = find(kBase, code))
        return found;
    if (tables.forward) {
        if (auto found = find(kForward, code))
            return found;
    }
    if (tables.chatRoute)
        return find(kRoute, code);
    return std::nullopt;
}

// For example, "run_queue_full" is reworded when `forward` is set, but with the default tables the
// failure comes back as it was. Status and code are carried over so that callers can still branch
// on them.
ControlPlaneException translated(const ControlPlaneException &failure, Tables tables)
{
    const auto code = failure.code();
    if (!code)
        return failure;
    const auto message = sentence(*code, tables);
    if (!message)
        return failure;
    return ControlPlaneException(*message, failure.statusCode(), code);
}

} // namespace orvo::chat_errors

namespace orvo {

namespace {

// The parameters are taken by value because the coroutine frame must own them while the request is
// suspended.
template <class Reply, class Request>
QCoro::Task<Reply> translatedCall(Request request, QString method, QString path,
                                  std::optional<Json> body, std::optional<form::QueryPairs> query,
                                  chat_errors::Tables tables)
{
    std::optional<ControlPlaneException> failure;
    try {
        QCoro::Task<Reply> call =
            request(std::move(method), std::move(path), std::move(body), std::move(query));
        // The await has to happen inside the try block; handing the task on unawaited would let
        // its failure bypass the handler.
        co_return co_await std::move(call);
    } catch (const ControlPlaneException &error) {
        failure = error;
    }
    // Reached only after the handler stored a failure, since success returns above; other
    // exception types are not caught and pass through.
    throw chat_errors::translated(*failure, tables);
}

} // namespace

QCoro::Task<Json> chatRequest(ControlPlaneRequester request, QString method, QString path,
                              std::optional<Json> body, std::optional<form::QueryPairs> query,
                              chat_errors::Tables tables)
{
    return translatedCall<Json>(std::move(request), std::move(method), std::move(path),
                                std::move(body), std::move(query), tables);
}

QCoro::Task<QByteArray> chatTextRequest(ControlPlaneTextRequester request, QString method,
                                        QString path, std::optional<Json> body,
                                        std::optional<form::QueryPairs> query,
                                        chat_errors::Tables tables)
{
    return translatedCall<QByteArray>(std::move(request), std::move(method), std::move(path),
                                      std::move(body), std::move(query), tables);
}

} // namespace orvo
