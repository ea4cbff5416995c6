// Loading one executable from its two input files.
#pragma once

#include "flowgraphreader.h"

#include <optional>
#include <string>

class CLoadedProgram;
class CMnemonicTable;

// Reads `basePath` + ".callGraph" and `basePath` + ".flowGraphs" into
// `program` (cleared first, then given `basePath`), registering mnemonics in `mnemonics`. Returns
// the damage when the flow graphs file ended early (see readFlowGraphs).
// Fails as readCallGraph and readFlowGraphs do; after a failure the program
// holds what was read so far and is released as usual.
std::optional<CFlowGraphsDamage> loadProgram(const std::string& basePath, CLoadedProgram& program,
                                             CMnemonicTable& mnemonics);
