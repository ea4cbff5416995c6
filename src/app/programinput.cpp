// Classifying the inputs of the command line; see programinput.h.
#include "programinput.h"

#include <boost/filesystem.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

// Compares the ends of `text` and `suffix` without regard to ASCII case.
bool endsWithAnyCase(const std::string& text, const std::string& suffix) {
    // Keeps the unsigned subtraction in the loop from wrapping around when the text is shorter
    // than the suffix.
    if (text.size() < suffix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char a = text[text.size() - suffix.size() + i];
        const char b = suffix[i];
        // tolower is undefined for negative values other than EOF, which a plain char can hold for
        // non-ASCII bytes; hence the casts.
        if (std::tolower(static_cast<unsigned char>(a)) !=
            std::tolower(static_cast<unsigned char>(b))) {
            return false;
        }
    }
    return true;
}

// The base name of an export when `path` names one of its two files; empty
// otherwise.
std::string exportBaseOfFile(const std::string& path) {
    for (const std::string extension : {".callGraph", ".flowGraphs"}) {
        // The size must be strictly greater: a bare `.callGraph` would leave an empty base, which
        // callers read as no match. `x.CALLGRAPH` gives `x`.
        if (endsWithAnyCase(path, extension) && path.size() > extension.size()) {
            return path.substr(0, path.size() - extension.size());
        }
    }
    return "";
}

// The message for a path that names nothing: what the user typed, the
// export it was also tried as, the folder that is missing when one is, and
// what the option takes.
std::string nothingThereMessage(const std::string& path, const std::string& option,
                                bool directoryAllowed) {
    std::string missing =
        "no such file: " + option + " " + path + " (nor an export " + path + ".callGraph)";
    const fs::path parent = fs::path(path).parent_path();
    boost::system::error_code ignored;
    if (!parent.empty() && !fs::is_directory(parent, ignored)) {
        missing = "no such file: " + option + " " + path + " (the folder " + parent.string() +
                  " does not exist)";
    }
    return missing + "; " + option +
           " takes an ELF or PE program, the base name of an export (prog for prog.callGraph "
           "and prog.flowGraphs)" +
           (directoryAllowed ? ", or a directory for batch mode" : "");
}

} // namespace

bool startsLikeProgram(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    char magic[4] = {};
    file.read(magic, sizeof magic);
    // A file shorter than four bytes fails the read but still reports its count, so a two-byte
    // `MZ` file is recognised.
    const std::streamsize count = file.gcount();
    // The literal is split because a hex escape takes every hex digit that follows, and `E` is
    // one.
    if (count >= 4 && std::memcmp(magic,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) {
        return true;
    }
    return count >= 2 && magic[0] == 'M' && magic[1] == 'Z';
}

CProgramInput classifyInput(const std::string& path, const std::string& option,
                            bool directoryAllowed) {
    if (directoryAllowed && fs::is_directory(path)) {
        return {EInputKind::DIRECTORY, path};
    }
    // Anything but a directory by the name of the call graph makes an export:
    // the reader then says what is wrong with a FIFO or a device there.
    boost::system::error_code ignored;
    const fs::file_status callGraph = fs::status(path + ".callGraph", ignored);
    if (fs::exists(callGraph) && !fs::is_directory(callGraph)) {
        return {EInputKind::EXPORT, path};
    }
    if (fs::is_directory(path)) {
        throw std::runtime_error(path + " is a directory: " + option +
                                 " names one export or program here (batch mode takes a "
                                 "directory with -i)");
    }
    const bool isFile = fs::is_regular_file(path);
    if (isFile && startsLikeProgram(path)) {
        return {EInputKind::PROGRAM, path};
    }
    const std::string base = exportBaseOfFile(path);
    if (!base.empty()) {
        throw std::runtime_error("no such file: " + path + ".callGraph (give the base name " +
                                 base + ", without the extension)");
    }
    if (isFile) {
        throw std::runtime_error(path + " is neither an export nor a program: " + option +
                                 " takes the base name of an export (" + path + " for the files " +
                                 path + ".callGraph and " + path +
                                 ".flowGraphs), or an ELF or PE program");
    }
    if (!path.empty() && path.back() == '/') {
        throw std::runtime_error("no such directory: " + path);
    }
    if (fs::is_directory(callGraph)) {
        throw std::runtime_error(path +
                                 ".callGraph is a directory, not a call graph file: " + option +
                                 " takes the base name of an export, or an ELF or PE program");
    }
    throw std::runtime_error(nothingThereMessage(path, option, directoryAllowed));
}
