// The writer of carried-over function names: the names file, the three
// disassembler scripts and, for an ELF program, a named copy of it.
#pragma once

#include "namedfunction.h"
#include "nameselection.h"
#include "writer.h"

#include <string>
#include <vector>

struct CNamePortSettings {
    std::string m_OutputDirectory;
    std::string m_PairName; // "P vs S": the files are named after it
    bool m_Reverse = false; // names from the secondary to the primary
    double m_MinConfidence = DEFAULT_PORT_MIN_CONFIDENCE;
    CUnnamedNumbers m_PrimaryUnnamed;
    CUnnamedNumbers m_SecondaryUnnamed;
    // The flow graphs file of the side the names go to, read again for the
    // functions' lengths; empty: lengths unknown (0).
    std::string m_TargetFlowGraphsPath;
    // The program file of the side the names go to; empty when unknown.
    std::string m_TargetProgramPath;
};

// The file names the writer uses beside `pairName` ("P vs S"): the names
// file, then the Ghidra, IDC and radare2 scripts.
std::vector<std::string> namePortFileNames(const std::string& pairName);

// The file name of the named copy of the program at `programPath`: its file
// name followed by ".named".
std::string namedCopyFileName(const std::string& programPath);

// The ported names of `names` with the lengths of their target functions
// read from the flow graphs file at `flowGraphsPath` (0 with an empty path):
// from the entry point to the end of the last instruction that lies below
// the next function of `target`. Throws what the flow graphs reader throws.
std::vector<CNamedFunction> portedFunctions(const std::vector<CPortedName>& names,
                                            const CCallGraph& target,
                                            const std::string& flowGraphsPath);

// Writes "P vs S.names.json", "P vs S.ghidra.txt", "P vs S.idc" and
// "P vs S.r2" into the output directory, and the named copy when the target
// program is an ELF file; for any other program, or none, warns (standard
// error and log) that no named copy was written. Fails as CWriter::write
// says, also when the program cannot be read.
class CNamePortWriter : public CWriter {
public:
    explicit CNamePortWriter(CNamePortSettings settings) : m_Settings(std::move(settings)) {}

    void write(const CFinishedDiff& diff) override;

private:
    // Writes the named copy; returns its file name, or "" (after the
    // warning) when none is written.
    std::string writeNamedCopy(const std::vector<CNamedFunction>& functions) const;

    CNamePortSettings m_Settings;
};
