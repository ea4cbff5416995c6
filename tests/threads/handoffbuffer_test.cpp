// Writing through a second thread: the target gets the same bytes in the same
// order, whatever the block size and the way they were written, and its
// failure reaches the writer.
#include "handoffbuffer.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Writes `text` into `out` in pieces of random sizes, some as single
// characters, some as blocks.
void writeInPieces(std::ostream& out, const std::string& text, uint32_t seed) {
    std::mt19937 random(seed);
    std::size_t written = 0;
    while (written < text.size()) {
        const std::size_t piece = std::min<std::size_t>(random() % 50, text.size() - written);
        if (piece <= 1) {
            out.put(text[written]);
            ++written;
        } else {
            out.write(text.data() + written, static_cast<std::streamsize>(piece));
            written += piece;
        }
    }
}

class HandOffBufferTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HandOffBufferTest, TargetGetsTheSameBytesInOrder) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += std::to_string(i * 7919 % 10007) + (i % 13 == 0 ? "\n" : ",");
    }
    std::ostringstream target;
    CHandOffBuffer buffer(target, GetParam());
    std::ostream out(&buffer);
    writeInPieces(out, text, static_cast<uint32_t>(GetParam()));
    out << 3.25 << ' ' << 42;
    buffer.finish();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(target.str(), text + "3.25 42");
}

// From blocks smaller than most pieces to one block for everything.
INSTANTIATE_TEST_SUITE_P(BlockSizes, HandOffBufferTest,
                         ::testing::Values(std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                           std::size_t{1} << 20));

// A target whose writes fail after a number of bytes.
class CFailingBuffer : public std::streambuf {
public:
    explicit CFailingBuffer(std::size_t limit) : m_Left(limit) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize count) override {
        if (static_cast<std::size_t>(count) > m_Left) {
            throw std::runtime_error("disk full");
        }
        m_Left -= static_cast<std::size_t>(count);
        return count;
    }
    int_type overflow(int_type c) override { return xsputn("", 1) == 1 ? c : traits_type::eof(); }

private:
    std::size_t m_Left;
};

TEST(HandOffBufferTest, TargetFailureIsThrownByFinish) {
    CFailingBuffer failing(10000);
    std::ostream target(&failing);
    target.exceptions(std::ios::badbit);
    CHandOffBuffer buffer(target, 1000);
    std::ostream out(&buffer);
    // Far more than the target takes: the writer must not wait for ever on
    // a thread that stopped writing.
    out << std::string(100000, 'x');
    EXPECT_THROW(buffer.finish(), std::exception);
}

TEST(HandOffBufferTest, DestroyedUnfinishedWithoutWaitingForTheRest) {
    std::ostringstream target;
    {
        CHandOffBuffer buffer(target, 16);
        std::ostream out(&buffer);
        out << std::string(1000, 'y');
    }
    // Whatever was written before the end, it is a prefix of what was given.
    EXPECT_EQ(target.str(), std::string(target.str().size(), 'y'));
}

} // namespace
