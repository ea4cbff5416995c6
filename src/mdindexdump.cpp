// The MD index dumps of one loaded executable and of a directory.
#include "mdindexdump.h"

#include "callgraph.h"
#include "instruction.h"

#include <boost/filesystem.hpp>
#include <iomanip>
#include <ostream>

void dumpMdIndices(std::ostream& stream, const CCallGraph& callGraph,
                   const CFlowGraphs& flowGraphs) {
    stream << "\n" << callGraph.getFilename() << "\n" << callGraph.getMdIndex();
    for (const CFlowGraph* flowGraph : flowGraphs) {
        stream << "\n"
               << (flowGraph->isLibrary() ? 1 : 0) << "\t" << std::fixed << std::setprecision(12)
               << flowGraph->getMdIndex();
    }
    stream << "\n";
}

namespace {

// Deletes the flow graphs of a set when it goes out of scope, also after an
// error.
class CFlowGraphsOwner {
public:
    ~CFlowGraphsOwner() { deleteFlowGraphs(m_FlowGraphs); }
    CFlowGraphs m_FlowGraphs;
};

} // namespace

void dumpDirectoryMdIndices(std::ostream& stream, const std::string& directory) {
    namespace fs = boost::filesystem;
    try {
        // Only the directory's own entries are visited, in whatever order the file system gives
        // them, so the order of the dumps is not fixed.
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            const fs::path& path = entry.path();
            if (path.extension().string() != ".callGraph") {
                continue;
            }
            CCallGraph callGraph(path.string());
            // Declared after callGraph so that it is destroyed before it: the flow graphs go while
            // the call graph they belong to still exists, also when reading or dumping throws.
            CFlowGraphsOwner flowGraphs;
            CMnemonicTable mnemonics;
            // The stem drops only the extension: "dir/a.callGraph" makes the flow graphs be read
            // from "dir/a".
            readFlowGraphs(directory + "/" + path.stem().string(), callGraph,
                           flowGraphs.m_FlowGraphs, mnemonics);
            dumpMdIndices(stream, callGraph, flowGraphs.m_FlowGraphs);
        }
    } catch (const fs::filesystem_error& error) {
        // Callers get a plain std::runtime_error with the message alone. Errors of other types
        // pass through unchanged, and dumps written before the failure stay in the stream.
        throw std::runtime_error(error.what());
    }
}
