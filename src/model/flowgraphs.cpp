// The flow graph set; see flowgraphs.h.
#include "flowgraphs.h"

void deleteFlowGraphs(CFlowGraphs& flowGraphs) {
    for (CFlowGraph* flowGraph : flowGraphs) {
        delete flowGraph;
    }
    flowGraphs.clear();
}
