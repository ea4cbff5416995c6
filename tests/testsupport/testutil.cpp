// Test helpers; see testutil.h.
#include "testsupport/testutil.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Gives tests a scratch directory, whole-file reads and writes, and a way to run a program and
// collect its exit code and output. runProgram ties these together: the child writes into files of
// a temporary directory, and once it has ended they are read back before that directory is removed
// on return. Files that cannot be opened and programs that cannot be started raise
// std::runtime_error.
extern char** environ;

CTempDir::CTempDir() {
    const boost::filesystem::path path =
        boost::filesystem::temp_directory_path() /
        boost::filesystem::unique_path("velmora-test-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(path);
    m_Path = path.string();
}

// The error_code overload keeps a failed removal from throwing out of the destructor, which would
// end the process.
CTempDir::~CTempDir() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_Path, ignored);
}

std::string CTempDir::file(const std::string& name) const {
    return m_Path + "/" + name;
}

std::map<std::string, std::string> userEnvironment(const CTempDir& home) {
    return {{"XDG_CONFIG_HOME", home.file("user")},
            {"XDG_CONFIG_DIRS", home.file("common")},
            {"HOME", home.path()}};
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot create " + path);
    }
    file << text;
}

std::string readTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    std::ostringstream content;
    // An empty file sets failbit on `content`, but str() still returns the empty string.
    content << file.rdbuf();
    return content.str();
}

CRunResult runProgram(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      const std::string& workingDirectory) {
    if (arguments.empty()) {
        throw std::invalid_argument("runProgram: no program");
    }
    CTempDir captures;
    const std::string outPath = captures.file("stdout");
    const std::string errPath = captures.file("stderr");

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        // Splits at the first '=', so "A=b=c" becomes A with the value "b=c".
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : environment) {
        // An empty value unsets an inherited variable; it cannot be used to pass an empty one.
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : variables) {
        environmentTexts.push_back(name + "=" + value);
    }
    // Pointers are taken only once environmentTexts is complete, since its growth could move the
    // strings.
    std::vector<char*> environmentBlock;
    for (std::string& text : environmentTexts) {
        environmentBlock.push_back(text.data());
    }
    environmentBlock.push_back(nullptr);

    std::vector<std::string> argumentTexts(arguments);
    std::vector<char*> argumentVector;
    for (std::string& text : argumentTexts) {
        argumentVector.push_back(text.data());
    }
    argumentVector.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files, unlike pipes, cannot fill up and block the child, so waiting first and reading
    // afterwards cannot deadlock.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    pid_t pid = 0;
    // PATH is not searched, so arguments[0] must be a path to the program.
    const int error = posix_spawn(&pid, argumentVector[0], &actions, nullptr, argumentVector.data(),
                                  environmentBlock.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    int status = 0;
    // A signal handled in the parent can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed for " + arguments[0]);
        }
    }
    CRunResult result;
    // Death by a signal is reported as a shell does: SIGTERM (15) gives 143.
    result.m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.m_Stdout = readTextFile(outPath);
    result.m_Stderr = readTextFile(errPath);
    return result;
}

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const boost::filesystem::directory_entry& entry :
         boost::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// `format` must consume exactly one double: "%.2f" with 0.5 gives "0.50". Results beyond 63
// characters are cut off.
std::string formatNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
