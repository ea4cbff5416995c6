// Reading a .callGraph file (versions 1 to 3) into a CCallGraph.
#include "binaryinput.h"
#include "callgraph.h"
#include "logging.h"

#include <algorithm>
#include <atomic>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

// Names unnamed functions with consecutive numbers across every call graph
// the process reads, so that no two of them share a name, even when batch
// workers read files at the same time.
std::atomic<uint32_t> g_NameCounter{0};

// Turns the bytes of a call graph file into the graph of functions and calls. The path overload
// opens the file and hands over to the stream overload, which stacks optional gzip decompression,
// the read-ahead buffer and the field reader, then takes version, executable, counts, functions
// and calls in file order. Functions must come sorted by distinct addresses, because calls are
// resolved to vertex indexes by binary search. The graph member is replaced only once all records
// are read, and attributes are computed last.
constexpr uint32_t BUFFERSIZE = 1024;
constexpr std::size_t HASHSIZE = 32;

std::string hex(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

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
        // Index 0 is a real record, so a negative value stands for no index: the first vertex
        // gives "vertex 0", the header just "the header".
        const std::string item =
            index < 0 ? std::string(what) : std::string(what) + " " + std::to_string(index);
        throw std::runtime_error("truncated callGraph file " + source + ": " + item +
                                 " ends at offset " + std::to_string(input.getOffset()));
    }
}

} // namespace

uint32_t CCallGraph::getNameCounter() {
    return g_NameCounter.load();
}

void CCallGraph::read(const std::string& path, bool decompress) {
    std::string filename = path;
    // Directories go first, so that a dot in one is not taken for the extension:
    // "out.d/lib.v1.callGraph" becomes "lib.v1".
    if (const auto slash = filename.rfind('/'); slash != std::string::npos) {
        filename.erase(0, slash + 1);
    }
    if (const auto backslash = filename.rfind('\\'); backslash != std::string::npos) {
        filename.erase(0, backslash + 1);
    }
    if (const auto dot = filename.rfind('.'); dot != std::string::npos) {
        filename.erase(dot);
    }
    m_Filename = filename;

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("file not found: " + path);
    }
    try {
        // The stream overload starts with clear(), so the name set above is set again afterwards,
        // on both the normal and the failing way out.
        read(file, decompress, path);
    } catch (...) {
        m_Filename = filename;
        throw;
    }
    m_Filename = filename;
}

