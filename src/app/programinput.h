// What -i and -j name: the base name of an export, a directory (batch mode) or
// a program to export first; and the messages that say what was expected.
#pragma once

#include <string>

enum class EInputKind {
    EXPORT,    // <path>.callGraph exists: the base name of an export
    DIRECTORY, // a directory: batch mode or the directory MD index dump
    PROGRAM,   // an ELF or PE file, to be exported before it is read
};

struct CProgramInput {
    EInputKind m_Kind;
    std::string m_Path;
};

// Whether the file at `path` starts like a program: the ELF magic
// ("\x7f" "ELF") or the PE/DOS magic ("MZ"). Throws std::runtime_error
// "cannot read <path>: <reason>" when the file cannot be opened.
bool startsLikeProgram(const std::string& path);

// Classifies the value `path` of the option `option` ("-i" or "-j"). A
// directory is accepted only with `directoryAllowed`, and then comes first;
// an existing export comes before a program, so a program with its export
// beside it is read from the export. Throws std::runtime_error with a message that says
// what was expected:
//   "no such file: <path>.callGraph (give the base name <base>, without the
//    extension)" for the file name of an export given instead of its base;
//   "no such file: <option> <path> (...); <option> takes ..." for a name
//    that is nothing, naming the missing folder when there is one;
//   "no such directory: <path>" for a missing path ending in "/";
//   "<path> is a directory: ..." when no directory is allowed;
//   "<path> is neither an export nor a program: ..." for any other file.
CProgramInput classifyInput(const std::string& path, const std::string& option,
                            bool directoryAllowed);
