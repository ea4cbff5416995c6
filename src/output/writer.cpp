// The writer chain.
#include "writer.h"

#include "outputcommit.h"

void CChainWriter::write(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                         const CFlowGraphs& primaryFlowGraphs,
                         const CFlowGraphs& secondaryFlowGraphs, const CFunctionMatches& matches) {
    COutputCommit commit;
    for (const std::shared_ptr<CWriter>& writer : m_Writers) {
        writer->write(primaryCallGraph, secondaryCallGraph, primaryFlowGraphs, secondaryFlowGraphs,
                      matches);
    }
    commit.commit();
}
