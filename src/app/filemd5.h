// The MD5 digest of a file's content, the key of the export cache.
#pragma once

#include <string>

// 32 lowercase hexadecimal digits, read in blocks so that a large program is
// never held in memory whole. Throws std::runtime_error "cannot read <path>:
// <reason>" when the file cannot be opened or read, and "cannot compute the
// MD5 digest of <path>" when libcrypto fails.
std::string fileMd5(const std::string& path);
