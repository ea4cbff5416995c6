// The thread count of a single diff; see threadsetting.h.
#include "threadsetting.h"

#include "batchchecks.h"
#include "xmlconfig.h"

#include <algorithm>
#include <pugixml.hpp>
#include <stdexcept>
#include <thread>

unsigned singleDiffThreads() {
    const CXmlConfig& config = sharedConfig();
    try {
        const uint32_t threads = threadCountOf(
            pugi::xpath_query("/Corvane/Threads/@use").evaluate_string(config.getRoot()),
            config.getFileName());
        return std::min(threads, std::max(1u, std::thread::hardware_concurrency()));
    } catch (const std::runtime_error&) {
        return 1;
    }
}
