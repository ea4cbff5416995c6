// fake-ida: a stand-in for the disassembler in tests of the export phase. It
// takes the disassembler's command line (-A, -OExporterModule:<directory>,
// -S<script>, database), records what it received, and writes the two export
// files of the database into the directory, as the exporter plug-in would.
//
// The record is <directory>/<database file name>.received: one line per
// argument ("argv[i]=..."), then "TVHEADLESS=<value>" ("TVHEADLESS unset"
// without it), then "script:" and the script's content.
//
// The program written is a synthetic one whose seed is a hash of the
// database's bytes, so equal databases export equal programs. A database
// whose content begins with "no-export" makes it exit with 1 and write only
// the record, like a failing export.
#include "syntheticprogram.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }
    return hash;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const std::string modulePrefix = "-OExporterModule:";
    std::string directory;
    std::string script;
    std::string database;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind(modulePrefix, 0) == 0) {
            directory = argument.substr(modulePrefix.size());
        } else if (argument.rfind("-S", 0) == 0) {
            script = argument.substr(2);
        } else if (argument != "-A") {
            database = argument;
        }
    }
    if (directory.empty() || database.empty()) {
        std::cerr << "fake-ida: expected -OExporterModule:<directory> and a database\n";
        return 2;
    }

    const std::string name = fileName(database);
    std::ofstream record(directory + "/" + name + ".received", std::ios::binary);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        record << "argv[" << i << "]=" << arguments[i] << "\n";
    }
    const char* headless = std::getenv("TVHEADLESS");
    record << (headless != nullptr ? "TVHEADLESS=" + std::string(headless) : "TVHEADLESS unset")
           << "\nscript:\n"
           << readFile(script);
    record.close();

    const std::string content = readFile(database);
    if (content.rfind("no-export", 0) == 0) {
        return 1;
    }
    const std::string queueName = name.substr(0, name.rfind('.'));
    const CSyntheticProgram program = generateProgram(40, fnv1a(content), queueName);
    writeProgram(program, directory + "/" + queueName);
    return 0;
}
