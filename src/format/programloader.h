// Loading one executable from its two input files.
#pragma once

#include <string>

class CLoadedProgram;
class CMnemonicTable;

// Reads `basePath` + ".callGraph" and `basePath` + ".flowGraphs" into
// `program` (cleared first, then given `basePath`), registering mnemonics in
// `mnemonics`. Fails as readCallGraph and readFlowGraphs do; after a failure
// the program holds what was read so far and is released as usual.
void loadProgram(const std::string& basePath, CLoadedProgram& program, CMnemonicTable& mnemonics);
