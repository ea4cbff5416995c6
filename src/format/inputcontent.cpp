// The decompressed content of an input file; see inputcontent.h.
#include "inputcontent.h"

#include <istream>

// Builds exactly one of the two buffers, directly over the stream's own buffer; buffer() returns
// whichever exists, so the stream must outlive this object.
CInputContent::CInputContent(std::istream& stream, bool decompress, bool decodeAhead) {
    if (decompress) {
        m_Decompressed = std::make_unique<CInflatingBuffer>(*stream.rdbuf(), decodeAhead);
    } else {
        m_Ahead = std::make_unique<CReadAheadBuffer>(*stream.rdbuf());
    }
}

std::streambuf& CInputContent::buffer() {
    if (m_Decompressed) {
        return *m_Decompressed;
    }
    return *m_Ahead;
}
