#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "XPC/RemoteError.h"

namespace kavo {

// Insertion-ordered, so records are written with their members in declaration order.
using Json = nlohmann::ordered_json;

// Why a record could not be read. The kinds are those of an ordinary JSON decoder: a value
// of the wrong JSON type (or a wrong number of case keys), a missing member, a null where a
// value is due, and text that is not JSON or a number the field cannot hold.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

    DecodingError(Kind kind, std::string description)
        : std::runtime_error(description), kind_(kind), description_(std::move(description)) {}

    Kind kind() const { return kind_; }
    const std::string& description() const { return description_; }

private:
    Kind kind_;
    std::string description_;
};

// A record that cannot be written: a path or password that is not UTF-8, a non-finite date.
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The description of the error for an enumeration object without exactly one case key.
inline constexpr std::string_view invalidKeyCountDescription = "Invalid number of keys found, expected one.";

// Parses UTF-8 JSON text; anything that is not one complete JSON value (empty input, invalid
// UTF-8, trailing garbage, a number too large for a double) is dataCorrupted.
Json parseJSON(std::span<const std::uint8_t> data);
Json parseJSON(std::string_view text);
// The same for a record that is small by nature: more than `maxValues` values (scalars and
// containers) is dataCorrupted, found before the whole document has been built.
Json parseJSON(std::span<const std::uint8_t> data, std::size_t maxValues);

// Compact JSON (no white space, members in insertion order, non-ASCII written as UTF-8,
// '/' not escaped). Integers print as plain decimals; doubles as the shortest text that
// reads back to the same value, an integral one with ".0" (1700000000.0), large or tiny
// magnitudes with an exponent (1e+21). Throws EncodingError for text that is not UTF-8.
std::string dumpJSON(const Json& value);
Bytes dumpJSONBytes(const Json& value);

// The reading rules, in one place. `what` names the value in error descriptions.
// Value level:
void expectObject(const Json& value, std::string_view what);
std::string asString(const Json& value, std::string_view what);
// A JSON number with an integral value in range; 40.5 and 2^64-1 fail (dataCorrupted), 40.0 reads as 40.
std::int64_t asInt64(const Json& value, std::string_view what);
bool asBool(const Json& value, std::string_view what);  // true/false only, never 0/1
double asDouble(const Json& value, std::string_view what);

// Member level, on an object that expectObject accepted. A required member that is missing
// is keyNotFound, one that is null valueNotFound; an optional member that is missing or null
// gives nothing; a present value of the wrong kind is typeMismatch either way.
const Json& reqMember(const Json& object, std::string_view key);
std::string reqString(const Json& object, std::string_view key);
std::int64_t reqInt64(const Json& object, std::string_view key);
bool reqBool(const Json& object, std::string_view key);
double reqDouble(const Json& object, std::string_view key);
std::vector<std::string> reqStringArray(const Json& object, std::string_view key);
std::optional<std::string> optString(const Json& object, std::string_view key);
std::optional<bool> optBool(const Json& object, std::string_view key);
std::optional<double> optDouble(const Json& object, std::string_view key);

// An enumeration object: exactly one of `cases` must be a member (other members are
// ignored). Gives the index of that case and its value; otherwise typeMismatch with
// invalidKeyCountDescription.
std::pair<std::size_t, const Json&> oneOf(const Json& value, std::initializer_list<std::string_view> cases);

}  // namespace kavo
