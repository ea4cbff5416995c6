// Function step base.
#include "matchingstep.h"

// Ties function steps to the "FunctionMatching" section for their confidence.
CMatchingStep::CMatchingStep(std::string name, pugi::xml_node config, int32_t parameter)
    : CStepPrototype(std::move(name), config, "FunctionMatching", parameter) {}
