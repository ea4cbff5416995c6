// The export script, the disassembler's command line, the process launch and
// the exporter worker; see exportlauncher.h.
#include "exportlauncher.h"

#include "diagnostics.h"
#include "logging.h"

#include <boost/filesystem.hpp>
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

// The null-terminated array of "NAME=value" strings; POSIX leaves its declaration to the program.
extern char** environ;

namespace fs = boost::filesystem;

const char* const EXPORT_SCRIPT_NAME = "runIda.idc";

namespace {

// Writing, removing and the -S argument all take the path from here, so they cannot disagree.
std::string scriptPath(const std::string& outputDirectory) {
    return outputDirectory + "/" + EXPORT_SCRIPT_NAME;
}

// A path as handed to another program: in the platform's own separators,
// which on this platform leaves it as it is.
std::string nativePath(const std::string& path) {
    return fs::path(path).make_preferred().string();
}

// A path that cannot be examined counts as missing.
bool fileExists(const std::string& path) {
    boost::system::error_code error;
    return fs::exists(path, error);
}

// posix_spawn file actions, destroyed with the object.
class CSpawnActions {
public:
    // The posix_spawn functions return their error number instead of setting errno, hence the
    // explicit code in the exception.
    CSpawnActions() {
        if (const int error = posix_spawn_file_actions_init(&m_Actions); error != 0) {
            throw std::system_error(error, std::generic_category());
        }
    }
    ~CSpawnActions() { posix_spawn_file_actions_destroy(&m_Actions); }
    CSpawnActions(const CSpawnActions&) = delete;
    CSpawnActions& operator=(const CSpawnActions&) = delete;

    posix_spawn_file_actions_t* get() { return &m_Actions; }

private:
    posix_spawn_file_actions_t m_Actions;
};

} // namespace

void writeExportScript(const std::string& outputDirectory) {
    std::ofstream script(scriptPath(outputDirectory), std::ios::binary | std::ios::trunc);
    if (script) {
        // The script waits for the analysis to end before it runs the plugin. A plugin result of 1
        // becomes exit code 0, and a result of 0 becomes exit code 1.
        script << "#include <idc.idc>\n"
                  "static main()\n"
                  "{\n"
                  "\tBatch(0);\n"
                  "\tWait();\n"
                  "\tExit( 1 - RunPlugin(\"exporter\", 4));\n"
                  "}\n";
        // Closing flushes the buffered text, so a failed write, on a full disk for example, shows
        // in the stream state tested next.
        script.close();
    }
    if (!script) {
        throw std::runtime_error("Could not create idc script at \"" + outputDirectory + "\"");
    }
}

// The disassembler is given this file's path, so remove it only when no started process still has
// to read it.
void removeExportScript(const std::string& outputDirectory) {
    fs::remove(scriptPath(outputDirectory));
}

std::vector<std::string> exportArguments(const std::string& program,
                                         const std::string& outputDirectory,
                                         const std::string& databasePath) {
    // Each element reaches the program as one argument, so spaces in paths need no quotes. For the
    // output directory /tmp/out the middle ones are "-OExporterModule:/tmp/out" and
    // "-S/tmp/out/runIda.idc".
    return {program, "-A", "-OExporterModule:" + nativePath(outputDirectory),
            "-S" + nativePath(scriptPath(outputDirectory)), nativePath(databasePath)};
}

namespace {

// Starts the process (see launchProcess) and stores its id in `child`.
// Returns 0, or the error number of the failure.
int spawnProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment,
                 const std::string& errorOutput, pid_t& child) {
    // The child gets an environment block of its own: changing this
    // process's environment would race with every other thread reading it.
    std::vector<std::string> variables;
    // Copies the variables that are not replaced. With TVHEADLESS=1 requested, an inherited
    // "TVHEADLESS=0" is skipped here and "TVHEADLESS=1" is appended below, so the name appears
    // once. An entry without '=' counts as a name as a whole.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string name =
            equals != nullptr ? std::string(*entry, static_cast<std::size_t>(equals - *entry))
                              : std::string(*entry);
        if (environment.find(name) == environment.end()) {
            variables.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : environment) {
        variables.push_back(name + "=" + value);
    }
    // Pointers are taken only once `variables` is complete: a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> environmentBlock;
    for (std::string& variable : variables) {
        environmentBlock.push_back(variable.data());
    }
    environmentBlock.push_back(nullptr);

    // posix_spawn wants pointers to non-const characters, so the arguments are copied; the copies
    // must live until the call.
    std::vector<std::string> argumentTexts(arguments);
    std::vector<char*> argumentVector;
    for (std::string& argument : argumentTexts) {
        argumentVector.push_back(argument.data());
    }
    argumentVector.push_back(nullptr);

    // Like a process started without a console and without inherited
    // handles: nothing of the child reaches this program's streams, and it
    // holds none of this program's files.
    CSpawnActions actions;
    // The files are opened in the child, directly onto descriptors 0, 1 and 2. Mode 0600 matters
    // only when the error file is created, and leaves it to its owner.
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const bool capture = stream == STDERR_FILENO && !errorOutput.empty();
        const char* const path = capture ? errorOutput.c_str() : "/dev/null";
        const int flags = stream == STDIN_FILENO ? O_RDONLY
                          : capture              ? O_WRONLY | O_CREAT | O_TRUNC
                                                 : O_WRONLY;
        if (const int error =
                posix_spawn_file_actions_addopen(actions.get(), stream, path, flags, 0600);
            error != 0) {
            return error;
        }
    }
    // Actions run in the order they were added: the three streams are set up first, then
    // everything from descriptor 3 up is closed.
    if (const int error =
            posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
        error != 0) {
        return error;
    }
    // Unlike posix_spawnp this does not search PATH, so the program must be given by its path.
    return posix_spawn(&child, argumentVector[0], actions.get(), nullptr, argumentVector.data(),
                       environmentBlock.data());
}

} // namespace

