// Decompressing input files with ISA-L (CInflatingBuffer), on the reading
// thread and decoded ahead on a thread of its own: the content of every
// member, every kind of damage as Boost's gzip decompressor showed it, and
// a trailer whose CRC-32 or length does not match after all the data.
#include "binaryinput.h"
#include "inflatingbuffer.h"

#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// One gzip member of `content` made by zlib, with a header that carries the
// optional fields of `flags` (FEXTRA 4, FNAME 8, FCOMMENT 16, FHCRC 2).
std::string gzipMember(const std::string& content, int level = 6, int flags = 0) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string body(deflateBound(&stream, content.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(body.data());
    stream.avail_out = static_cast<uInt>(body.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    body.resize(stream.total_out);
    deflateEnd(&stream);
    std::string member = {'\x1f', '\x8b', '\x08', static_cast<char>(flags), 0, 0, 0, 0, 0, 3};
    if ((flags & 4) != 0) {
        member += std::string("\x05\x00"
                              "extra",
                              7);
    }
    if ((flags & 8) != 0) {
        member += std::string("name.callGraph\0", 15);
    }
    if ((flags & 16) != 0) {
        member += std::string("a comment\0", 10);
    }
    if ((flags & 2) != 0) {
        member += std::string("\x12\x34", 2);
    }
    member += body;
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                 static_cast<uInt>(content.size())));
    const auto size = static_cast<uint32_t>(content.size());
    for (const uint32_t field : {crc, size}) {
        for (int i = 0; i < 4; ++i) {
            member += static_cast<char>((field >> (8 * i)) & 0xff);
        }
    }
    return member;
}

// Content that compresses into many deflate blocks: repeated records with
// random fields, as an export has.
std::string recordLikeContent(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string content;
    while (content.size() < size) {
        content += "mov rax, [rbp - 8]";
        for (int i = 0; i < 12; ++i) {
            content += static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 4);
        }
    }
    content.resize(size);
    return content;
}

struct CRead {
    std::string m_Data;
    // The error's text, empty when the content ended without one.
    std::string m_Error;
    // Its gzip error code (boost::iostreams::gzip::...), -1 without one.
    int m_Code = -1;
};

// Reads all of `buffer` in reads of `chunk` bytes.
CRead readFrom(std::streambuf& buffer, std::size_t chunk = 1000) {
    CRead read;
    std::vector<char> piece(chunk);
    try {
        while (true) {
            const std::streamsize got =
                buffer.sgetn(piece.data(), static_cast<std::streamsize>(piece.size()));
            if (got <= 0) {
                break;
            }
            read.m_Data.append(piece.data(), static_cast<std::size_t>(got));
        }
    } catch (const boost::iostreams::gzip_error& error) {
        read.m_Error = error.what();
        read.m_Code = error.error();
        // Every read after the error fails the same way.
        EXPECT_THROW(buffer.sgetc(), boost::iostreams::gzip_error);
    }
    return read;
}

CRead readAll(const std::string& compressed, bool decodeAhead, std::size_t chunk = 1000) {
    std::istringstream stream(compressed);
    CInflatingBuffer buffer(*stream.rdbuf(), decodeAhead);
    return readFrom(buffer, chunk);
}

// The same through Boost's gzip decompressor behind a CReadAheadBuffer, as
// input files were read before ISA-L.
CRead readAllAsBefore(const std::string& compressed) {
    std::istringstream stream(compressed);
    boost::iostreams::filtering_istreambuf decompressed;
    decompressed.push(boost::iostreams::gzip_decompressor(15, 4096));
    decompressed.push(stream);
    CReadAheadBuffer buffer(decompressed);
    return readFrom(buffer);
}

const std::string g_GzipError =
    boost::iostreams::gzip_error(boost::iostreams::gzip::bad_crc).what();

} // namespace

TEST(InflatingBufferTest, ReadsEveryMemberWithAnyHeader) {
    const std::string large = recordLikeContent(3'000'000, 1);
    const std::string small = recordLikeContent(5000, 2);
    struct CCase {
        const char* m_Name;
        std::string m_Compressed;
        std::string m_Content;
    };
    const std::vector<CCase> cases = {
        {"large", gzipMember(large), large},
        {"stored blocks", gzipMember(small, 0), small},
        {"empty member", gzipMember(""), ""},
        {"every optional header field", gzipMember(small, 9, 4 | 8 | 16 | 2), small},
        {"members one after another",
         gzipMember(large.substr(0, 1'000'001)) + gzipMember("") +
             gzipMember(large.substr(1'000'001), 1, 8),
         large},
    };
    for (const CCase& test : cases) {
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(test.m_Name) + (ahead ? ", decoded ahead" : ""));
            const CRead read = readAll(test.m_Compressed, ahead);
            EXPECT_EQ(read.m_Error, "");
            EXPECT_TRUE(read.m_Data == test.m_Content) << read.m_Data.size();
        }
    }
    // Reads of one byte and of more than a block give the same bytes.
    EXPECT_TRUE(readAll(gzipMember(small), false, 1).m_Data == small);
    EXPECT_TRUE(readAll(gzipMember(large), true, 1 << 20).m_Data == large);
}

