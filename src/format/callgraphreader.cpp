// Reading a .callGraph file (versions 1 to 3); see callgraphreader.h.
#include "callgraphreader.h"

#include "addressindex.h"
#include "binaryinput.h"
#include "callgraph.h"
#include "diagnostics.h"
#include "gziperror.h"
#include "hex.h"
#include "inputcontent.h"
#include "inputfile.h"
#include "logging.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

using Vertex = CCallGraph::Vertex;

constexpr uint32_t BUFFERSIZE = 1024;
constexpr std::size_t HASHSIZE = 32;

std::string textUpToZero(const char* data, std::size_t size) {
    return std::string(data, std::find(data, data + size, '\0'));
}

// The function name of a vertex record: for symbol names the text after the
// first '.' (the module prefix), else the whole text; up to the first zero.
std::string symbolName(const char* name, std::size_t size) {
    const char* const end = name + size;
    const char* const dot = std::find(name, end, '.');
    if (dot == end) {
        return textUpToZero(name, size);
    }
    return textUpToZero(dot + 1, static_cast<std::size_t>(end - dot - 1));
}

// Throws when the input ran short: truncation is reported, never read as 0.
// `what` is followed by `index` when one is given; the message is only built
// on failure.
void requireComplete(const CBinaryInput& input, const std::string& source, const char* what,
                     int64_t index = -1) {
    if (input.isShort()) {
        const std::string item =
            index < 0 ? std::string(what) : std::string(what) + " " + std::to_string(index);
        throw std::runtime_error("truncated callGraph file " + source + ": " + item +
                                 " ends at offset " + std::to_string(input.getOffset()));
    }
}

// Whether `stream` holds nothing at all; asked before its content is read,
// since a thread of its own may read the stream then. The position stays.
bool isEmptyStream(std::istream& stream) {
    const std::streampos start = stream.tellg();
    if (start == std::streampos(-1)) {
        stream.clear();
        return false;
    }
    stream.seekg(0, std::ios::end);
    const bool empty = stream.tellg() == std::streampos(0);
    stream.clear();
    stream.seekg(start);
    return empty;
}

// The file version; 0 when the data is not gzip or ends before it. Warns of
// the obsolete versions 1 and 2; throws for everything but 1 to 3 (`empty`:
// the file holds nothing at all).
uint32_t readVersion(CBinaryInput& input, bool empty, const std::string& source) {
    uint32_t version = 0;
    std::string damage;
    try {
        version = input.read<uint32_t>();
        if (input.isShort()) {
            version = 0;
        }
    } catch (const std::ios_base::failure& error) {
        // Not gzip data, or damaged at its start: an unreadable version.
        version = 0;
        damage = describeGzipError(error);
    }
    if (version == 1 || version == 2) {
        CLogMessage().stream() << logLinePrefix
                               << "warning: working with obsolete callGraph file version "
                               << version << " should be " << 3 << logLineSuffix;
        reportWarning(source + ": obsolete callGraph file version " + std::to_string(version) +
                      " (the current one is 3)");
    } else if (version != 3) {
        if (empty) {
            throw std::runtime_error(
                "empty callGraph file. Did the disassembly and export yield any usable code?");
        }
        if (!damage.empty()) {
            throw std::runtime_error("unsupported file version: 0: damaged compressed data in " +
                                     source + ": " + damage);
        }
        throw std::runtime_error("unsupported file version: " +
                                 std::to_string(static_cast<int32_t>(version)));
    }
    return version;
}

// The executable's name and hash (version 2 and later).
void readExecutable(CBinaryInput& input, const std::string& source, CCallGraph& callGraph) {
    std::vector<char> text(BUFFERSIZE);
    const uint32_t length = input.read<uint32_t>();
    requireComplete(input, source, "the executable name length");
    if (length >= BUFFERSIZE) {
        throw std::runtime_error("callGraph file " + source + ": executable name length " +
                                 std::to_string(length) + " is not below " +
                                 std::to_string(BUFFERSIZE));
    }
    input.readBytes(text.data(), length);
    std::string name = textUpToZero(text.data(), length);
    input.readBytes(text.data(), HASHSIZE);
    std::string hash = textUpToZero(text.data(), HASHSIZE);
    callGraph.setExecutable(std::move(name), std::move(hash));
    requireComplete(input, source, "the executable name and hash");
}

