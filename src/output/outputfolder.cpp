// Results folders written under a temporary name; see outputfolder.h.
#include "outputfolder.h"

#include <atomic>
#include <boost/filesystem.hpp>
#include <stdexcept>
#include <unistd.h>

namespace fs = boost::filesystem;

COutputFolder::COutputFolder(const std::string& path) : m_Path(path) {
    static std::atomic<unsigned> serial{0};
    const fs::path target(path);
    const std::string parent = target.parent_path().string();
    const std::string name = target.filename().string().substr(0, 200);
    for (int attempt = 0;; ++attempt) {
        m_TemporaryPath = (parent.empty() ? "" : parent + "/") + "." + name + "." +
                          std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) +
                          ".tmp";
        boost::system::error_code error;
        if (fs::create_directory(m_TemporaryPath, error)) {
            return;
        }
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
    try {
        removeOutputFolder(m_Path);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("cannot write " + m_Path + ": " + error.what());
    }
    boost::system::error_code error;
    fs::rename(m_TemporaryPath, m_Path, error);
    if (error) {
        throw std::runtime_error("cannot write " + m_Path + ": " + error.message());
    }
    m_Committed = true;
}

void removeOutputFolder(const std::string& path) {
    boost::system::error_code error;
    fs::remove_all(path, error);
    if (error) {
        throw std::runtime_error("cannot remove " + path + ": " + error.message());
    }
}
