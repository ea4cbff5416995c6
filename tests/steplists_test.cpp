// Step registries, configured step lists, confidences, drill-down masks and
// the algorithm name table.
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// Checks how configuration XML becomes the step lists a diff runs. A registry builds a fixed set
// of step prototypes and reads their confidences from its own section; the step lists then point
// at those prototypes in document order, and the configuration derives drill-down masks, a sorted
// name table and a confidence table from them. The tests either parse XML text and build
// registries directly, or go through CTestConfiguration, which takes lists of step names. Many
// checks compare pointers, because a step or an interned name is meant to be one shared object and
// not a copy.
pugi::xml_document parse(const std::string& text) {
    pugi::xml_document document;
    // Malformed text is recorded as a failure, but the test goes on with whatever was parsed. An
    // ASSERT macro cannot be used here, since it returns without a value and this function has to
    // return a document.
    EXPECT_TRUE(document.load_string(text.c_str()));
    return document;
}

} // namespace

// The order of the prototypes is part of what is checked, so a step inserted in the middle of the
// registry needs its entry at the same place in this table.
TEST(StepRegistryTest, FunctionPrototypesInConstructionOrder) {
    const struct {
        const char* m_Name;
        // Tells variants of one algorithm apart: 0 and 1 for top down and bottom up, and 0, 1 and
        // 2 for the exact, topology and sequence forms of call sequence matching.
        int32_t m_Parameter;
    } expected[] = {
        {"function: edges flowgraph MD index", 0},
        {"function: edges callgraph MD index", 0},
        {"function: edges proximity MD index", 0},
        {"function: MD index matching (callGraph MD index, top down)", 0},
        {"function: MD index matching (callGraph MD index, bottom up)", 1},
        {"function: MD index matching (flowgraph MD index, top down)", 0},
        {"function: MD index matching (flowgraph MD index, bottom up)", 1},
        {"function: relaxed MD index matching", 0},
        {"function: name hash matching", 0},
        {"function: loop count matching", 0},
        {"function: call sequence matching(exact)", 0},
        {"function: call sequence matching(topology)", 1},
        {"function: call sequence matching(sequence)", 2},
        {"function: prime signature matching", 0},
        {"function: hash matching", 0},
        {"function: string references", 0},
        {"function: address sequence", 0},
        {"function: similarity assignment", 0},
        {"function: learned similarity assignment", 0},
        {"function: learned verification", 0},
        {"function: data references", 0},
        {"function: call reference verification", 0},
    };
    // The braces matter: with parentheses this line would declare a function instead of creating a
    // registry. The null node configures nothing, yet the prototypes are still created, with
    // confidence -1.0 for "none given".
    const CFunctionStepRegistry registry{pugi::xml_node()};
    // Has to stop the test on a mismatch, because the loop indexes both lists by the same counter.
    // It also catches a surplus prototype, which the loop would not reach.
    ASSERT_EQ(registry.getPrototypes().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const CMatchingStep& step = *registry.getPrototypes()[i];
        EXPECT_EQ(step.getName(), expected[i].m_Name) << i;
        EXPECT_EQ(step.getParameter(), expected[i].m_Parameter) << i;
        EXPECT_EQ(step.getConfidence(), -1.0) << i;
        // Comparing addresses shows that the lookup hands out the prototype itself, and that no
        // earlier prototype has the same name.
        EXPECT_EQ(registry.findStep(expected[i].m_Name), &step) << i;
    }
    // The trailing space is intended: names must match in full, without trimming, and a name that
    // is not found gives a null pointer.
    EXPECT_EQ(registry.findStep("function: hash matching "), nullptr);
}

