// The thread count of a single diff; see threadsetting.h.
#include "threadsetting.h"

#include "batchchecks.h"
#include "xmlconfig.h"

#include <pugixml.hpp>
#include <stdexcept>

unsigned singleDiffThreads() {
    const CXmlConfig& config = sharedConfig();
    try {
        return threadCountOf(
            pugi::xpath_query("/Corvane/Threads/@use").evaluate_string(config.getRoot()),
            config.getFileName());
    } catch (const std::runtime_error&) {
        return 1;
    }
}
