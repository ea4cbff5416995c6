// The gzip writer on several threads: one member that reads back as what was
// written for sizes around the block size, the same bytes at 2 and 8 threads
// whatever the sizes of the writes, the bytes of one thread up to one block,
// and a failing write that ends the file with an error.
#include "gzipfile.h"
#include "testsupport/gunzip.h"
#include "testsupport/testutil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t BLOCK = CGzipFileBlocks::BLOCKSIZE;

// Lines that compress and repeat across block boundaries, with stretches of
// bytes that do not.
std::string content(std::size_t size) {
    std::string text;
    uint32_t state = 12345;
    for (std::size_t i = 0; text.size() < size; ++i) {
        if (i % 5000 == 4999) {
            for (int n = 0; n < 3000; ++n) {
                state = state * 1103515245u + 12345u;
                text.push_back(static_cast<char>(state >> 24));
            }
        }
        text += "\t\t\t\t<Instruction primary=\"" + std::to_string(0x401000 + 7 * (i % 900)) +
                "\" secondary=\"" + std::to_string(0x402000 + 5 * i) + "\"/>\n";
    }
    text.resize(size);
    return text;
}

// Writes `text` in pieces of `piece` bytes (the last one shorter).
std::string writeGzip(const std::string& path, std::string_view text, unsigned threads,
                      std::size_t piece) {
    CGzipFile file(path, "case", CGzipFile::DEFAULT, threads);
    while (!text.empty()) {
        const std::size_t size = std::min(piece, text.size());
        file.write(text.substr(0, size));
        text.remove_prefix(size);
    }
    file.close();
    return readTextFile(path);
}

TEST(GzipFileBlocksTest, ReadsBackAsWrittenAndIsTheSameBytesAtAnyThreadCount) {
    const CTempDir dir;
    const std::size_t sizes[] = {0, 1, BLOCK - 1, BLOCK, BLOCK + 1, 3 * BLOCK + 54321};
    const std::string all = content(sizes[std::size(sizes) - 1]);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string_view text(all.data(), size);
        const std::string two = writeGzip(dir.file("two.gz"), text, 2, 100000);
        const std::string eight = writeGzip(dir.file("eight.gz"), text, 8, 7777);
        const std::string one = writeGzip(dir.file("one.gz"), text, 1, 65536);
        // gunzip() takes exactly one member and checks its CRC-32 and length.
        EXPECT_EQ(gunzip(two), text);
        EXPECT_TRUE(two == eight) << two.size() << " and " << eight.size() << " bytes";
        EXPECT_EQ(two.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
        if (size <= BLOCK) {
            EXPECT_TRUE(two == one) << two.size() << " and " << one.size() << " bytes";
        } else {
            EXPECT_NE(two, one);
        }
    }
}

// /dev/full takes nothing: a write within a few blocks fails, each later call
// fails at once, and nothing loops.
TEST(GzipFileBlocksTest, AFullDeviceEndsTheFileWithAnError) {
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0) << std::strerror(errno);
        CGzipFile file(descriptor, "out/a vs b.Tavrel", CGzipFile::DEFAULT, threads);
        const std::string block = content(BLOCK);
        const std::string expected = "cannot write out/a vs b.Tavrel: No space left on device";
        // Blocks pending are at most twice the threads; one more waits for
        // the oldest, whose output then fails.
        std::size_t writes = 0;
        bool failed = false;
        while (!failed && writes < 2 * threads + 3) {
            try {
                file.write(block);
                ++writes;
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), expected);
                failed = true;
            }
        }
        EXPECT_TRUE(failed) << writes << " blocks written without an error";
        for (const auto& call : {std::function<void()>([&] { file.write("more"); }),
                                 std::function<void()>([&] { file.close(); })}) {
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), expected);
            }
        }
    }
}

} // namespace
