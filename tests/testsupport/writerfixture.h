// Handing a test diff to a results writer.
#pragma once

#include "difffigures.h"
#include "matchingfixture.h"
#include "writer.h"

namespace matchingfixture {

// The figures of `diff`, counted with `configuration`.
inline CDiffFigures figuresOf(const CTestDiff& diff, const CMatchingConfiguration& configuration) {
    return computeDiffFigures(configuration, diff.m_Primary.m_CallGraph,
                              diff.m_Secondary.m_CallGraph, diff.m_Primary.m_Functions,
                              diff.m_Secondary.m_Functions, diff.m_Matches);
}

// Writes `diff` with `figures` as its figures.
inline void writeDiff(CWriter& writer, const CTestDiff& diff, const CDiffFigures& figures) {
    writer.write({{diff.m_Primary.m_CallGraph, diff.m_Primary.m_Functions},
                  {diff.m_Secondary.m_CallGraph, diff.m_Secondary.m_Functions},
                  diff.m_Matches,
                  figures});
}

} // namespace matchingfixture
