// A JSON text written in pieces; see jsonstream.h.
#include "jsonstream.h"

namespace {

constexpr std::size_t FLUSH_SIZE = 1 << 16;

} // namespace

void CJsonStream::key(const char* name) {
    m_Text += '"';
    m_Text += name;
    m_Text += "\":";
}

void CJsonStream::flushIfFull() {
    if (m_Text.size() >= FLUSH_SIZE) {
        flush();
    }
}

void CJsonStream::flush() {
    m_Out.write(m_Text.data(), static_cast<std::streamsize>(m_Text.size()));
    m_Text.clear();
}