// Here the parameter can also be a limit: prime matching is registered twice, with minimums of 4
// and 0 instructions, and the parameter has to agree with the number in the name. Elsewhere 1
// marks the bottom up and exit point variants, and two of the steps carry -1.
TEST(StepRegistryTest, BasicBlockPrototypesInConstructionOrder) {
    const struct {
        const char* m_Name;
        int32_t m_Parameter;
    } expected[] = {
        {"basicBlock: edges MD index (top down)", 0},
        {"basicBlock: edges MD index (bottom up)", 1},
        {"basicBlock: edges prime product", 0},
        {"basicBlock: edges Lengauer Tarjan dominated", 0},
        {"basicBlock: MD index matching (top down)", 0},
        {"basicBlock: MD index matching (bottom up)", 1},
        {"basicBlock: hash matching (4 instructions minimum)", 4},
        {"basicBlock: prime matching (4 instructions minimum)", 4},
        {"basicBlock: call reference matching", 0},
        {"basicBlock: string references matching", 0},
        {"basicBlock: relaxed MD index matching", 0},
        {"basicBlock: prime matching (0 instructions minimum)", 0},
        {"basicBlock: loop entry matching", 0},
        {"basicBlock: self loop matching", 0},
        {"basicBlock: entry point matching", 0},
        {"basicBlock: exit point matching", 1},
        {"basicBlock: instruction count matching", -1},
        {"basicBlock: jump sequence matching", -1},
        {"basicBlock: similarity assignment", 0},
    };
    const CBasicBlockStepRegistry registry{pugi::xml_node()};
    ASSERT_EQ(registry.getPrototypes().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const CMatchingStepFlowGraph& step = *registry.getPrototypes()[i];
        EXPECT_EQ(step.getName(), expected[i].m_Name) << i;
        EXPECT_EQ(step.getParameter(), expected[i].m_Parameter) << i;
        EXPECT_EQ(registry.findStep(expected[i].m_Name), &step) << i;
    }
}

TEST(StepRegistryTest, ConfidenceIsTheFirstStepElementsAttribute) {
    const pugi::xml_document document = parse(R"(<Corvane>
        <FunctionMatching>
          <Step algorithm="function: hash matching"/>
          <Step algorithm="function: hash matching" confidence="0.25"/>
          <Step algorithm="function: hash matching" confidence="0.75"/>
          <Step algorithm="function: prime signature matching" confidence="1e-1"/>
          <Step algorithm="function: loop count matching"/>
        </FunctionMatching>
        <BasicBlockMatching>
          <Step algorithm="function: name hash matching" confidence="0.5"/>
          <Step algorithm="basicBlock: self loop matching" confidence="0.9"/>
        </BasicBlockMatching></Corvane>)");
    // A pugi node is only a handle into its document, so the document must be kept in a variable
    // that outlives root. Calling document_element() on a temporary would leave root dangling.
    const pugi::xml_node root = document.document_element();
    const CFunctionStepRegistry functions(root);
    const CBasicBlockStepRegistry blocks(root);
    // The first of the three elements has no confidence and is passed over. The second supplies
    // 0.25, and the 0.75 after it is ignored.
    EXPECT_EQ(functions.findStep("function: hash matching")->getConfidence(), 0.25);
    EXPECT_EQ(functions.findStep("function: prime signature matching")->getConfidence(), 0.1);
    // No confidence given, and a step that is configured only in the other
    // section.
    EXPECT_EQ(functions.findStep("function: loop count matching")->getConfidence(), -1.0);
    EXPECT_EQ(functions.findStep("function: name hash matching")->getConfidence(), -1.0);
    EXPECT_EQ(blocks.findStep("basicBlock: self loop matching")->getConfidence(), 0.9);
}

// Runs every bad text through both registries, 7 * 2 = 14 constructions, and expects each to throw
// from the constructor, before any step list is asked for.
TEST(StepRegistryTest, ConfidenceThatIsNoShareFailsNamingStepAndText) {
    const struct {
        const char* m_Text;
        // "nan" and "inf" are read as numbers and so fail on the range, not on the syntax. NaN
        // needs care there: a test of the form x < 0 || x > 1 is false for it and would let it
        // through.
        const char* m_Reason;
    } cases[] = {{"high", "is not a number"},         {"", "is not a number"},
                 {"nan", "is not between 0 and 1"},   {"inf", "is not between 0 and 1"},
                 {"7", "is not between 0 and 1"},     {"-5", "is not between 0 and 1"},
                 {"1.0001", "is not between 0 and 1"}};
    for (const auto& example : cases) {
        for (const char* section : {"FunctionMatching", "BasicBlockMatching"}) {
            // The step has to belong to the section, since a registry takes confidences from its
            // own section only and would not look at a name placed in the other one.
            const std::string name = std::string(section) == "FunctionMatching"
                                         ? "function: hash matching"
                                         : "basicBlock: self loop matching";
            const pugi::xml_document document =
                parse("<Corvane><" + std::string(section) + "><Step algorithm=\"" + name +
                      "\" confidence=\"" + example.m_Text + "\"/></" + section + "></Corvane>");
            try {
                if (name.starts_with("function")) {
                    CFunctionStepRegistry registry(document.document_element());
                } else {
                    CBasicBlockStepRegistry registry(document.document_element());
                }
                // Reached only if the constructor did not throw, which would otherwise pass
                // unnoticed because the checks are in the catch block.
                ADD_FAILURE() << section << " accepted '" << example.m_Text << "'";
            } catch (const std::runtime_error& error) {
                // The whole message is compared, for example: configuration: confidence "7" of
                // step "function: hash matching" is not between 0 and 1. The text appears as
                // written in the XML, not as a reformatted number.
                EXPECT_EQ(std::string(error.what()),
                          "configuration: confidence \"" + std::string(example.m_Text) +
                              "\" of step \"" + name + "\" " + example.m_Reason);
            }
        }
    }
    // The ends of the range are shares too.
    for (const char* text : {"0", "1", "0.0", "1e0"}) {
        const pugi::xml_document document =
            parse(std::string("<Corvane><FunctionMatching><Step algorithm=\"function: hash "
                              "matching\" confidence=\"") +
                  text + "\"/></FunctionMatching></Corvane>");
        EXPECT_NO_THROW(CFunctionStepRegistry registry(document.document_element())) << text;
    }
}

