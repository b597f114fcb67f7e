/*
 * Parses JSON text into a value tree, reads typed values out of it and writes trees back as text.
 * The member readers look a key up, then hand the value to the matching as-function with the
 * quoted key as its label, so a failure names the member at fault. Parser and type failures come
 * out as DecodingError, and a tree that cannot be written as EncodingError.
 */
#include "XPC/JsonReading.h"

#include <cmath>
#include <limits>

namespace kavo {
namespace {

using Kind = DecodingError::Kind;

std::string typeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "an unknown value";
    }
}

// Null is reported as valueNotFound, another wrong type as typeMismatch: a 5 read as String under
// key a gives "Expected to decode String for "a" but found a number instead." It never returns,
// which lets asInt64 end on a call to it.
[[noreturn]] void mismatch(const Json& value, std::string_view expected, std::string_view what) {
    if (value.is_null()) {
        throw DecodingError(Kind::valueNotFound,
                            "Expected " + std::string(expected) + " value for " + std::string(what) +
                                " but found null instead.");
    }
    throw DecodingError(Kind::typeMismatch, "Expected to decode " + std::string(expected) + " for " +
                                                std::string(what) + " but found " + typeName(value) +
                                                " instead.");
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The member, or null when it is missing; optional readers treat both the same.
const Json* find(const Json& object, std::string_view key) {
    // The library's find() gives end() for a value that is not an object, so an array or a number
    // looks like an object without the key. Call expectObject first where the difference matters.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Zero means no limit on the number of values.
Json parseJSON(std::span<const std::uint8_t> data) { return parseJSON(data, 0); }

// Counts scalars and the opening of each object and array, but not keys: {"a":[1,2]} holds four
// values, so a limit of 3 throws at the 2.
Json parseJSON(std::span<const std::uint8_t> data, std::size_t maxValues) {
    std::size_t values = 0;
    Json::parser_callback_t count = nullptr;
    if (maxValues > 0) {
        count = [&](int, Json::parse_event_t event, Json&) {
            if (event == Json::parse_event_t::value || event == Json::parse_event_t::object_start ||
                event == Json::parse_event_t::array_start) {
                if (++values > maxValues) {
                    // Throwing stops the parse here; returning false would only drop this value
                    // and read on.
                    throw DecodingError(Kind::dataCorrupted, "The given data was not valid JSON. More than " +
                                                                 std::to_string(maxValues) + " values.");
                }
            }
            return true;
        };
    }
    try {
        return Json::parse(data.begin(), data.end(), count);
    } catch (const Json::exception& error) {
        // parse_error, and out_of_range for a number beyond a double's range (1e400).
        throw DecodingError(Kind::dataCorrupted, std::string("The given data was not valid JSON. ") + error.what());
    }
}

Json parseJSON(std::string_view text) {
    return parseJSON(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string dumpJSON(const Json& value) {
    try {
        // Compact output with non-ASCII text left as UTF-8. The strict handler throws on invalid
        // UTF-8 instead of replacing or skipping the bad bytes.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error& error) {
        throw EncodingError(std::string("cannot write JSON: ") + error.what());
    }
}

Bytes dumpJSONBytes(const Json& value) {
    std::string text = dumpJSON(value);
    return Bytes(text.begin(), text.end());
}

void expectObject(const Json& value, std::string_view what) {
    if (!value.is_object()) mismatch(value, "Dictionary", what);
}

std::string asString(const Json& value, std::string_view what) {
    if (!value.is_string()) mismatch(value, "String", what);
    return value.get<std::string>();
}

std::int64_t asInt64(const Json& value, std::string_view what) {
    // get<int64_t>() would truncate 40.5 and wrap 2^64-1, so each number type is checked.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // 9223372036854775807 passes, 9223372036854775808 is refused.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodingError(Kind::dataCorrupted, "Parsed JSON number <" + std::to_string(n) +
                                                         "> for " + std::string(what) + " does not fit in Int64.");
        }
        return static_cast<std::int64_t>(n);
    }
    // is_number_integer() is also true for unsigned values, so the unsigned branch has to come
    // first.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^63 is exactly representable; every double below it that is integral fits.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            // 3.0 and 1e3 are accepted as 3 and 1000, while 40.5 falls through to the error.
            return static_cast<std::int64_t>(d);
        }
        throw DecodingError(Kind::dataCorrupted, "Parsed JSON number <" + value.dump() + "> for " +
                                                     std::string(what) + " does not fit in Int64.");
    }
    mismatch(value, "Int64", what);
}

