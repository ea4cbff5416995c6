// Helpers shared by the tests: temporary directories, small file helpers and
// running a program as a user would, with its output captured.
#pragma once

#include <map>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& path() const { return m_Path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string m_Path;
};

void writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);

// The names of the entries of `directory`, hidden ones included, sorted.
std::vector<std::string> namesIn(const std::string& directory);

// `value` printed with the printf format `format` (one double conversion).
std::string formatNumber(const char* format, double value);

struct CRunResult {
    int m_ExitCode = -1;
    std::string m_Stdout;
    std::string m_Stderr;
};

// The environment of a user whose home is `home`, for runProgram: HOME, and
// XDG_CONFIG_HOME and XDG_CONFIG_DIRS in folders below it that hold no
// configuration unless the test writes one, so that a program run reads only
// the configuration the test gives it.
std::map<std::string, std::string> userEnvironment(const CTempDir& home);

// Runs `arguments` (program first, no shell) with the current environment
// plus `environment` (a value replaces a variable of the same name; an empty
// value removes it), in `workingDirectory` when it is not empty. Waits for the
// program and returns its exit code and what it wrote. Throws when the program
// cannot be started.
CRunResult runProgram(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {},
                      const std::string& workingDirectory = "");