void CCallGraph::read(std::istream& stream, bool decompress, const std::string& source) {
    clear();

    boost::iostreams::filtering_istreambuf decompressed;
    if (decompress) {
        // 15 window bits is zlib's largest window, so data deflated with a smaller one can be read
        // too. The source goes in last, which completes the chain.
        decompressed.push(boost::iostreams::gzip_decompressor(15, 4096));
        decompressed.push(stream);
    }
    CReadAheadBuffer ahead(decompress ? static_cast<std::streambuf&>(decompressed)
                                      : *stream.rdbuf());
    CBinaryInput input(ahead);

    uint32_t version = 0;
    try {
        version = input.read<uint32_t>();
        // Missing bytes are filled with zeros, so a lone byte 1 would pass for version 1 without
        // this check.
        if (input.isShort()) {
            version = 0;
        }
    } catch (const std::ios_base::failure&) {
        // Not gzip data, or damaged at its start: an unreadable version.
        version = 0;
    }
    if (version == 1 || version == 2) {
        CLogMessage().stream() << logLinePrefix
                               << "warning: working with obsolete callGraph file version "
                               << version << " should be " << 3 << logLineSuffix;
    } else if (version != 3) {
        // seekg does nothing on a stream in a failed state, and tellg would then give -1 instead
        // of the size.
        stream.clear();
        stream.seekg(0, std::ios::end);
        if (stream.tellg() == std::streampos(0)) {
            throw std::runtime_error(
                "empty callGraph file. Did the disassembly and export yield any usable code?");
        }
        // Printed as signed, so 0xffffffff shows as -1.
        throw std::runtime_error("unsupported file version: " +
                                 std::to_string(static_cast<int32_t>(version)));
    }

    try {
        std::vector<char> text(BUFFERSIZE);
        if (version >= 2) {
            const uint32_t length = input.read<uint32_t>();
            requireComplete(input, source, "the executable name length");
            // Checked before the read because the text buffer holds just 1024 bytes; 1023 is the
            // longest length accepted.
            if (length >= BUFFERSIZE) {
                throw std::runtime_error("callGraph file " + source + ": executable name length " +
                                         std::to_string(length) + " is not below " +
                                         std::to_string(BUFFERSIZE));
            }
            input.readBytes(text.data(), length);
            m_ExeFilename = textUpToZero(text.data(), length);
            // Overwrites the start of the shared buffer, so the name has to be copied out before.
            // The short mark stays set once raised, so one check covers both reads.
            input.readBytes(text.data(), HASHSIZE);
            m_ExeHash = textUpToZero(text.data(), HASHSIZE);
            requireComplete(input, source, "the executable name and hash");
        }
        const uint32_t vertexCount = input.read<uint32_t>();
        const uint32_t edgeCount = input.read<uint32_t>();
        requireComplete(input, source, "the header");
        // ms_InvalidVertex marks an address that was not found, so no real index may reach it.
        if (vertexCount >= ms_InvalidVertex) {
            throw std::runtime_error("callGraph file " + source + ": vertex count " +
                                     std::to_string(vertexCount) + " is too large");
        }

        // Records grow as they are read: the counts are not trusted before the
        // data behind them has been seen.
        std::vector<CallGraphVertex> vertices;
        std::vector<uint64_t> addresses;
        for (uint32_t i = 0; i < vertexCount; ++i) {
            CallGraphVertex vertex;
            vertex.m_Address = input.read<uint64_t>();
            const uint32_t type = input.read<uint32_t>();
            const uint64_t flags = input.read<uint64_t>();
            // These 8 bytes are not used here but must be passed over: the fixed part of a record
            // is 8 + 4 + 8 + 8 + 4 = 32 bytes, with the name length in the last 4.
            input.skip(8);
            const uint32_t nameLength = input.read<uint32_t>();
            requireComplete(input, source, "vertex", i);
            if (nameLength >= BUFFERSIZE) {
                throw std::runtime_error(
                    "callGraph file " + source + ": vertex " + std::to_string(i) + " at " +
                    hex(vertex.m_Address) + ": name length " + std::to_string(nameLength) +
                    " is not below " + std::to_string(BUFFERSIZE) + " (temp < BUFFERSIZE)");
            }
            input.readBytes(text.data(), nameLength);
            requireComplete(input, source, "the name of vertex", i);
            if (type > 3) {
                throw std::runtime_error("invalid vertex type in callgraph!");
            }
            if ((flags & 0x08) != 0) {
                vertex.m_Flags |= FLAG_LIBRARY;
            }
            if ((flags & 0x10) != 0) {
                vertex.m_Name = symbolName(text.data(), nameLength);
            } else {
                // The name bytes were read all the same, to stay in step with the file. fetch_add
                // returns the old value, so concurrent readers get different numbers.
                vertex.m_Name = std::to_string(g_NameCounter.fetch_add(1));
            }
            addresses.push_back(vertex.m_Address);
            vertices.push_back(std::move(vertex));
        }
        if (!std::is_sorted(addresses.begin(), addresses.end())) {
            throw std::runtime_error("callgraph nodes not sorted by address!");
        }
        // Two functions at one address would leave one of them without its
        // flow graph: the second could never be found by address.
        if (const auto twin = std::adjacent_find(addresses.begin(), addresses.end());
            twin != addresses.end()) {
            throw std::runtime_error("callGraph file " + source +
                                     ": two functions have the address " + hex(*twin));
        }

        std::vector<std::pair<Vertex, Vertex>> edgeEnds;
        std::vector<CallGraphEdge> edgeRecords;
        // Gives the index of an exact match only. With functions at 0x10 and 0x20, 0x20 gives 1;
        // 0x18 lands on the same entry, differs, and gives ms_InvalidVertex.
        const auto find = [&](uint64_t address) {
            const auto found = std::lower_bound(addresses.begin(), addresses.end(), address);
            return found != addresses.end() && *found == address
                       ? static_cast<Vertex>(found - addresses.begin())
                       : ms_InvalidVertex;
        };
        for (uint32_t i = 0; i < edgeCount; ++i) {
            const uint64_t sourceAddress = input.read<uint64_t>();
            // Version 3 puts the call site between the two addresses, making a record 24 bytes
            // instead of 16, so it must be read at this place.
            const uint64_t callSite = version >= 3 ? input.read<uint64_t>() : 0;
            const uint64_t targetAddress = input.read<uint64_t>();
            requireComplete(input, source, "edge", i);
            const Vertex from = find(sourceAddress);
            const Vertex to = find(targetAddress);
            // A call with an end that is no known function is left out. Both vectors grow
            // together, as entry i of one describes entry i of the other.
            if (from != ms_InvalidVertex && to != ms_InvalidVertex) {
                edgeEnds.emplace_back(from, to);
                edgeRecords.emplace_back(callSite);
            }
        }

        // The constructor groups the edges by source itself, going over them more than once; the
        // vertex count is passed so that functions without calls exist too.
        Graph graph(boost::edges_are_unsorted_multi_pass, edgeEnds.begin(), edgeEnds.end(),
                    edgeRecords.begin(), static_cast<Vertex>(vertices.size()));
        for (Vertex v = 0; v < vertices.size(); ++v) {
            graph[v] = std::move(vertices[v]);
        }
        m_Graph = std::move(graph);
    } catch (const std::ios_base::failure& error) {
        // Decompression errors arrive as ios_base::failure, possibly far into the records; here
        // they gain the source name.
        throw std::runtime_error("damaged callGraph file " + source + ": " + error.what());
    }
    computeAttributes();
}