// One function record; the name of an unnamed function is `nextUnnamed`,
// which then moves on. `dataKey` gets the reserved field, where the exporter
// keeps the function's data reference key.
CallGraphVertex readVertex(CBinaryInput& input, const std::string& source, uint32_t index,
                           std::vector<char>& text, uint32_t& nextUnnamed, uint64_t& dataKey) {
    CallGraphVertex vertex;
    vertex.m_Address = input.read<uint64_t>();
    const uint32_t type = input.read<uint32_t>();
    const uint64_t flags = input.read<uint64_t>();
    dataKey = input.read<uint64_t>();
    const uint32_t nameLength = input.read<uint32_t>();
    requireComplete(input, source, "vertex", index);
    if (nameLength >= BUFFERSIZE) {
        throw std::runtime_error("callGraph file " + source + ": vertex " + std::to_string(index) +
                                 " at " + hex(vertex.m_Address) + ": name length " +
                                 std::to_string(nameLength) + " is not below " +
                                 std::to_string(BUFFERSIZE) + " (temp < BUFFERSIZE)");
    }
    input.readBytes(text.data(), nameLength);
    requireComplete(input, source, "the name of vertex", index);
    if (type > 3) {
        throw std::runtime_error("invalid vertex type in callgraph!");
    }
    if ((flags & 0x08) != 0) {
        vertex.m_Flags |= CCallGraph::FLAG_LIBRARY;
    }
    if ((flags & 0x10) != 0) {
        vertex.m_Name = symbolName(text.data(), nameLength);
    } else {
        vertex.m_Name = std::to_string(nextUnnamed++);
    }
    return vertex;
}

// Every function record, refused unless sorted by distinct addresses. Records
// grow as they are read: the count is not trusted before the data behind it
// has been seen.
std::vector<CallGraphVertex> readVertices(CBinaryInput& input, const std::string& source,
                                          uint32_t vertexCount, uint32_t& nextUnnamed,
                                          std::vector<std::pair<Vertex, uint64_t>>& dataKeys) {
    std::vector<char> text(BUFFERSIZE);
    std::vector<CallGraphVertex> vertices;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        uint64_t dataKey = 0;
        vertices.push_back(readVertex(input, source, i, text, nextUnnamed, dataKey));
        if (dataKey != 0) {
            dataKeys.emplace_back(i, dataKey);
        }
    }
    const auto byAddress = [](const CallGraphVertex& left, const CallGraphVertex& right) {
        return left.m_Address < right.m_Address;
    };
    if (!std::is_sorted(vertices.begin(), vertices.end(), byAddress)) {
        throw std::runtime_error("callgraph nodes not sorted by address!");
    }
    // Two functions at one address would leave one of them without its
    // flow graph: the second could never be found by address.
    const auto twin =
        std::adjacent_find(vertices.begin(), vertices.end(),
                           [](const CallGraphVertex& left, const CallGraphVertex& right) {
                               return left.m_Address == right.m_Address;
                           });
    if (twin != vertices.end()) {
        throw std::runtime_error("callGraph file " + source + ": two functions have the address " +
                                 hex(twin->m_Address));
    }
    return vertices;
}

// Reads `buffer` to its end, so that an error of the data behind it shows.
void drain(std::streambuf& buffer) {
    char scratch[4096];
    while (buffer.sgetn(scratch, sizeof scratch) > 0) {
    }
}

// Every call record whose ends are both functions, as vertex pairs with the
// call site (0 before version 3); the graph built from them.
CCallGraph::Graph readEdges(CBinaryInput& input, const std::string& source, uint32_t version,
                            uint32_t edgeCount, std::vector<CallGraphVertex>& vertices) {
    // The addresses on their own, for lookups that stay within the caches:
    // a vertex record is eight times as large.
    std::vector<uint64_t> addresses(vertices.size());
    std::transform(vertices.begin(), vertices.end(), addresses.begin(),
                   [](const CallGraphVertex& vertex) { return vertex.m_Address; });
    const auto addressAt = [&addresses](Vertex v) { return addresses[v]; };
    CAddressIndex index;
    index.build(static_cast<Vertex>(addresses.size()), addressAt);
    const auto find = [&](uint64_t address) {
        const Vertex found = index.lowerBound(address, addressAt);
        return found != addresses.size() && addresses[found] == address
                   ? found
                   : CCallGraph::ms_InvalidVertex;
    };
    std::vector<std::pair<Vertex, Vertex>> edgeEnds;
    std::vector<CallGraphEdge> edgeRecords;
    uint64_t lastSourceAddress = 0;
    Vertex from = CCallGraph::ms_InvalidVertex;
    for (uint32_t i = 0; i < edgeCount; ++i) {
        const uint64_t sourceAddress = input.read<uint64_t>();
        const uint64_t callSite = version >= 3 ? input.read<uint64_t>() : 0;
        const uint64_t targetAddress = input.read<uint64_t>();
        requireComplete(input, source, "edge", i);
        // The calls of one function mostly come one after the other.
        if (i == 0 || sourceAddress != lastSourceAddress) {
            lastSourceAddress = sourceAddress;
            from = find(sourceAddress);
        }
        const Vertex to = find(targetAddress);
        if (from != CCallGraph::ms_InvalidVertex && to != CCallGraph::ms_InvalidVertex) {
            edgeEnds.emplace_back(from, to);
            edgeRecords.emplace_back(callSite);
        }
    }
    CCallGraph::Graph graph(boost::edges_are_unsorted_multi_pass, edgeEnds.begin(), edgeEnds.end(),
                            edgeRecords.begin(), static_cast<Vertex>(vertices.size()));
    for (Vertex v = 0; v < vertices.size(); ++v) {
        graph[v] = std::move(vertices[v]);
    }
    return graph;
}

