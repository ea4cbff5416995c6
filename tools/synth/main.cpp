// velmora-synth: writes a made-up program (and optionally a changed version
// of it) in the differ's input format, for examples and measurements.
#include "syntheticprogram.h"

#include <boost/program_options.hpp>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace po = boost::program_options;

int main(int argc, char* argv[]) {
    po::options_description options("velmora-synth options");
    // clang-format off
    options.add_options()
        ("help,h", "show this text")
        ("functions,n", po::value<uint32_t>()->default_value(1000), "number of functions")
        ("seed,s", po::value<uint64_t>()->default_value(1), "seed of the program")
        ("mutate,m", po::value<uint64_t>(), "write a changed version made with this seed")
        ("change,c", po::value<uint32_t>()->default_value(10),
         "percentage of functions changed by --mutate")
        ("name", po::value<std::string>()->default_value("synthetic"),
         "executable name recorded in the call graph file")
        ("output,o", po::value<std::string>(),
         "base name of the files to write (BASE.callGraph, BASE.flowGraphs)");
    // clang-format on
    try {
        po::variables_map variables;
        po::store(po::parse_command_line(argc, argv, options), variables);
        po::notify(variables);
        if (variables.count("help") || !variables.count("output")) {
            std::cout << "usage: velmora-synth -o BASE [-n FUNCTIONS] [-s SEED] [-m SEED]\n"
                      << options;
            return variables.count("help") ? 0 : 1;
        }
        std::optional<uint64_t> mutateSeed;
        if (variables.count("mutate")) {
            mutateSeed = variables["mutate"].as<uint64_t>();
        }
        writeGeneratedProgram(variables["functions"].as<uint32_t>(),
                              variables["seed"].as<uint64_t>(), variables["name"].as<std::string>(),
                              mutateSeed, variables["change"].as<uint32_t>(),
                              variables["output"].as<std::string>());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "velmora-synth: " << error.what() << "\n";
        return 1;
    }
}
