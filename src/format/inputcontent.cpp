// The decompressed content of an input file; see inputcontent.h.
#include "inputcontent.h"

#include <boost/iostreams/filter/gzip.hpp>
#include <istream>

// m_Decompressed is declared before m_Ahead, so the chain exists when source() fills it and
// returns the buffer to read from. `stream` is held by reference and must outlive this object.
CInputContent::CInputContent(std::istream& stream, bool decompress)
    : m_Ahead(source(m_Decompressed, stream, decompress)) {}

std::streambuf& CInputContent::source(boost::iostreams::filtering_istreambuf& decompressed,
                                      std::istream& stream, bool decompress) {
    if (!decompress) {
        return *stream.rdbuf();
    }
    decompressed.push(boost::iostreams::gzip_decompressor(15, 4096));
    decompressed.push(stream);
    return decompressed;
}
