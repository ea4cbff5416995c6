// Fatal internal errors: violated preconditions inside the program.
//
// Input, configuration and output problems are std::runtime_error. A
// CInternalError means the program itself broke one of its own rules; outside
// input must never lead to one.
#pragma once

#include <stdexcept>
#include <string>

class CInternalError : public std::logic_error {
public:
    // The message is "internal error: " + the violated condition's text.
    explicit CInternalError(const std::string& condition);
    const std::string& getCondition() const { return m_Condition; }

private:
    std::string m_Condition;
};

// Throws CInternalError(condition) when `holds` is false.
inline void requireCondition(bool holds, const char* condition) {
    if (!holds) {
        throw CInternalError(condition);
    }
}