TEST(InflatingBufferTest, DamageShowsAsWithBoostsDecompressor) {
    const std::string content = recordLikeContent(2'000'000, 3);
    const std::string member = gzipMember(content);
    const auto flipped = [&](std::size_t at) {
        std::string damaged = member;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        return damaged;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no data", ""},
        {"not gzip", content.substr(0, 100)},
        {"method other than deflate", member.substr(0, 2) + '\x07' + member.substr(3)},
        {"header cut short", member.substr(0, 8)},
        {"dynamic block header damaged", member.substr(0, 12) + std::string(40, '\xee')},
        {"wrong CRC-32", flipped(member.size() - 8)},
        {"trailer cut short", member.substr(0, member.size() - 3)},
        {"no trailer", member.substr(0, member.size() - 8)},
        {"bytes after the member", member + "junk"},
        {"zeros after the member", member + std::string(8, '\0')},
        {"cut in the middle", member.substr(0, member.size() / 2)},
        {"damaged in the middle", flipped(member.size() / 2)},
        {"second member damaged", member + flipped(member.size() / 3)},
    };
    for (const auto& [name, compressed] : cases) {
        const CRead expected = readAllAsBefore(compressed);
        EXPECT_EQ(expected.m_Error, g_GzipError) << name;
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(name) + (ahead ? ", decoded ahead" : ""));
            const CRead read = readAll(compressed, ahead);
            EXPECT_EQ(read.m_Error, g_GzipError);
            EXPECT_EQ(read.m_Code, expected.m_Code);
            if (expected.m_Code == boost::iostreams::gzip::bad_crc) {
                // Damage that still decodes, found by the CRC-32: the whole
                // member comes before the error, where Boost's decompressor
                // lost the last KiB.
                EXPECT_GT(read.m_Data.size(), expected.m_Data.size());
                EXPECT_TRUE(read.m_Data.starts_with(expected.m_Data));
            } else {
                EXPECT_EQ(read.m_Data.size(), expected.m_Data.size());
                EXPECT_TRUE(read.m_Data == expected.m_Data);
            }
        }
    }
}

TEST(InflatingBufferTest, ATrailerThatDoesNotMatchFailsAfterAllTheDataBeforeIt) {
    namespace gzip = boost::iostreams::gzip;
    const std::string content = recordLikeContent(2'500'000, 4);
    const std::string first = content.substr(0, 1'200'000);
    const std::string second = content.substr(1'200'000);
    const auto damaged = [](std::string member, std::size_t fromEnd) {
        member[member.size() - fromEnd] = static_cast<char>(member[member.size() - fromEnd] ^ 0x41);
        return member;
    };
    struct CCase {
        const char* m_Name;
        std::string m_Compressed;
        // What is read before the error.
        std::string m_Data;
        int m_Code;
    };
    const std::vector<CCase> cases = {
        {"wrong CRC-32", damaged(gzipMember(content), 8), content, gzip::bad_crc},
        {"wrong length", damaged(gzipMember(content), 4), content, gzip::bad_length},
        {"length off by 2^24", damaged(gzipMember(content), 1), content, gzip::bad_length},
        {"wrong length of an empty member", damaged(gzipMember(""), 4), "", gzip::bad_length},
        {"both wrong: the CRC-32 is told", damaged(damaged(gzipMember(content), 8), 4), content,
         gzip::bad_crc},
        // The members after the one that does not match are not read.
        {"wrong length of the first of two members",
         damaged(gzipMember(first), 3) + gzipMember(second), first, gzip::bad_length},
        {"wrong length of the second of three members",
         gzipMember(first) + damaged(gzipMember(second), 2) + gzipMember("more"), content,
         gzip::bad_length},
    };
    for (const CCase& test : cases) {
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(test.m_Name) + (ahead ? ", decoded ahead" : ""));
            const CRead read = readAll(test.m_Compressed, ahead);
            EXPECT_EQ(read.m_Code, test.m_Code);
            EXPECT_EQ(read.m_Data.size(), test.m_Data.size());
            EXPECT_TRUE(read.m_Data == test.m_Data);
        }
    }
}
