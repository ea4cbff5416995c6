// MD5 of a file through OpenSSL's EVP interface; see filemd5.h.
#include "filemd5.h"

#include "hex.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

std::string fileMd5(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    // Frees the context on every path, including the throws below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("cannot compute the MD5 digest of " + path);
    }
    std::vector<char> block(1 << 16);
    // The last block is usually short and sets the stream's fail state, so gcount decides what is
    // hashed: 150000 bytes arrive as 65536, 65536 and 18928. An empty file hashes nothing and
    // yields the digest of no data.
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize count = file.gcount();
        if (count > 0 &&
            EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count)) != 1) {
            throw std::runtime_error("cannot compute the MD5 digest of " + path);
        }
    }
    // Reaching the end also sets failbit, so only badbit tells a real read error.
    if (file.bad()) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw std::runtime_error("cannot compute the MD5 digest of " + path);
    }
    // MD5 fills 16 bytes of the larger buffer, which gives the 32 digits.
    return hexBytes(digest, length);
}
