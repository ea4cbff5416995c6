// The synthetic program written as it is made (velmora-synth) is the one
// made in memory and then written, byte for byte.
#include "inputfilewriter.h"
#include "syntheticprogram.h"
#include "testsupport/gunzip.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

TEST(SyntheticProgramTest, WrittenAsMadeIsWrittenFromMemory) {
    CTempDir dir;
    struct CCase {
        uint32_t m_Functions;
        uint64_t m_Seed;
        std::optional<uint64_t> m_Mutate;
        uint32_t m_Change;
    };
    // The sizes include no functions, imports only, and enough functions for
    // mutations that drop and add functions and calls to dropped ones.
    for (const CCase& test : {CCase{0, 1, {}, 10}, CCase{3, 2, 5, 10}, CCase{2500, 7, {}, 10},
                              CCase{2500, 7, 8, 10}, CCase{900, 3, 4, 60}}) {
        SCOPED_TRACE(std::to_string(test.m_Functions) + " functions, seed " +
                     std::to_string(test.m_Seed));
        CSyntheticProgram program = generateProgram(test.m_Functions, test.m_Seed, "exe");
        if (test.m_Mutate) {
            program = mutateProgram(program, *test.m_Mutate, test.m_Change);
        }
        writeProgram(program, dir.file("held"));
        writeGeneratedProgram(test.m_Functions, test.m_Seed, "exe", test.m_Mutate, test.m_Change,
                              dir.file("made"));
        for (const char* extension : {".callGraph", ".flowGraphs"}) {
            EXPECT_TRUE(readTextFile(dir.file("held") + extension) ==
                        readTextFile(dir.file("made") + extension))
                << extension;
        }
        // Written record by record, the flow graphs are those of the whole
        // content compressed at once.
        writeFlowGraphsFile(dir.file("whole.flowGraphs"), renderFlowGraphs(program));
        EXPECT_TRUE(readTextFile(dir.file("whole.flowGraphs")) ==
                    readTextFile(dir.file("made.flowGraphs")));
        EXPECT_TRUE(gunzip(readTextFile(dir.file("made.flowGraphs"))) ==
                    encodeFlowGraphs(renderFlowGraphs(program)));
    }
}
