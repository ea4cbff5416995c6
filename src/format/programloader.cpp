// Loading one executable; see programloader.h.
#include "programloader.h"

#include "callgraphreader.h"
#include "flowgraphreader.h"
#include "loadedprogram.h"

std::optional<CFlowGraphsDamage> loadProgram(const std::string& basePath, CLoadedProgram& program,
                                             CMnemonicTable& mnemonics) {
    program.clear();
    program.setBasePath(basePath);
    readCallGraph(basePath + ".callGraph", program.getCallGraph());
    return readFlowGraphs(basePath, program.getCallGraph(), program.getFlowGraphs(), mnemonics);
}