// The last path component without its last extension.
std::string filenameOf(const std::string& path) {
    std::string filename = path;
    if (const auto slash = filename.rfind('/'); slash != std::string::npos) {
        filename.erase(0, slash + 1);
    }
    if (const auto backslash = filename.rfind('\\'); backslash != std::string::npos) {
        filename.erase(0, backslash + 1);
    }
    if (const auto dot = filename.rfind('.'); dot != std::string::npos) {
        filename.erase(dot);
    }
    return filename;
}

} // namespace

uint32_t readCallGraph(const std::string& path, CCallGraph& callGraph, bool decompress,
                       uint32_t firstUnnamed, const CUnnamedNumbersSettled& settled,
                       bool decodeAhead) {
    const std::string filename = filenameOf(path);
    callGraph.setFilename(filename);
    std::ifstream file;
    openInputFile(path, file);
    if (decompress) {
        // Without this the version of data that is no gzip at all reads as 0.
        const std::string notGzip = describeIfNotGzip(path);
        if (!notGzip.empty() && notGzip != "is empty") {
            throw std::runtime_error("unsupported file version: 0: " + path + " " + notGzip);
        }
    }
    uint32_t nextUnnamed = firstUnnamed;
    try {
        nextUnnamed =
            readCallGraph(file, decompress, callGraph, path, firstUnnamed, settled, decodeAhead);
    } catch (const std::runtime_error& error) {
        callGraph.setFilename(filename);
        // Some of the reader's texts are fixed ones: the file goes after them.
        const std::string message = error.what();
        if (message.find(path) == std::string::npos) {
            throw std::runtime_error(message + " (" + path + ")");
        }
        throw;
    } catch (...) {
        callGraph.setFilename(filename);
        throw;
    }
    callGraph.setFilename(filename);
    return nextUnnamed;
}

uint32_t readCallGraph(std::istream& stream, bool decompress, CCallGraph& callGraph,
                       const std::string& source, uint32_t firstUnnamed,
                       const CUnnamedNumbersSettled& settled, bool decodeAhead) {
    callGraph.clear();
    const bool empty = isEmptyStream(stream);
    CInputContent content(stream, decompress, decodeAhead);
    CBinaryInput input(content.buffer());
    const uint32_t version = readVersion(input, empty, source);
    try {
        if (version >= 2) {
            readExecutable(input, source, callGraph);
        }
        const uint32_t vertexCount = input.read<uint32_t>();
        const uint32_t edgeCount = input.read<uint32_t>();
        requireComplete(input, source, "the header");
        if (vertexCount >= CCallGraph::ms_InvalidVertex) {
            throw std::runtime_error("callGraph file " + source + ": vertex count " +
                                     std::to_string(vertexCount) + " is too large");
        }
        uint32_t nextUnnamed = firstUnnamed;
        std::vector<std::pair<Vertex, uint64_t>> dataKeys;
        std::vector<CallGraphVertex> vertices =
            readVertices(input, source, vertexCount, nextUnnamed, dataKeys);
        if (settled) {
            settled(nextUnnamed);
        }
        CCallGraph::Graph edges = readEdges(input, source, version, edgeCount, vertices);
        // Nothing after the calls is read, but a damaged end of the compressed
        // data (a wrong CRC-32, a cut trailer) still fails the file.
        drain(content.buffer());
        callGraph.assign(std::move(edges));
        callGraph.setDataReferenceKeys(std::move(dataKeys));
        return nextUnnamed;
    } catch (const std::ios_base::failure& error) {
        throw std::runtime_error("damaged callGraph file " + source + ": " +
                                 describeGzipError(error));
    }
}
