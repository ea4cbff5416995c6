// Analysing the functions of one program and writing them: batches of
// functions are analysed and encoded on the worker threads, then written in
// address order, so that the files do not depend on the number of threads
// and memory stays bounded. The batch analysed last is written while the
// next one is analysed.
#pragma once

#include "exporter.h"
#include "exportfiles.h"
#include "functionflow.h"
#include "functionindex.h"
#include "mnemonicprimes.h"
#include "programimage.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// What the analysis of one function contributes to the files.
struct CFunctionResult {
    std::string m_Record; // encoded flow graph record; empty without blocks
    std::vector<CCallGraphFileEdge> m_Calls;
    CFlowFigures m_Flow;
};

class CBatchedExport {
public:
    CBatchedExport(const CProgramImage& image, const CFunctionIndex& functions,
                   const std::vector<const CFunction*>& ordered, unsigned threads,
                   CExportFiles& files, CCallGraphFile& callGraph, CExportSummary& summary);

    // Writes each function's flow graph record to the files, adds its calls
    // to the call graph and its figures to the summary.
    void run();

private:
    void analyseWhileWriting(std::size_t first, std::size_t count);
    void analyseBatch(std::size_t first, std::size_t count);
    void analyseFunction(unsigned worker, const CFunction& function, CFunctionResult& result);
    void writePrevious();

    const std::vector<const CFunction*>& m_Ordered;
    unsigned m_Threads;
    CExportFiles& m_Files;
    CCallGraphFile& m_CallGraph;
    CExportSummary& m_Summary;
    std::vector<std::unique_ptr<CFlowAnalyser>> m_Analysers;
    std::vector<CMnemonicPrimes> m_Primes;
    std::vector<CFunctionFlow> m_Flows;
    std::vector<CFunctionResult> m_Current;
    std::vector<CFunctionResult> m_Previous;
    std::size_t m_PreviousFirst = 0;
};
