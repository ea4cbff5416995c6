// The reasons of gzip errors; see gziperror.h.
#include "gziperror.h"

#include <boost/iostreams/filter/gzip.hpp>

namespace {

namespace gzip = boost::iostreams::gzip;

} // namespace

// Casting the pointer yields null for another exception type where a reference cast would throw,
// so an unrelated error simply gives false.
bool isGzipTrailerMismatch(const std::exception& error) {
    const auto* const gzipError = dynamic_cast<const boost::iostreams::gzip_error*>(&error);
    return gzipError != nullptr &&
           (gzipError->error() == gzip::bad_crc || gzipError->error() == gzip::bad_length);
}

std::string describeGzipError(const std::exception& error) {
    const auto* const gzipError = dynamic_cast<const boost::iostreams::gzip_error*>(&error);
    if (gzipError == nullptr) {
        return error.what();
    }
    // CGzipInflater raises bad_header also for stray bytes after a complete member, and bad_footer
    // whether the source ends inside the deflate data or inside the 8-byte trailer.
    switch (gzipError->error()) {
    case gzip::bad_crc:
        return "gzip error: the CRC-32 in the gzip trailer does not match the data";
    case gzip::bad_length:
        return "gzip error: the length in the gzip trailer does not match the data";
    case gzip::bad_header:
        return "gzip error: no gzip header where one should start";
    case gzip::bad_method:
        return "gzip error: a compression method other than deflate";
    case gzip::bad_footer:
        return "gzip error: the compressed data ends early";
    // An error built from a zlib_error, as failData() does, reports this code, whatever the zlib
    // code inside it.
    case gzip::zlib_error:
        return "gzip error: the compressed data is damaged";
    default:
        return error.what();
    }
}
