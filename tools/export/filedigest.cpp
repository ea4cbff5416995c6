// MD5 through OpenSSL's EVP interface.
#include "filedigest.h"

#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

// Hashes the bytes in one pass and spells the digest as hexadecimal text, high nibble first, so
// the byte 0x3a becomes "3a". The context is released on every path, including the throw, and a
// failed allocation is reported like a failed digest step.
std::string md5Hex(std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw std::runtime_error("cannot compute the MD5 digest");
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0xF]);
    }
    return text;
}
