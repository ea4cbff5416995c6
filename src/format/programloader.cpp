// Loading one executable; see programloader.h.
#include "programloader.h"

#include "callgraphreader.h"
#include "flowgraphreader.h"
#include "loadedprogram.h"

namespace {

// Clears `program` and reads its call graph from `callGraphPath`.
void readCallGraphOf(const std::string& callGraphPath, const std::string& flowGraphsPath,
                     CLoadedProgram& program, uint32_t firstUnnamed,
                     const CUnnamedNumbersSettled& settled = {}, bool decodeAhead = false) {
    // A program can be loaded twice, as when finishSecondary reads the secondary again, so what an
    // earlier read left must go first.
    program.clear();
    // Stored because loadProgramFlowGraphs is given no path and takes it from the program.
    program.setFlowGraphsPath(flowGraphsPath);
    const uint32_t nextUnnamed = readCallGraph(callGraphPath, program.getCallGraph(), true,
                                               firstUnnamed, settled, decodeAhead);
    // Reached only when readCallGraph returns, so an exception leaves these numbers unset. The
    // pair loader starts the secondary at getNextUnnamed(): if the primary began at 0 and ended
    // with 5 as its next number, the secondary's first is 5.
    program.setUnnamedNumbers(firstUnnamed, nextUnnamed);
}

} // namespace

std::optional<CFlowGraphsDamage> loadProgram(const std::string& basePath, CLoadedProgram& program,
                                             CMnemonicTable& mnemonics, uint32_t firstUnnamed,
                                             bool decodeAhead) {
    // This half must come first, since the second uses the path and call graph it puts into the
    // program.
    loadProgramCallGraph(basePath, program, firstUnnamed, {}, decodeAhead);
    return loadProgramFlowGraphs(program, mnemonics, decodeAhead);
}

std::optional<CFlowGraphsDamage> loadProgram(const std::string& callGraphPath,
                                             const std::string& flowGraphsPath,
                                             CLoadedProgram& program, CMnemonicTable& mnemonics,
                                             uint32_t firstUnnamed) {
    readCallGraphOf(callGraphPath, flowGraphsPath, program, firstUnnamed);
    return readFlowGraphsFile(flowGraphsPath, program.getCallGraph(), program.getFlowGraphs(),
                              mnemonics);
}

void loadProgramCallGraph(const std::string& basePath, CLoadedProgram& program,
                          uint32_t firstUnnamed, const CUnnamedNumbersSettled& settled,
                          bool decodeAhead) {
    // The extensions are appended, not substituted: "dir/a.exe" gives "dir/a.exe.callGraph".
    readCallGraphOf(basePath + ".callGraph", basePath + ".flowGraphs", program, firstUnnamed,
                    settled, decodeAhead);
}

std::optional<CFlowGraphsDamage>
loadProgramFlowGraphs(CLoadedProgram& program, CMnemonicTable& mnemonics, bool decodeAhead) {
    // Needs a finished loadProgramCallGraph on the same program. Damage comes back as a value, so
    // the caller keeps the program and goes on.
    return readFlowGraphsFile(program.getFlowGraphsPath(), program.getCallGraph(),
                              program.getFlowGraphs(), mnemonics, decodeAhead);
}
