// A JSON text written in pieces: the text is collected in a string and handed
// to an output stream whenever it has grown past about 64 KiB, so that memory
// stays flat however large the document is. The JSON results file and the
// HTML report's data write through it.
#pragma once

#include "jsontext.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class CJsonStream {
public:
    // Strings get the escapes of `target` (jsontext.h).
    explicit CJsonStream(std::ostream& out, EJsonTarget target = EJsonTarget::File)
        : m_Out(out), m_Target(target) {}

    // The text not yet handed on, to append to directly.
    std::string& text() { return m_Text; }
    // Appends `text` as it is (punctuation, markup, text already JSON).
    CJsonStream& operator<<(std::string_view text) {
        m_Text += text;
        return *this;
    }
    // "name": (the name is the writer's own, not escaped)
    void key(const char* name);
    void string(std::string_view value) { appendJsonString(m_Text, value, m_Target); }
    void number(double value) { appendJsonNumber(m_Text, value); }
    void count(uint64_t value) { m_Text += std::to_string(value); }
    void address(uint64_t value) { appendJsonAddress(m_Text, value); }
    void boolean(bool value) { m_Text += value ? "true" : "false"; }

    // Hands the text on once it has grown past the piece size.
    void flushIfFull();
    // Hands all of the text on.
    void flush();

private:
    std::ostream& m_Out;
    EJsonTarget m_Target;
    std::string m_Text;
};
