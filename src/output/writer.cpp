// The writer chain.
#include "writer.h"

void CChainWriter::write(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                         const CFlowGraphs& primaryFlowGraphs,
                         const CFlowGraphs& secondaryFlowGraphs, const CFunctionMatches& matches) {
    for (const std::shared_ptr<CWriter>& writer : m_Writers) {
        writer->write(primaryCallGraph, secondaryCallGraph, primaryFlowGraphs, secondaryFlowGraphs,
                      matches);
    }
}