TEST(StepListTest, DocumentOrderRepeatsAndUnknownNames) {
    const CTestConfiguration setup({"function: hash matching", "function: no such step",
                                    "function: name hash matching", "function: hash matching"},
                                   {"basicBlock: self loop matching", "bogus"},
                                   {{"function: hash matching", 0.5}});
    const CMatchingStepList& steps = setup.configuration().getFunctionSteps();
    // Four names are configured and three remain: the unknown one is dropped without an error, and
    // the repeated one is kept, so that step runs twice.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], setup.functionStep("function: hash matching"));
    EXPECT_EQ(steps[1], setup.functionStep("function: name hash matching"));
    // The repeat is the same pointer, not a second prototype, so both runs share one confidence
    // and one parameter.
    EXPECT_EQ(steps[2], steps[0]);
    ASSERT_EQ(setup.configuration().getBasicBlockSteps().size(), 1u);
    // Dropped names are kept with the section they came from, function steps before block steps.
    EXPECT_EQ(
        setup.configuration().getUnknownStepNames(),
        (std::vector<std::pair<std::string, std::string>>{
            {"FunctionMatching", "function: no such step"}, {"BasicBlockMatching", "bogus"}}));
}

TEST(StepListTest, EmptyListsFailWithTheirMessages) {
    const pugi::xml_document document =
        parse(configurationText({"function: unknown"}, {"basicBlock: self loop matching"}));
    const pugi::xml_node root = document.document_element();
    const CFunctionStepRegistry functions(root);
    const CBasicBlockStepRegistry blocks(root);
    CMatchingStepList functionSteps;
    CFlowGraphStepList blockSteps;
    try {
        // The only configured name is unknown and gets skipped, so the list ends up empty, and
        // that is what throws.
        functions.getFunctionSteps(functionSteps, root);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "no function matching algorithms registered - is the config file valid?");
    }
    try {
        // The registry was built from a valid root, but the list is read from the node passed
        // here. A null node has no steps, whatever the registry knows.
        blocks.getBasicBlockSteps(blockSteps, pugi::xml_node());
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "no basic block matching algorithms registered - is the config file valid?");
    }
    // Uses the same list that the failed call was given; a size of exactly 1 shows that nothing
    // from that call remains in it.
    blocks.getBasicBlockSteps(blockSteps, root);
    EXPECT_EQ(blockSteps.size(), 1u);
}

