// Test helpers for the exporter; see exportedprogram.h.
#include "exportedprogram.h"

#include "flowgraph.h"
#include "programloader.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string programPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const boost::filesystem::path candidate = boost::filesystem::path(directory) / name;
        boost::system::error_code ignored;
        if (!directory.empty() && boost::filesystem::is_regular_file(candidate, ignored)) {
            return candidate.string();
        }
    }
    return name;
}

std::string compileProgram(const std::string& compiler, const std::vector<std::string>& flags,
                           const std::string& source, const std::string& output) {
    std::vector<std::string> arguments = {programPath(compiler)};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.insert(arguments.end(), {"-o", output, source});
    const CRunResult result = runProgram(arguments);
    return result.m_ExitCode == 0 ? std::string() : compiler + " failed: " + result.m_Stderr;
}

CRunResult runExporter(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {VELMORA_EXPORT_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command);
}

const char* const SHARED_TEST_FUNCTIONS = R"(
__attribute__((noinline)) static int helper(int x) { return x * 3 + 1; }

__attribute__((noinline)) int classify(int c, int d) {
    switch (c) {
    case 0: puts("zero"); return helper(d);
    case 1: return printf("one %d\n", d);
    case 2: return d * 13 + helper(d + 1);
    case 3: puts("three"); return 17 - d;
    case 4: return putchar(d);
    case 5: return 23 + helper(d) * d;
    case 6: return fprintf(stderr, "six\n");
    default: return -1;
    }
}

__attribute__((noinline)) int walk(int n) { return n < 2 ? n : walk(n - 1) + walk(n - 2); }

__attribute__((noinline)) int sum(const int *v, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) {
        if (v[i] & 1) s += helper(v[i]);
        else s -= v[i];
    }
    return s;
}
)";

namespace {

// Appends what `descriptor` (non-blocking) holds now to `text`.
void drain(int descriptor, std::string& text) {
    char buffer[4096];
    ssize_t read = 0;
    while ((read = ::read(descriptor, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(read));
    }
}

} // namespace

// The output goes through pipes, which the file size limit does not touch.
CRunResult runExporterLimited(const std::vector<std::string>& arguments, const CRunLimits& limits) {
    std::vector<std::string> command = {VELMORA_EXPORT_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        const auto limit = [](int resource, uint64_t value) {
            if (value != 0) {
                const struct rlimit bounds = {value, value};
                ::setrlimit(resource, &bounds);
            }
        };
        limit(RLIMIT_FSIZE, limits.m_FileSize);
        limit(RLIMIT_AS, limits.m_AddressSpace);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + command[0]);
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    CRunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.m_Seconds);
    int status = 0;
    for (;;) {
        drain(out[0], result.m_Stdout);
        drain(err[0], result.m_Stderr);
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            result.m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.m_ExitCode = TIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain(out[0], result.m_Stdout);
    drain(err[0], result.m_Stderr);
    ::close(out[0]);
    ::close(err[0]);
    return result;
}

CExportedProgram::CExportedProgram(const std::string& basePath) {
    loadProgram(basePath, m_Program, m_Mnemonics);
}

CCallGraph::Vertex CExportedProgram::vertex(const std::string& name) const {
    for (CCallGraph::Vertex v = 0; v < m_Program.getCallGraph().getVertexCount(); ++v) {
        if (m_Program.getCallGraph().getName(v) == name) {
            return v;
        }
    }
    return CCallGraph::ms_InvalidVertex;
}

CExportedProgram exportAndRead(const std::string& input, const std::string& outputDirectory) {
    const CRunResult run = runExporter({"-o", outputDirectory, input});
    if (run.m_ExitCode != 0) {
        throw std::runtime_error("velmora-export " + input + " exited with " +
                                 std::to_string(run.m_ExitCode) + ": " + run.m_Stderr);
    }
    return CExportedProgram(outputDirectory + "/" +
                            boost::filesystem::path(input).filename().string());
}

testing::AssertionResult hasOwnFunction(const CExportedProgram& program, const std::string& name) {
    const CCallGraph::Vertex v = program.vertex(name);
    if (v == CCallGraph::ms_InvalidVertex) {
        return testing::AssertionFailure() << "no function " << name;
    }
    if (program.callGraph().isLibrary(v)) {
        return testing::AssertionFailure() << name << " is a library function";
    }
    if (program.callGraph().getFlowGraph(v)->getBasicBlockCount() == 0) {
        return testing::AssertionFailure() << name << " has no basic blocks";
    }
    return testing::AssertionSuccess();
}

const CFlowGraph* CExportedProgram::flowGraph(const std::string& name) const {
    const CCallGraph::Vertex v = vertex(name);
    return v == CCallGraph::ms_InvalidVertex ? nullptr : m_Program.getCallGraph().getFlowGraph(v);
}

std::vector<std::string> CExportedProgram::callees(const std::string& name) const {
    std::vector<std::string> result;
    const CCallGraph::Vertex v = vertex(name);
    if (v == CCallGraph::ms_InvalidVertex) {
        return result;
    }
    auto [edge, end] = m_Program.getCallGraph().getOutEdges(v);
    for (; edge != end; ++edge) {
        result.push_back(
            m_Program.getCallGraph().getName(m_Program.getCallGraph().getTarget(*edge)));
    }
    return result;
}

uint32_t CExportedProgram::widestBranch(const CFlowGraph& flowGraph) {
    uint32_t widest = 0;
    for (uint32_t v = 0; v < flowGraph.getBasicBlockCount(); ++v) {
        widest = std::max(widest, flowGraph.getOutDegree(v));
    }
    return widest;
}
