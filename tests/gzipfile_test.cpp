// The gzip writer: what it writes reads back, its header says the level, the
// default level gives the bytes of Boost's gzip compressor (which wrote the
// results document and the generated input files before), and a write that
// fails ends the file at once.
#include "gzipfile.h"
#include "testsupport/gunzip.h"
#include "testsupport/testutil.h"

#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Bytes that do not compress.
std::string noise(std::size_t size) {
    std::string bytes;
    uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    return bytes;
}

// Text that compresses, in lines of different lengths.
std::string lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "\t<Instruction primary=\"" + std::to_string(0x401000 + 7 * i) + "\" secondary=\"" +
                std::to_string(0x402000 + 5 * i) + "\"/>\n";
    }
    return text;
}

std::vector<std::vector<std::string>> pieceCases() {
    const std::string random = noise(300000);
    const std::string text = lines(40000);
    return {
        {},
        {"", "a"},
        {std::string(200000, 'x'), "tail"},
        {random.substr(0, 70000), random.substr(70000)},
        {text.substr(0, 1), text.substr(1, 65535), text.substr(65536)},
    };
}

std::string writeGzip(const std::string& path, const std::vector<std::string>& pieces, int level) {
    CGzipFile file(path, "case", level);
    for (const std::string& piece : pieces) {
        file.write(piece);
    }
    file.close();
    return readTextFile(path);
}

TEST(GzipFileTest, WhatIsWrittenReadsBackWithTheHeaderOfItsLevel) {
    const CTempDir dir;
    const struct {
        int m_Level;
        char m_ExtraFlags;
    } levels[] = {{CGzipFile::FASTEST, 4}, {CGzipFile::DEFAULT, 0}};
    const std::vector<std::vector<std::string>> cases = pieceCases();
    for (const auto& level : levels) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            SCOPED_TRACE("level " + std::to_string(level.m_Level) + ", case " + std::to_string(c));
            std::string expected;
            for (const std::string& piece : cases[c]) {
                expected += piece;
            }
            const std::string bytes = writeGzip(dir.file("case.gz"), cases[c], level.m_Level);
            EXPECT_EQ(gunzip(bytes), expected);
            // No time stamp, the level's extra flags, unknown system.
            EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) +
                                               level.m_ExtraFlags + '\xff');
        }
    }
}

TEST(GzipFileTest, TheDefaultLevelWritesTheBytesOfBoostsCompressor) {
    const CTempDir dir;
    for (const std::vector<std::string>& pieces : pieceCases()) {
        std::ostringstream boostBytes;
        {
            namespace io = boost::iostreams;
            io::filtering_ostream compressed;
            compressed.push(io::gzip_compressor(io::gzip_params(
                io::gzip::default_compression, io::gzip::deflated, io::gzip::default_window_bits,
                io::gzip::default_mem_level, io::gzip::default_strategy, "", "", 0)));
            compressed.push(boostBytes);
            for (const std::string& piece : pieces) {
                compressed.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            }
        }
        EXPECT_EQ(writeGzip(dir.file("case.gz"), pieces, CGzipFile::DEFAULT), boostBytes.str())
            << pieces.size() << " pieces";
    }
}

// /dev/full takes nothing: the first write fails, each later call fails at
// once, and nothing loops.
TEST(GzipFileTest, AFullDeviceEndsTheFileWithAnError) {
    const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    CGzipFile file(descriptor, "out/p.flowGraphs", CGzipFile::FASTEST);
    const std::string bytes = noise(300000);
    const auto expectFailure = [](const auto& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "cannot write out/p.flowGraphs: No space left on device");
        }
    };
    // 300 KB that do not compress fill zlib's output buffer several times.
    expectFailure([&] { file.write(bytes); });
    expectFailure([&] { file.write("more"); });
    expectFailure([&] { file.close(); });
}

} // namespace
