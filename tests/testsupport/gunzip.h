// Decompression of gzip files for the tests, straight through zlib, so that
// the container is checked by another reader than the one that wrote it.
#pragma once

#include <stdexcept>
#include <string>
#include <zlib.h>

// The content of `bytes`, which must be exactly one gzip member (zlib checks
// the CRC-32 and the length in the trailer). Throws std::runtime_error for
// damaged data, a truncated member or bytes after it.
inline std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        throw std::runtime_error("inflateInit2 failed");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string content;
    char buffer[1 << 14];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        content.append(buffer, sizeof buffer - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    const uInt remaining = stream.avail_in;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("not a complete gzip member (zlib result " +
                                 std::to_string(result) + ")");
    }
    if (remaining != 0) {
        throw std::runtime_error(std::to_string(remaining) + " bytes after the gzip member");
    }
    return content;
}
