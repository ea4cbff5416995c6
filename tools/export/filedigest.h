// The MD5 digest of a file's bytes as 32 lowercase hexadecimal digits (OpenSSL
// libcrypto), recorded in the call graph header.
#pragma once

#include <string>
#include <string_view>

// Throws std::runtime_error when libcrypto cannot compute the digest.
std::string md5Hex(std::string_view bytes);
