// Loading one executable from its two input files.
#pragma once

#include "callgraphreader.h"
#include "flowgraphreader.h"

#include <cstdint>
#include <optional>
#include <string>

class CLoadedProgram;
class CMnemonicTable;

// Reads `basePath` + ".callGraph" and `basePath` + ".flowGraphs" into
// `program` (cleared first), registering mnemonics in `mnemonics` and naming
// unnamed functions with numbers from `firstUnnamed` (the program keeps the
// numbers it used). Returns the damage when the flow graphs file ended early
// (see readFlowGraphs). Fails as readCallGraph and readFlowGraphs do; after a
// failure the program holds what was read so far and is released as usual.
// With `decodeAhead` each file is decompressed on a thread of its own.
std::optional<CFlowGraphsDamage> loadProgram(const std::string& basePath, CLoadedProgram& program,
                                             CMnemonicTable& mnemonics, uint32_t firstUnnamed = 0,
                                             bool decodeAhead = false);

// The same for two files named apart, whose extensions need not be spelled
// as above; the missing flow graphs file fails with "file not found: " +
// `flowGraphsPath`.
std::optional<CFlowGraphsDamage> loadProgram(const std::string& callGraphPath,
                                             const std::string& flowGraphsPath,
                                             CLoadedProgram& program, CMnemonicTable& mnemonics,
                                             uint32_t firstUnnamed = 0);

// The two halves of loadProgram(basePath, ...), for a caller that starts
// other work once the numbers of the unnamed functions are known (`settled`,
// told while the call graph is still being read): the first clears `program`
// and reads the call graph, the second reads the flow graphs from the
// program's flow graphs path. Together they do and fail exactly as
// loadProgram does.
void loadProgramCallGraph(const std::string& basePath, CLoadedProgram& program,
                          uint32_t firstUnnamed = 0, const CUnnamedNumbersSettled& settled = {},
                          bool decodeAhead = false);
std::optional<CFlowGraphsDamage>
loadProgramFlowGraphs(CLoadedProgram& program, CMnemonicTable& mnemonics, bool decodeAhead = false);
