// Results folders written under a temporary name; see outputfolder.h.
#include "outputfolder.h"

#include "outputcommit.h"

#include <boost/filesystem.hpp>
#include <stdexcept>

namespace fs = boost::filesystem;

// Puts a finished results folder in place of an older one. m_Folder owns the temporary folder
// until commit hands it to the open COutputCommit or, without one, clears the path and renames it
// there.
COutputFolder::COutputFolder(const std::string& path) : m_Folder(path) {}

COutputFolder::~COutputFolder() = default;

void COutputFolder::commit() {
    const std::string& path = m_Folder.path();
    if (COutputCommit::current() != nullptr) {
        COutputCommit::current()->addFolder(m_Folder.temporaryPath(), path, m_Folder.handOver());
        return;
    }
    // The old folder has to go first, because a rename can't replace a directory that still has
    // content. A failure here reads "cannot write", then the whole "cannot remove" message.
    try {
        removeOutputFolder(path);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("cannot write " + path + ": " + error.what());
    }
    const std::string reason = m_Folder.moveIntoPlace();
    if (!reason.empty()) {
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

void removeOutputFolder(const std::string& path) {
    boost::system::error_code error;
    // With an error code remove_all reports failure without throwing, and a missing path is no
    // error.
    fs::remove_all(path, error);
    if (error) {
        throw std::runtime_error("cannot remove " + path + ": " + error.message());
    }
}

void discardOutputFolder(const std::string& path) {
    if (COutputCommit::current() != nullptr) {
        COutputCommit::current()->addRemoval(path);
    } else {
        removeOutputFolder(path);
    }
}
