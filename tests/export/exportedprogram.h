// Test helpers for the exporter: compiling C sources at test time, running
// velmora-export and reading its files back with the differ's own readers.
#pragma once

#include "callgraph.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// C functions that the ELF and the PE test programs both contain: a switch
// that compiles to a jump table (classify), recursion (walk), a loop (sum),
// string constants and a static function (helper). The program includes
// <stdio.h> before them.
extern const char* const SHARED_TEST_FUNCTIONS;

// The full path of the program `name` found in PATH; `name` itself when it is
// not found there (running it then fails with a clear message).
std::string programPath(const std::string& name);

// Compiles `source` with `compiler` and `flags` into `output`. Returns the
// compiler's messages when it fails, an empty string when it succeeds.
std::string compileProgram(const std::string& compiler, const std::vector<std::string>& flags,
                           const std::string& source, const std::string& output);

// Runs velmora-export with `arguments`.
CRunResult runExporter(const std::vector<std::string>& arguments);

// Limits for runExporterLimited; 0 leaves a limit as it is.
struct CRunLimits {
    uint64_t m_FileSize = 0;     // RLIMIT_FSIZE, bytes
    uint64_t m_AddressSpace = 0; // RLIMIT_AS, bytes
    int m_Seconds = 120;         // then the exporter is killed
};

// The exit code runExporterLimited returns for an exporter it had to kill.
constexpr int TIMEDOUT = -2;

// Runs velmora-export with `arguments` under `limits`: a hang ends as a
// failed test instead of a test run that never ends.
CRunResult runExporterLimited(const std::vector<std::string>& arguments, const CRunLimits& limits);

// The two files of one export, read back.
class CExportedProgram {
public:
    // Reads `basePath`.callGraph and `basePath`.flowGraphs; throws what the
    // readers throw.
    explicit CExportedProgram(const std::string& basePath);
    CExportedProgram(const CExportedProgram&) = delete;
    CExportedProgram& operator=(const CExportedProgram&) = delete;

    const CCallGraph& callGraph() const { return m_Program.getCallGraph(); }
    const CFlowGraphs& flowGraphs() const { return m_Program.getFlowGraphs(); }
    // The vertex of the function named `name`, or ms_InvalidVertex.
    CCallGraph::Vertex vertex(const std::string& name) const;
    // The flow graph of the function named `name`, or null.
    const CFlowGraph* flowGraph(const std::string& name) const;
    // Names of the functions the function `name` calls, in edge order.
    std::vector<std::string> callees(const std::string& name) const;
    // The largest out-degree of a basic block of `flowGraph`.
    static uint32_t widestBranch(const CFlowGraph& flowGraph);

private:
    CMnemonicTable m_Mnemonics;
    CLoadedProgram m_Program;
};

// Runs velmora-export on `input` into `outputDirectory` and reads the export
// back. Throws std::runtime_error with the exporter's messages when it fails.
CExportedProgram exportAndRead(const std::string& input, const std::string& outputDirectory);

// Success when `program` has a function named `name` of its own: not a
// library function (an import or a PLT stub), and with basic blocks.
testing::AssertionResult hasOwnFunction(const CExportedProgram& program, const std::string& name);

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// run-times reserve address space and must come first in the process.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_TEST_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VELMORA_TEST_SANITIZED)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
