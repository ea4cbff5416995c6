// The content of an input file as the readers see it: gunzipped when the file
// is compressed, and read ahead in large chunks.
#pragma once

#include "binaryinput.h"
#include "inflatingbuffer.h"

#include <iosfwd>
#include <memory>

class CInputContent {
public:
    // Reads `stream` through the gzip decompressor when `decompress` is set
    // (decoding ahead on a thread of its own when `decodeAhead` is set too),
    // else as it is. Errors of damaged compressed data reach the reads as
    // std::ios_base::failure.
    CInputContent(std::istream& stream, bool decompress, bool decodeAhead = false);
    CInputContent(const CInputContent&) = delete;
    CInputContent& operator=(const CInputContent&) = delete;

    std::streambuf& buffer();

private:
    std::unique_ptr<CInflatingBuffer> m_Decompressed;
    std::unique_ptr<CReadAheadBuffer> m_Ahead;
};
