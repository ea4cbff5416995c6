// Reading back the fields of a JSON object this program wrote (a batch
// summary, a pair record), from a file a user or a stop may have damaged:
// each field of the type and range it is written with, or an error that
// names the field and what it holds instead of Boost.JSON's own message.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <limits>
#include <string>

class CJsonFields {
public:
    // The fields of `object`; their names in messages start with `prefix`
    // ("functions." for "functions.matched").
    explicit CJsonFields(const boost::json::object& object, std::string prefix = "")
        : m_Object(object), m_Prefix(std::move(prefix)) {}

    // The object `value` holds. Throws std::runtime_error "<what> is <value>,
    // not a JSON object".
    static const boost::json::object& objectOf(const boost::json::value& value,
                                               const std::string& what);

    // A count is a whole number, also one written as "2.0" or "1e3".
    // Each throws std::runtime_error "it has no \"key\"" for a missing field,
    // and "\"key\" is <the value>, not <what it must be>" for one of another
    // type or range.
    const boost::json::value& field(const std::string& key) const;
    // The field, or null when it is missing.
    const boost::json::value* find(const std::string& key) const {
        return m_Object.if_contains(key);
    }
    uint64_t count(const std::string& key, uint64_t smallest = 0,
                   uint64_t largest = std::numeric_limits<uint64_t>::max()) const;
    // A finite number from `smallest` to `largest`, "not <meaning>" otherwise.
    double number(const std::string& key, double smallest, double largest,
                  const std::string& meaning) const;
    std::string text(const std::string& key) const;
    const boost::json::array& list(const std::string& key) const;
    const boost::json::object& object(const std::string& key) const;

    // The same for a value that is no field (an element of a list), named
    // `what` in the message.
    static uint64_t countOf(const boost::json::value& value, const std::string& what,
                            uint64_t smallest = 0,
                            uint64_t largest = std::numeric_limits<uint64_t>::max());
    static std::string textOf(const boost::json::value& value, const std::string& what);

    // A value as a message shows it: its JSON text, cut short past 40 bytes.
    static std::string shown(const boost::json::value& value);

private:
    std::string nameOf(const std::string& key) const { return "\"" + m_Prefix + key + "\""; }

    const boost::json::object& m_Object;
    std::string m_Prefix;
};