// Numbers are not taken for booleans: 0 and 1 are mismatches.
bool asBool(const Json& value, std::string_view what) {
    if (!value.is_boolean()) mismatch(value, "Bool", what);
    return value.get<bool>();
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 reads as
// 9007199254740992.
double asDouble(const Json& value, std::string_view what) {
    if (!value.is_number()) mismatch(value, "Double", what);
    return value.get<double>();
}

// The reference points into `object` and is valid only as long as that is. A member that is
// present but null is returned, so the typed readers report it as valueNotFound and a missing one
// as keyNotFound.
const Json& reqMember(const Json& object, std::string_view key) {
    const Json* member = find(object, key);
    if (!member) throw DecodingError(Kind::keyNotFound, "No value associated with key " + quoted(key) + ".");
    return *member;
}

std::string reqString(const Json& object, std::string_view key) { return asString(reqMember(object, key), quoted(key)); }
std::int64_t reqInt64(const Json& object, std::string_view key) { return asInt64(reqMember(object, key), quoted(key)); }
bool reqBool(const Json& object, std::string_view key) { return asBool(reqMember(object, key), quoted(key)); }
double reqDouble(const Json& object, std::string_view key) { return asDouble(reqMember(object, key), quoted(key)); }

// An empty array gives an empty vector; one bad element fails the whole read.
std::vector<std::string> reqStringArray(const Json& object, std::string_view key) {
    const Json& array = reqMember(object, key);
    if (!array.is_array()) mismatch(array, "Array<String>", quoted(key));
    std::vector<std::string> texts;
    texts.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        // The label carries the position, such as "names"[2] for the third element.
        texts.push_back(asString(array[i], quoted(key) + "[" + std::to_string(i) + "]"));
    }
    return texts;
}

// A missing member and a null one both give nothing, but a value of another type still throws.
std::optional<std::string> optString(const Json& object, std::string_view key) {
    const Json* member = find(object, key);
    if (!member || member->is_null()) return std::nullopt;
    return asString(*member, quoted(key));
}

std::optional<bool> optBool(const Json& object, std::string_view key) {
    const Json* member = find(object, key);
    if (!member || member->is_null()) return std::nullopt;
    return asBool(*member, quoted(key));
}

std::optional<double> optDouble(const Json& object, std::string_view key) {
    const Json* member = find(object, key);
    if (!member || member->is_null()) return std::nullopt;
    return asDouble(*member, quoted(key));
}

// Gives the position in `cases` of the one key that is present, and a reference to its value
// inside `value`. With cases a and b, {"b":{}} gives index 1.
std::pair<std::size_t, const Json&> oneOf(const Json& value, std::initializer_list<std::string_view> cases) {
    expectObject(value, "an enumeration");
    const Json* match = nullptr;
    std::size_t index = 0, found = 0;
    std::size_t i = 0;
    for (std::string_view name : cases) {
        // A case whose value is null still counts as present, since only the key is looked up.
        if (const Json* member = find(value, name)) {
            match = member;
            index = i;
            ++found;
        }
        ++i;
    }
    // Neither no case nor two at once is accepted. Keys outside `cases` are not counted, so
    // {"b":1,"x":2} still reads as b.
    if (found != 1) throw DecodingError(Kind::typeMismatch, std::string(invalidKeyCountDescription));
    return {index, *match};
}

}  // namespace kavo
