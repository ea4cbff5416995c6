// The content of an input file as the readers see it: gunzipped when the file
// is compressed, and read ahead in large chunks.
#pragma once

#include "binaryinput.h"

#include <boost/iostreams/filtering_streambuf.hpp>
#include <iosfwd>

class CInputContent {
public:
    // Reads `stream` through the gzip decompressor when `decompress` is set,
    // else as it is. Errors of damaged compressed data reach the reads as
    // std::ios_base::failure.
    CInputContent(std::istream& stream, bool decompress);
    CInputContent(const CInputContent&) = delete;
    CInputContent& operator=(const CInputContent&) = delete;

    std::streambuf& buffer() { return m_Ahead; }

private:
    static std::streambuf& source(boost::iostreams::filtering_istreambuf& decompressed,
                                  std::istream& stream, bool decompress);

    boost::iostreams::filtering_istreambuf m_Decompressed;
    CReadAheadBuffer m_Ahead;
};
