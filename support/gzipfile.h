// A gzip file written with zlib's deflate straight to a file descriptor, so
// that the first failing write ends the file with an error instead of being
// retried for ever: the exports' input files, the compressed results
// document, the input files the tests and the program generator write.
// One gzip member: no file name, no comment, modification time 0, zlib's
// default window and memory sizes. With two threads or more the data is
// deflated in blocks on that many threads (gzipfileblocks.h): the same
// content, the same bytes at any such number of threads, and slightly larger
// than one deflate stream over the whole input; a file of at most one block
// is the same bytes either way.
#pragma once

#include "gzipfileblocks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

class CGzipFile {
public:
    // zlib's compression level: 1 (Z_BEST_SPEED) for the exports, zlib's
    // default (Z_DEFAULT_COMPRESSION) for the rest. The header's extra flags
    // say which, as gzip(1) writes them.
    static constexpr int FASTEST = Z_BEST_SPEED;
    static constexpr int DEFAULT = Z_DEFAULT_COMPRESSION;

    // Creates (or empties) `path` for writing; `name` is the file that
    // messages name (the final name of a temporary file). Throws
    // std::runtime_error "cannot create <name>: <reason>". Nothing is written
    // before the first write() or close().
    CGzipFile(const std::string& path, std::string name, int level, unsigned threads = 1);
    // Writes to `descriptor`, which it owns from now on (closes it).
    CGzipFile(int descriptor, std::string name, int level, unsigned threads = 1);
    // Closes the descriptor; a file not finished with close() stays incomplete.
    ~CGzipFile();
    CGzipFile(const CGzipFile&) = delete;
    CGzipFile& operator=(const CGzipFile&) = delete;

    // Compresses `bytes` into the file. Throws std::runtime_error
    // "cannot write <name>: <reason>" at the first write that fails or writes
    // nothing (a full disk, a file size limit); every later call throws the
    // same message.
    void write(std::string_view bytes);
    // Writes the rest of the compressed data and the gzip trailer, then closes
    // the file. Throws as write() does, or when closing reports an error.
    void close();

private:
    void startStream(int level, unsigned threads);
    void checkWritable() const;
    void deflateInput(int flush);
    // Runs `step` of the block compressor; a failure of zlib's ends the file.
    template <typename Step>
    void runBlocks(const Step& step);
    void writeOutput(const unsigned char* bytes, std::size_t size);
    void writeAll(const unsigned char* bytes, std::size_t size);
    [[noreturn]] void fail(const std::string& reason);

    int m_Descriptor = -1;
    std::string m_Name;
    z_stream m_Stream{};
    bool m_StreamOpen = false;
    std::string m_Failure; // the message of the first failure
    bool m_HeaderWritten = false;
    unsigned char m_ExtraFlags = 0; // of the header
    uint32_t m_Crc = 0;
    uint32_t m_Size = 0; // of the uncompressed data, modulo 2^32 as gzip keeps it
    std::vector<unsigned char> m_Output;
    std::unique_ptr<CGzipFileBlocks> m_Blocks; // with threads, instead of m_Stream
};
