// The MD index dumps of one loaded executable and of a directory.
#include "mdindexdump.h"

#include "callgraph.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "programloader.h"

#include <boost/filesystem.hpp>
#include <iomanip>
#include <ostream>

// Prints MD indices as text: the directory dump loads one program for each `.callGraph` entry and
// passes its graphs to the single dump, all on one shared stream. Because the fixed 12-decimal
// format outlives a call, a later program's call graph index is printed that way too once a flow
// graph has been written.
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

std::size_t dumpDirectoryMdIndices(std::ostream& stream, const std::string& directory) {
    namespace fs = boost::filesystem;
    std::size_t damagedReads = 0;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            const fs::path& path = entry.path();
            if (path.extension().string() != ".callGraph") {
                continue;
            }
            CLoadedProgram program;
            CMnemonicTable mnemonics;
            // The stem drops just the last extension, so `a.exe.callGraph` loads from the base
            // `a.exe`. A true result only raises the count: what was read is still dumped.
            if (loadProgram(directory + "/" + path.stem().string(), program, mnemonics)) {
                ++damagedReads;
            }
            dumpMdIndices(stream, program.getCallGraph(), program.getFlowGraphs());
        }
    } catch (const fs::filesystem_error& error) {
        throw std::runtime_error(error.what());
    }
    return damagedReads;
}
