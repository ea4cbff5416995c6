// The MD5 digests: the test vectors of RFC 1321, a file read in blocks gives
// the digest of its whole content, and a file that cannot be read is named.
#include "md5.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

// Checks the two ways to get an MD5 digest as hex text, from a string in memory and from a file,
// against fixed values and against each other. Files are written into a temporary directory, so
// the same content passes through both functions. A missing file must end in an exception, not in
// a digest.
TEST(Md5Test, DigestsOfTheStandardsTestVectors) {
    const struct {
        const char* m_Text;
        const char* m_Digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    const CTempDir directory;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.m_Text);
        EXPECT_EQ(md5Hex(testCase.m_Text), testCase.m_Digest);
        writeTextFile(directory.file("text"), testCase.m_Text);
        EXPECT_EQ(fileMd5(directory.file("text")), testCase.m_Digest);
    }
}

TEST(Md5Test, AFileOfManyBlocksGivesTheDigestOfItsWholeContent) {
    const CTempDir directory;
    std::string content;
    // Stops at the first length of at least 196625 bytes. The running number keeps stretches of
    // the content different, so a block skipped or read twice would change the digest, and the
    // zero bytes show that the content is not cut at one.
    for (int i = 0; content.size() < 3 * 65536 + 17; ++i) {
        content += std::to_string(i) + '\0';
    }
    writeTextFile(directory.file("large"), content);
    EXPECT_EQ(fileMd5(directory.file("large")), md5Hex(content));
}

TEST(Md5Test, AFileThatCannotBeReadIsNamed) {
    const CTempDir directory;
    const std::string path = directory.file("missing");
    try {
        fileMd5(path);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The message carries the path as passed in, followed by the system's reason.
        EXPECT_EQ(std::string(error.what()), "cannot read " + path + ": No such file or directory");
    }
}

} // namespace
