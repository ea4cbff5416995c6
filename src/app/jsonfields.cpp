// Fields of a JSON object read back with clear errors; see jsonfields.h.
#include "jsonfields.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace json = boost::json;

std::string CJsonFields::shown(const json::value& value) {
    constexpr std::size_t LONGEST = 40;
    std::string text;
    if (value.is_double()) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value.get_double()).ptr;
        text.assign(digits, end);
    } else {
        text = json::serialize(value);
    }
    if (text.size() > LONGEST) {
        text.resize(LONGEST - 3);
        text += "...";
    }
    return text;
}

const json::object& CJsonFields::objectOf(const json::value& value, const std::string& what) {
    if (const json::object* object = value.if_object()) {
        return *object;
    }
    throw std::runtime_error(what + " is " + shown(value) + ", not a JSON object");
}

const json::value& CJsonFields::field(const std::string& key) const {
    const json::value* value = m_Object.if_contains(key);
    if (value == nullptr) {
        throw std::runtime_error("it has no " + nameOf(key));
    }
    return *value;
}

uint64_t CJsonFields::countOf(const json::value& value, const std::string& what, uint64_t smallest,
                              uint64_t largest) {
    std::optional<uint64_t> number;
    if (const uint64_t* unsignedValue = value.if_uint64()) {
        number = *unsignedValue;
    } else if (const int64_t* signedValue = value.if_int64(); signedValue && *signedValue >= 0) {
        number = static_cast<uint64_t>(*signedValue);
    } else if (const double* real = value.if_double(); real && *real >= 0.0 &&
                                                       *real < 18446744073709551616.0 &&
                                                       std::floor(*real) == *real) {
        // A whole number written with a fraction or an exponent ("2.0", "1e3").
        number = static_cast<uint64_t>(*real);
    }
    if (!number || *number < smallest || *number > largest) {
        throw std::runtime_error(what + " is " + shown(value) + ", not a whole number from " +
                                 std::to_string(smallest) + " to " + std::to_string(largest));
    }
    return *number;
}

uint64_t CJsonFields::count(const std::string& key, uint64_t smallest, uint64_t largest) const {
    return countOf(field(key), nameOf(key), smallest, largest);
}

double CJsonFields::number(const std::string& key, double smallest, double largest,
                           const std::string& meaning) const {
    const json::value& value = field(key);
    std::optional<double> number;
    if (value.is_double()) {
        number = value.get_double();
    } else if (value.is_uint64()) {
        number = static_cast<double>(value.get_uint64());
    } else if (value.is_int64()) {
        number = static_cast<double>(value.get_int64());
    }
    if (!number || !std::isfinite(*number) || *number < smallest || *number > largest) {
        throw std::runtime_error(nameOf(key) + " is " + shown(value) + ", not " + meaning);
    }
    return *number;
}

std::string CJsonFields::textOf(const json::value& value, const std::string& what) {
    if (const json::string* text = value.if_string()) {
        return std::string(*text);
    }
    throw std::runtime_error(what + " is " + shown(value) + ", not a string");
}

std::string CJsonFields::text(const std::string& key) const {
    return textOf(field(key), nameOf(key));
}

const json::array& CJsonFields::list(const std::string& key) const {
    const json::value& value = field(key);
    if (const json::array* entries = value.if_array()) {
        return *entries;
    }
    throw std::runtime_error(nameOf(key) + " is " + shown(value) + ", not a list");
}

const json::object& CJsonFields::object(const std::string& key) const {
    return objectOf(field(key), nameOf(key));
}
