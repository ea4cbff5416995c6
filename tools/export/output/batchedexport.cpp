// Analysing and writing the functions of one program; see batchedexport.h.
#include "batchedexport.h"

#include "exportrecords.h"
#include "parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

CBatchedExport::CBatchedExport(const CProgramImage& image, const CFunctionIndex& functions,
                               const std::vector<const CFunction*>& ordered, unsigned threads,
                               CExportFiles& files, CCallGraphFile& callGraph,
                               CExportSummary& summary)
    : m_Ordered(ordered), m_Threads(threads), m_Files(files), m_CallGraph(callGraph),
      m_Summary(summary), m_Primes(threads), m_Flows(threads) {
    for (unsigned t = 0; t < threads; ++t) {
        m_Analysers.push_back(std::make_unique<CFlowAnalyser>(image, functions, true));
    }
}

void CBatchedExport::run() {
    const std::size_t batchSize = 512 * static_cast<std::size_t>(m_Threads);
    for (std::size_t first = 0; first < m_Ordered.size(); first += batchSize) {
        const std::size_t count = std::min(batchSize, m_Ordered.size() - first);
        analyseWhileWriting(first, count);
        std::swap(m_Previous, m_Current);
        m_PreviousFirst = first;
    }
    writePrevious();
}

// Analyses one batch while a thread of its own writes the one before (or,
// when no thread can be started, writes it first).
void CBatchedExport::analyseWhileWriting(std::size_t first, std::size_t count) {
    m_Current.assign(count, CFunctionResult());
    std::exception_ptr writeFailure;
    std::thread writer;
    try {
        writer = std::thread([&] {
            try {
                writePrevious();
            } catch (...) {
                writeFailure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        writePrevious();
        analyseBatch(first, count);
        return;
    }
    try {
        analyseBatch(first, count);
    } catch (...) {
        writer.join();
        throw;
    }
    writer.join();
    if (writeFailure) {
        std::rethrow_exception(writeFailure);
    }
}

void CBatchedExport::analyseBatch(std::size_t first, std::size_t count) {
    runInParallel(count, m_Threads, [&](unsigned worker, std::size_t item) {
        analyseFunction(worker, *m_Ordered[first + item], m_Current[item]);
    });
}

void CBatchedExport::analyseFunction(unsigned worker, const CFunction& function,
                                     CFunctionResult& result) {
    CFunctionFlow& flow = m_Flows[worker];
    m_Analysers[worker]->analyse(function.m_Address, flow);
    for (const CFlowInstruction& instruction : flow.m_Instructions) {
        // A jump through an import's slot is a call of it, not a jump to resolve.
        if (instruction.m_Flow == EFlow::INDIRECT_JUMP && !function.m_Import &&
            instruction.m_CallTarget == 0) {
            result.m_Flow.m_IndirectJumps += 1;
            result.m_Flow.m_JumpTables += instruction.m_JumpTable != 0 ? 1 : 0;
        }
        if (instruction.m_CallTarget != 0) {
            result.m_Calls.push_back(
                {function.m_Address, instruction.m_Address, instruction.m_CallTarget});
        }
    }
    result.m_Flow.m_Blocks = flow.m_Blocks.size();
    result.m_Flow.m_Instructions = flow.m_Instructions.size();
    result.m_Flow.m_Edges = flow.m_Edges.size();
    if (!flow.m_Blocks.empty()) {
        result.m_Record = encodeFlowGraphRecord(makeFlowGraphRecord(flow, m_Primes[worker]));
    }
}

void CBatchedExport::writePrevious() {
    for (std::size_t item = 0; item < m_Previous.size(); ++item) {
        CFunctionResult& result = m_Previous[item];
        const CFunction& function = *m_Ordered[m_PreviousFirst + item];
        m_CallGraph.m_Edges.insert(m_CallGraph.m_Edges.end(), result.m_Calls.begin(),
                                   result.m_Calls.end());
        m_Summary.m_Functions += 1;
        m_Summary.m_Imports += function.m_Import ? 1 : 0;
        m_Summary.m_Flow += result.m_Flow;
        if (!result.m_Record.empty()) {
            m_Files.writeEncodedFlowGraph(result.m_Record);
        }
    }
    m_Previous.clear();
}
