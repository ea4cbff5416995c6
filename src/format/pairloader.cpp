// Loading both executables of a diff; see pairloader.h.
#include "pairloader.h"

#include "deferredlog.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "programloader.h"
#include "stopwatch.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// The secondary's read on the second thread and what it leaves for the
// calling thread: its own mnemonic table, its held-back messages, and its
// outcome.
struct CSecondaryRead {
    CMnemonicTable m_Mnemonics;
    CDeferredLog m_Log;
    bool m_Damaged = false;
    std::exception_ptr m_Error;
    double m_Seconds = 0.0;
};

void readSecondary(const std::string& base, CLoadedProgram& program, uint32_t firstUnnamed,
                   CSecondaryRead& read) {
    const CDeferredLogScope scope(read.m_Log);
    const CStopwatch stopwatch;
    try {
        read.m_Damaged =
            loadProgram(base, program, read.m_Mnemonics, firstUnnamed, true).has_value();
    } catch (...) {
        read.m_Error = std::current_exception();
    }
    read.m_Seconds = stopwatch.elapsed();
}

// Loads one executable on the calling thread and tells `loaded`.
bool loadOne(const std::string& base, CLoadedProgram& program, CMnemonicTable& mnemonics,
             uint32_t firstUnnamed, const CProgramLoaded& loaded) {
    const CStopwatch stopwatch;
    const bool damaged = loadProgram(base, program, mnemonics, firstUnnamed).has_value();
    loaded(program, stopwatch.elapsed());
    return damaged;
}

bool loadOneAfterTheOther(const std::string& primaryBase, const std::string& secondaryBase,
                          CLoadedProgram& primary, CLoadedProgram& secondary,
                          CMnemonicTable& mnemonics, const CProgramLoaded& loaded) {
    const bool damaged = loadOne(primaryBase, primary, mnemonics, 0, loaded);
    return loadOne(secondaryBase, secondary, mnemonics, primary.getNextUnnamed(), loaded) ||
           damaged;
}

// Takes over the secondary's finished read, or reads it again when its
// mnemonics would have warned otherwise after the primary's.
bool finishSecondary(const std::string& secondaryBase, CLoadedProgram& primary,
                     CLoadedProgram& secondary, CMnemonicTable& mnemonics, CSecondaryRead& read,
                     const CProgramLoaded& loaded) {
    if (!mnemonics.acceptsLater(read.m_Mnemonics)) {
        return loadOne(secondaryBase, secondary, mnemonics, primary.getNextUnnamed(), loaded);
    }
    read.m_Log.replay();
    mnemonics.merge(read.m_Mnemonics);
    if (read.m_Error) {
        std::rethrow_exception(read.m_Error);
    }
    loaded(secondary, read.m_Seconds);
    return read.m_Damaged;
}

// Waits for the secondary's read after an error of the primary: the
// sequential load would not have read the secondary, so its program is
// emptied and its held-back messages are dropped.
void abandonSecondary(std::optional<std::jthread>& thread, CLoadedProgram& secondary) {
    if (thread) {
        thread->join();
        secondary.clear();
    }
}

bool loadAtOnce(const std::string& primaryBase, const std::string& secondaryBase,
                CLoadedProgram& primary, CLoadedProgram& secondary, CMnemonicTable& mnemonics,
                const CProgramLoaded& loaded) {
    const CStopwatch stopwatch;
    CSecondaryRead read;
    std::optional<std::jthread> thread;
    // The secondary starts once the primary's function records are read,
    // while the primary's calls and their attributes are still to come.
    const auto startSecondary = [&](uint32_t nextUnnamed) {
        try {
            thread.emplace(readSecondary, std::cref(secondaryBase), std::ref(secondary),
                           nextUnnamed, std::ref(read));
        } catch (const std::system_error&) {
            // No second thread: the rest as the sequential load does it.
        }
    };
    bool damaged = false;
    try {
        loadProgramCallGraph(primaryBase, primary, 0, startSecondary, true);
        if (!thread) {
            damaged = loadProgramFlowGraphs(primary, mnemonics).has_value();
            loaded(primary, stopwatch.elapsed());
            return loadOne(secondaryBase, secondary, mnemonics, primary.getNextUnnamed(), loaded) ||
                   damaged;
        }
        damaged = loadProgramFlowGraphs(primary, mnemonics, true).has_value();
    } catch (...) {
        abandonSecondary(thread, secondary);
        throw;
    }
    loaded(primary, stopwatch.elapsed());
    thread->join();
    return finishSecondary(secondaryBase, primary, secondary, mnemonics, read, loaded) || damaged;
}

} // namespace

bool loadProgramPair(const std::string& primaryBase, const std::string& secondaryBase,
                     CLoadedProgram& primary, CLoadedProgram& secondary, CMnemonicTable& mnemonics,
                     bool twoThreads, const CProgramLoaded& loaded) {
    if (!twoThreads) {
        return loadOneAfterTheOther(primaryBase, secondaryBase, primary, secondary, mnemonics,
                                    loaded);
    }
    return loadAtOnce(primaryBase, secondaryBase, primary, secondary, mnemonics, loaded);
}
