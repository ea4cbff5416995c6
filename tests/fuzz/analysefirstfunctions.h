// What the exporter's fuzz targets do with a program once it is read and its
// functions are found: the flow analysis of the first 16 of them.
#pragma once

#include "functionflow.h"
#include "functionindex.h"
#include "programimage.h"

#include <cstddef>

inline void analyseFirstFunctions(const CProgramImage& image, const CFunctionIndex& functions) {
    CFlowAnalyser analyser(image, functions, true);
    CFunctionFlow flow;
    std::size_t analysed = 0;
    for (const auto& entry : functions.functions()) {
        if (++analysed > 16) {
            break;
        }
        analyser.analyse(entry.first, flow);
    }
}
