// What went wrong in a gzip input, in words: Boost's gzip_error says only
// "gzip error" whatever it was.
#pragma once

#include <exception>
#include <string>

// Whether `error` is a gzip error of the trailer's checks: the CRC-32 or the
// length it records does not match the data that was decompressed. The
// compressed data itself ended where it should, so everything before the
// trailer was decompressed; it cannot be trusted, though.
bool isGzipTrailerMismatch(const std::exception& error);

// The reason of a gzip error (a std::ios_base::failure from the inflaters)
// for a message: "gzip error: the CRC-32 in the gzip trailer does not match
// the data", "gzip error: the compressed data is damaged", ...; any other
// error's own text.
std::string describeGzipError(const std::exception& error);
