// Turning disassembler databases into the two input files: the export script,
// the disassembler's command line, the process launch and the exporter worker
// that works off the queue of databases.
#pragma once

#include "batchqueue.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

// File name of the export script in the output directory.
extern const char* const EXPORT_SCRIPT_NAME;

// Writes the export script into `outputDirectory` (creating or emptying it).
// Throws std::runtime_error "Could not create idc script at \"<directory>\""
// when the file cannot be created or written.
void writeExportScript(const std::string& outputDirectory);

// Removes the export script from `outputDirectory`. A missing script is no
// error; a failing removal throws the file-system error.
void removeExportScript(const std::string& outputDirectory);

// The disassembler's argument list for one database, program first: the
// program, "-A", "-OExporterModule:" + output directory, "-S" + the script
// path, the database path (all paths with "/" separators, as given).
std::vector<std::string> exportArguments(const std::string& program,
                                         const std::string& outputDirectory,
                                         const std::string& databasePath);

// Starts `arguments[0]` with the argument vector `arguments` (no shell, so no
// quoting), in the current directory, with this process's environment plus
// `environment` (an entry replaces a variable of the same name). The child's
// standard streams are /dev/null, except that its standard error goes to the
// file `errorOutput` (created or emptied) when that is not empty; it inherits
// no other descriptor. With
// `wait` the call waits for the process to end and stores its exit status in
// `exitCode` when given (128 + signal number for a process ended by a
// signal). Returns false when the argument list is empty (errno EINVAL) or the
// process could not be started (errno says why, for example ENOENT for a
// missing program). This process's own environment is never changed.
bool launchProcess(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool wait,
                   int* exitCode = nullptr, const std::string& errorOutput = "");

// Worker of the export phase: takes databases from the shared set until it is
// empty and runs the disassembler on each, waiting for it; copied into its
// thread. Writes "exporting: <name>, <n> left" for every name it takes,
// "\"<path>\" not found" for a database that has disappeared, and stops with
// "failed to spawn IDA export process: <reason>" when a process cannot be
// started (the remaining names stay for the other workers), counting that
// database in `failures` when given. Never throws.
class CExporterThread {
public:
    CExporterThread(CNameSet& databases, std::string inputDirectory, std::string outputDirectory,
                    std::string idaDirectory, std::string idaExecutable,
                    std::string idaExecutable64, std::atomic<std::size_t>* failures = nullptr);

    void operator()();

private:
    // Runs the disassembler on the database `name`; false when it could not
    // be started.
    bool exportDatabase(const std::string& name) const;

    CNameSet& m_Databases;
    std::string m_InputDirectory;
    std::string m_OutputDirectory;
    std::string m_IdaDirectory;
    std::string m_IdaExecutable;
    std::string m_IdaExecutable64;
    std::atomic<std::size_t>* m_Failures;
};
