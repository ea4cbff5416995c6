// Results folders written under a temporary name; see outputfolder.h.
#include "outputfolder.h"

#include "outputcommit.h"
#include "outputfile.h"

#include <boost/filesystem.hpp>
#include <stdexcept>
#include <unistd.h>

namespace fs = boost::filesystem;

// Tries fresh sibling names until one can be created. A name is registered before the folder is
// made, marked as created afterwards, and released when the attempt fails.
COutputFolder::COutputFolder(const std::string& path) : m_Path(path) {
    for (int attempt = 0;; ++attempt) {
        m_TemporaryPath = temporarySiblingPath(path);
        m_Registration = CTemporaryPath(m_TemporaryPath, CTemporaryPath::EKind::Folder);
        boost::system::error_code error;
        // True only when this call made the folder. An existing folder gives false, so the check
        // below asks whether the name exists: if so the next serial is tried, otherwise creation
        // failed for another reason.
        if (fs::create_directory(m_TemporaryPath, error)) {
            m_Registration.created();
            return;
        }
        m_Registration.release();
        // A name left by a crashed process with a reused id is skipped.
        if (!fs::exists(m_TemporaryPath) || attempt == 100) {
            throw std::runtime_error("cannot create " + path + ": " + error.message());
        }
    }
}

COutputFolder::~COutputFolder() {
    if (!m_Committed) {
        boost::system::error_code ignored;
        fs::remove_all(m_TemporaryPath, ignored);
    }
}

void COutputFolder::commit() {
    if (COutputCommit::current() != nullptr) {
        COutputCommit::current()->addFolder(m_TemporaryPath, m_Path, std::move(m_Registration));
        // The open commit now owns the folder, so the destructor must leave it.
        m_Committed = true;
        return;
    }
    try {
        // Needed because a rename cannot replace a folder that has content.
        removeOutputFolder(m_Path);
    } catch (const std::runtime_error& error) {
        // Wrapped so that callers see the same "cannot write" form, with the removal error as the
        // reason.
        throw std::runtime_error("cannot write " + m_Path + ": " + error.what());
    }
    boost::system::error_code error;
    fs::rename(m_TemporaryPath, m_Path, error);
    if (error) {
        throw std::runtime_error("cannot write " + m_Path + ": " + error.message());
    }
    m_Committed = true;
    m_Registration.release();
}

void removeOutputFolder(const std::string& path) {
    boost::system::error_code error;
    fs::remove_all(path, error);
    if (error) {
        throw std::runtime_error("cannot remove " + path + ": " + error.message());
    }
}

void discardOutputFolder(const std::string& path) {
    // Deferring the removal keeps the old folder in place if the diff fails before its commit.
    if (COutputCommit::current() != nullptr) {
        COutputCommit::current()->addRemoval(path);
    } else {
        removeOutputFolder(path);
    }
}
