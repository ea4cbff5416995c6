// Opening an input file: only regular files are read, and a file that cannot
// be read says why instead of looking like a damaged one.
#pragma once

#include <fstream>
#include <string>

// Opens `path` for binary reading into `file`. Throws std::runtime_error with
// "file not found: <path>" when nothing is there, "<path> is a directory, not
// a file", "<path> is not a regular file (a FIFO, a device or a socket)"
// without opening it (so that reading never waits on a pipe or a device),
// and "cannot open <path>: <reason>" when it exists but cannot be read.
void openInputFile(const std::string& path, std::ifstream& file);

// What `path` holds when it is not gzip-compressed data, read from its first
// bytes: "is empty" or "is not gzip-compressed data (it starts with 7f 45 4c
// 46)". Empty when it starts as gzip data does, or cannot be read.
std::string describeIfNotGzip(const std::string& path);
