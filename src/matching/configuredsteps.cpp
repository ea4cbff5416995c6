// The process-wide step registries and matching configuration, built from the
// shared configuration on first use, and the entry points that use them.
#include "matchingconfiguration.h"
#include "matchingcontext.h"
#include "scores.h"
#include "xmlconfig.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// Builds `object` once under `mutex`. A failed build leaves it empty, so the
// next call tries again; a confidence error gets the file name in front.
template <typename Object, typename Build>
const Object& buildOnce(std::mutex& mutex, std::unique_ptr<const Object>& object, Build build) {
    // The lock is held during the build, so a second thread waits for the first result instead of
    // building its own. `build` must not come back to the same mutex, as std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex);
    if (!object) {
        // When `build` throws, the assignment never happens and the guard releases the mutex. Once
        // set, the object is not replaced, so references handed out earlier stay valid.
        object = build();
    }
    return *object;
}

pugi::xml_node sharedRoot() {
    return sharedConfig().getRoot();
}

template <typename Registry>
std::unique_ptr<const Registry> buildRegistry() {
    // Fetched before the try block, so an error raised while getting the root passes on without
    // the file name added here.
    const pugi::xml_node root = sharedRoot();
    try {
        return std::make_unique<const Registry>(root);
    } catch (const std::runtime_error& error) {
        // Becomes a plain std::runtime_error, whatever derived type was caught. Exceptions of
        // other kinds pass through unchanged.
        throw std::runtime_error(sharedConfig().getFileName() + ": " + error.what());
    }
}

} // namespace

// The mutex and pointer are local statics, which C++ initialises safely on the first call even
// with several threads. The registry lives until the program ends.
const CFunctionStepRegistry& functionStepRegistry() {
    static std::mutex mutex;
    static std::unique_ptr<const CFunctionStepRegistry> registry;
    return buildOnce(mutex, registry, &buildRegistry<CFunctionStepRegistry>);
}

void getFunctionSteps(CMatchingStepList& steps) {
    functionStepRegistry().getFunctionSteps(steps, sharedRoot());
}

// Every caller gets the same registry. This matters because getDrillDownMask compares steps by
// address, so steps from a second registry would not be recognised.
const CBasicBlockStepRegistry& basicBlockStepRegistry() {
    static std::mutex mutex;
    static std::unique_ptr<const CBasicBlockStepRegistry> registry;
    return buildOnce(mutex, registry, &buildRegistry<CBasicBlockStepRegistry>);
}

// Reads the list again on each call, while the steps themselves are created once. The pointers
// belong to the registry and must not be deleted. Throws when the list names no known step.
void getBasicBlockSteps(CFlowGraphStepList& steps) {
    basicBlockStepRegistry().getBasicBlockSteps(steps, sharedRoot());
}

const CMatchingConfiguration& matchingConfiguration() {
    static std::mutex mutex;
    static std::unique_ptr<const CMatchingConfiguration> configuration;
    // Both registries are fetched while the configuration's mutex is held. Each has its own mutex,
    // so this does not block itself, but building a registry must never call
    // matchingConfiguration, or the thread would wait for itself.
    return buildOnce(mutex, configuration, [] {
        return std::make_unique<const CMatchingConfiguration>(
            functionStepRegistry(), basicBlockStepRegistry(), sharedRoot());
    });
}

// The first call may build the whole configuration, so even this lookup can throw a configuration
// error.
const std::string* internAlgorithmName(const std::string& name) {
    return matchingConfiguration().internAlgorithmName(name);
}

// Delegates to the constructor that takes a configuration, and supplies the process-wide one. That
// object outlives the context unless the context itself lasts into program shutdown.
CMatchingContext::CMatchingContext(CCallGraph& primaryCallGraph, CCallGraph& secondaryCallGraph,
                                   CFlowGraphs& primaryFunctions, CFlowGraphs& secondaryFunctions,
                                   CFunctionMatches& matches)
    : CMatchingContext(primaryCallGraph, secondaryCallGraph, primaryFunctions, secondaryFunctions,
                       matches, matchingConfiguration()) {}

// Translates the name into the pointer that the other overload takes. An empty name becomes null
// and skips the lookup, so it does not cause the configuration to be built.
std::pair<CBasicBlockMatch*, bool> CFunctionMatch::addBasicBlockMatch(uint64_t primaryAddress,
                                                                      uint64_t secondaryAddress,
                                                                      const std::string& name) {
    return addBasicBlockMatch(primaryAddress, secondaryAddress,
                              name.empty() ? nullptr : internAlgorithmName(name));
}

// This and the functions below put in the shared configuration and forward to the overload that
// has one more parameter. The parameter count picks the overload, so they do not call themselves.
double computeConfidence(const CHistogram& histogram, CConfidenceTable& table) {
    return computeConfidence(matchingConfiguration(), histogram, table);
}

double computeSimilarity(const CCallGraph& primary, const CCallGraph& secondary,
                         const CHistogram& histogram, const CCounts& counts) {
    return computeSimilarity(matchingConfiguration(), primary, secondary, histogram, counts);
}

double computePairSimilarity(const CFlowGraph& primary, const CFlowGraph& secondary,
                             const CHistogram& histogram, const CCounts& counts) {
    return computePairSimilarity(matchingConfiguration(), primary, secondary, histogram, counts);
}

// The configuration comes second here, unlike in the calls above.
void scoreMatch(CFunctionMatch& match) {
    scoreMatch(match, matchingConfiguration());
}