// A marked step sets the bit whose number is the count of steps after it. In the five-step case
// topDown has four steps behind it (0x10) and relaxed has two (0x4), while bottomUp would be bit 1
// and stays clear. The place of the address sequence step does not matter: listed first, it still
// leaves relaxed at bit 0.
TEST(StepListTest, AddressSequenceMaskMarksRelaxedAndTopDownSteps) {
    const std::string relaxed = "function: relaxed MD index matching";
    const std::string topDown = "function: MD index matching (flowgraph MD index, top down)";
    const std::string bottomUp = "function: MD index matching (flowgraph MD index, bottom up)";
    const std::string sequence = "function: address sequence";
    const std::string hash = "function: hash matching";
    const struct {
        std::vector<std::string> m_Steps;
        uint32_t m_Mask;
    } cases[] = {
        {{hash, sequence}, 0},
        {{relaxed, sequence}, 0x2},
        {{topDown, hash, relaxed, bottomUp, sequence}, 0x10 | 0x4},
        {{sequence, relaxed}, 0x1},
        // Positions wrap at 32.
        {[&] {
             // 33 steps in all, with 32 after topDown. Its bit number 32 wraps to 0, which gives
             // 0x1; shifting a 32-bit value by 32 without the wrap would be undefined. The
             // repeated hash steps count one by one.
             std::vector<std::string> steps{topDown};
             steps.insert(steps.end(), 32, hash);
             return steps;
         }(),
         0x1},
    };
    for (const auto& testCase : cases) {
        const CTestConfiguration setup(testCase.m_Steps, {"basicBlock: self loop matching"});
        EXPECT_EQ(setup.configuration().getFunctionDrillDownMask(), testCase.m_Mask)
            << testCase.m_Steps.size();
        // The prototype keeps the parameter it was made with.
        EXPECT_EQ(setup.functionStep(sequence)->getParameter(), 0);
    }
}

// Bits are numbered from the end of the list as for the function steps, but only the top down MD
// index step is marked. Listed twice among five steps it sets a bit for each place, 4 and 2,
// giving 0x14; the bottom up step between them would be bit 3 and stays clear.
TEST(StepListTest, BlockMaskMarksTopDownMdIndexSteps) {
    const std::string topDown = "basicBlock: MD index matching (top down)";
    const std::string bottomUp = "basicBlock: MD index matching (bottom up)";
    const std::string count = "basicBlock: instruction count matching";
    const std::string jump = "basicBlock: jump sequence matching";
    const struct {
        std::vector<std::string> m_Steps;
        uint32_t m_Mask;
    } cases[] = {
        {{count, jump}, 0},
        {{topDown, count}, 0x2},
        {{topDown, bottomUp, topDown, jump, count}, 0x10 | 0x4},
    };
    for (const auto& testCase : cases) {
        const CTestConfiguration setup({"function: hash matching"}, testCase.m_Steps);
        EXPECT_EQ(setup.configuration().getBasicBlockDrillDownMask(), testCase.m_Mask);
    }
}

TEST(AlgorithmNamesTest, SortedConfiguredNamesPlusFixedOnes) {
    const CTestConfiguration setup(
        {"function: name hash matching", "function: hash matching", "function: name hash matching"},
        {"basicBlock: self loop matching"});
    // The repeated name appears once. The propagation, call reference and manual names are added
    // although no step list mentions them.
    const std::vector<std::string> expected = {"basicBlock: propagation (size==1)",
                                               "basicBlock: self loop matching",
                                               "function: call reference matching",
                                               "function: hash matching",
                                               "function: manual",
                                               "function: name hash matching"};
    EXPECT_EQ(setup.configuration().getAlgorithmNames(), expected);

    const CMatchingConfiguration& configuration = setup.configuration();
    const std::string* hash = configuration.internAlgorithmName("function: hash matching");
    EXPECT_EQ(*hash, "function: hash matching");
    // The argument is a separate string object, yet the result is the same address as before.
    // Interned names can therefore be compared by pointer.
    EXPECT_EQ(configuration.internAlgorithmName(std::string("function: hash matching")), hash);
    // Names outside the table share one empty string.
    const std::string* unknown =
        configuration.internAlgorithmName("function: prime signature matching");
    // This step exists as a prototype in the registry but is not configured here, so the table
    // treats it like a made-up name.
    EXPECT_EQ(*unknown, "");
    EXPECT_EQ(configuration.internAlgorithmName("zzz"), unknown);
}

TEST(AlgorithmNamesTest, ConfidenceTableLaterEntriesWin) {
    const CTestConfiguration setup(
        {"function: hash matching"}, {"basicBlock: self loop matching"},
        {{"function: hash matching", 0.5}, {"basicBlock: self loop matching", 0.25}});
    const auto& confidences = setup.configuration().getConfidences();
    // Sorted by name. The two fixed entries bring their own values, 0.0 and 0.75, and "function:
    // manual" is missing here although the name table has it, so the two tables do not line up
    // index by index.
    const std::vector<std::pair<std::string, double>> expected = {
        {"basicBlock: propagation (size==1)", 0.0},
        {"basicBlock: self loop matching", 0.25},
        {"function: call reference matching", 0.75},
        {"function: hash matching", 0.5}};
    EXPECT_EQ(confidences, expected);
}
