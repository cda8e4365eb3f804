#pragma once

// Reading a large reply page with simdjson's On-Demand parser under the rules of the JSON call
// (HttpControlPlaneGateway::request): the body must be strict UTF-8 and one JSON value that is an
// object, nested at most json::kMaxDepth deep, or the call fails with its own sentence. Include
// this only in the .cpp of a page reader; it brings in simdjson.
//
//   Page page = reply::readObjectOnDemand(body, [](simdjson::ondemand::object top) {
//       ... walk the fields, noting the page's own failure instead of throwing it ...
//   });
//   if (page.failure) throw ...;
//
// The walk must read or skip every value (json::skipValue), so that a text that is not JSON is
// refused as a whole even after a field broke a rule of the page: the document reader refuses it
// before any field is looked at, and that sentence wins.

#include "core/json_on_demand.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::reply {

[[noreturn]] inline void invalidJson()
{
    throw ControlPlaneException(QString::fromUtf8(control_plane::kInvalidJsonSentence));
}

// json::toInt64 of a value read in place at nesting `level`: none for a value that is no integer
// that fits, which is still checked whole.
inline std::optional<std::int64_t> int64OnDemand(simdjson::ondemand::value &value, int level)
{
    if (value.type().value() != simdjson::ondemand::json_type::number) {
        json::skipValue(value, level);
        return std::nullopt;
    }
    return json::toInt64(json::numberOf(value));
}

// A boolean value read in place at nesting `level`; none for any other value, which is still
// checked whole.
inline std::optional<bool> boolOnDemand(simdjson::ondemand::value &value, int level)
{
    if (value.type().value() != simdjson::ondemand::json_type::boolean) {
        json::skipValue(value, level);
        return std::nullopt;
    }
    return value.get_bool().value();
}

// Calls `read(key, value)` with each member of `object`, in the text's order; `read` must read
// or skip the value.
template <class Read> void forEachMember(simdjson::ondemand::object &object, Read &&read)
{
    for (auto member : object) {
        simdjson::ondemand::field field = json::fieldOf(std::move(member));
        const std::string_view key = json::keyOf(field);
        read(key, field.value());
    }
}

// forEachMember of an object value at nesting `level`; false for any other value, which is
// still checked whole.
template <class Read> bool forEachMember(simdjson::ondemand::value value, int level, Read &&read)
{
    if (value.type().value() != simdjson::ondemand::json_type::object) {
        json::skipValue(value, level);
        return false;
    }
    simdjson::ondemand::object object = value.get_object().value();
    forEachMember(object, read);
    return true;
}

template <class Walk> auto readObjectOnDemand(const QByteArray &body, Walk &&walk)
{
    namespace od = simdjson::ondemand;
    if (!text::isValidUtf8(body))
        invalidJson();
    const json::OnDemandText text(body);
    // A lone scalar or a list at the top is no object, JSON or not.
    if (!text.opensContainer())
        invalidJson();
    try {
        // One parser per thread: its buffers grow to the largest page once.
        thread_local od::parser parser;
        od::document document = parser.iterate(json::viewOf(text));
        od::value top = document.get_value().value();
        if (top.type().value() == od::json_type::object) {
            auto page = walk(top.get_object().value());
            json::requireEnd(document);
            return page;
        }
    } catch (const json::NotJson &) {
        invalidJson();
    } catch (const simdjson::simdjson_error &) {
        invalidJson();
    }
    invalidJson();
}

} // namespace orvo::reply
