// MD5 digests (RFC 1321) as 32 lowercase hexadecimal digits: the hash of the
// executable in a call graph file, and the key of the export cache. Computed
// here, with no library: the differ and the exporter share it, and a build
// without the exporter needs no cryptography library for it.
#pragma once

#include <string>
#include <string_view>

// The digest of `bytes`.
std::string md5Hex(std::string_view bytes);

// The digest of a file's content, read in blocks so that a large program is
// never held in memory whole. Throws std::runtime_error "cannot read <path>:
// <reason>" when the file cannot be opened or read.
std::string fileMd5(const std::string& path);
