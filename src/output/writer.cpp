// The writer chain.
#include "writer.h"

#include "outputcommit.h"

#include <exception>
#include <system_error>
#include <thread>

void CChainWriter::write(const CFinishedDiff& diff) {
    if (m_SecondThread && m_Writers.size() > 1) {
        writeOnTwoThreads(diff);
        return;
    }
    COutputCommit commit;
    for (const std::shared_ptr<CWriter>& writer : m_Writers) {
        writer->write(diff);
    }
    commit.commit();
}

void CChainWriter::writeOnTwoThreads(const CFinishedDiff& diff) {
    COutputCommit commit;
    // The first writer's files go into `commit` before the others', as they
    // would in turn: its thread hands them over while this one holds the
    // others' in a commit of its own, handed over after the join.
    COutputCommit others;
    std::exception_ptr firstFailure;
    const auto writeFirst = [&] {
        try {
            COutputCommit own;
            m_Writers.front()->write(diff);
            own.commitInto(commit);
        } catch (...) {
            firstFailure = std::current_exception();
        }
    };
    std::thread first;
    try {
        first = std::thread(writeFirst);
    } catch (const std::system_error&) {
        // No thread to be had: the first writer runs here, before the others.
        writeFirst();
    }
    // Joins the first writer's thread however this scope is left.
    struct CJoin {
        std::thread& m_Thread;
        ~CJoin() {
            if (m_Thread.joinable()) {
                m_Thread.join();
            }
        }
    } join{first};
    for (std::size_t i = 1; i < m_Writers.size(); ++i) {
        m_Writers[i]->write(diff);
    }
    if (first.joinable()) {
        first.join();
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
    others.commit();
    commit.commit();
}