// Turns the error number spawnProcess returns into false plus errno, which callers must read
// before another call changes it.
bool launchProcess(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool wait, int* exitCode,
                   const std::string& errorOutput) {
    if (arguments.empty()) {
        errno = EINVAL;
        return false;
    }
    pid_t child = 0;
    if (const int error = spawnProcess(arguments, environment, errorOutput, child); error != 0) {
        errno = error;
        return false;
    }
    if (wait) {
        int status = 0;
        // A signal handled by this process can interrupt the wait, which is then simply repeated.
        // After any other failure `exitCode` keeps the caller's value, so callers should
        // initialise it.
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                // The process was started; only its end could not be seen.
                return true;
            }
        }
        // Without WUNTRACED, waitpid reports only ended processes, so one that did not exit was
        // killed by a signal. An exit with 3 gives 3, a kill by signal 9 gives 137.
        if (exitCode != nullptr) {
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return true;
}

// The set and the failure counter are not copied: all copies of the worker share them, and both
// must outlive the threads.
CExporterThread::CExporterThread(CNameSet& databases, std::string inputDirectory,
                                 std::string outputDirectory, std::string idaDirectory,
                                 std::string idaExecutable, std::string idaExecutable64,
                                 std::atomic<std::size_t>* failures)
    : m_Databases(databases), m_InputDirectory(std::move(inputDirectory)),
      m_OutputDirectory(std::move(outputDirectory)), m_IdaDirectory(std::move(idaDirectory)),
      m_IdaExecutable(std::move(idaExecutable)), m_IdaExecutable64(std::move(idaExecutable64)),
      m_Failures(failures) {}

void CExporterThread::operator()() {
    for (;;) {
        std::string name;
        {
            // Held for the test, the removal and the log line together, so no two workers take the
            // same name. It is released before the export, which lets the disassemblers run side
            // by side.
            boost::lock_guard<boost::mutex> lock(batchQueueMutex());
            if (m_Databases.empty()) {
                return;
            }
            // Copied before the erase, which destroys the element. Since the count is logged after
            // it, taking one of three names logs "2 left".
            name = *m_Databases.begin();
            m_Databases.erase(m_Databases.begin());
            // Written under the lock, so the counts appear in order.
            CLogMessage().stream() << logLinePrefix << "exporting: " << name << ", "
                                   << m_Databases.size() << " left" << logLineSuffix;
        }
        if (!exportDatabase(name)) {
            // Saved at once, because the logging below may change errno.
            const int error = errno;
            CLogMessage().stream() << logLinePrefix << "failed to spawn IDA export process: "
                                   << std::generic_category().message(error) << logLineSuffix;
            reportError("cannot start the disassembler to export " + name + ": " +
                        std::generic_category().message(error));
            if (m_Failures != nullptr) {
                ++*m_Failures;
            }
            return;
        }
    }
}

// Looks for the .idb file first and for the .i64 file only without it, so the .idb wins when both
// exist. The extension also picks the executable.
bool CExporterThread::exportDatabase(const std::string& name) const {
    std::string database = m_InputDirectory + "/" + name + ".idb";
    std::string executable = m_IdaExecutable;
    if (!fileExists(database)) {
        database = m_InputDirectory + "/" + name + ".i64";
        executable = m_IdaExecutable64;
        if (!fileExists(database)) {
            CLogMessage().stream()
                << logLinePrefix << "\"" << database << "\" not found" << logLineSuffix;
            reportWarning("database " + name + " has disappeared: " + database + " not found");
            // True keeps the worker going: a vanished database is a warning and is not counted as
            // a failure.
            return true;
        }
    }
    // Waits for the end but asks for no exit code: true says that the process was started, not
    // that its export succeeded.
    return launchProcess(
        exportArguments(m_IdaDirectory + "/" + executable, m_OutputDirectory, database),
        {{"TVHEADLESS", "1"}}, true);
}
