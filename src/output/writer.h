// The writer interface of the results output and the chain that hands one
// diff to several writers.
#pragma once

#include "finisheddiff.h"

#include <memory>
#include <vector>

// One output format. A writer receives exactly one finished diff and changes
// nothing in it.
class CWriter {
public:
    virtual ~CWriter() = default;

    // Writes the diff. Fails only by throwing (std::runtime_error naming the
    // file and the system's reason when a file cannot be created or written,
    // std::bad_alloc); a writer that returns has written everything, and a
    // writer that throws leaves no partial file under a results name.
    virtual void write(const CFinishedDiff& diff) = 0;
};

// Forwards one diff to every writer added, in the order they were added.
class CChainWriter : public CWriter {
public:
    void add(std::shared_ptr<CWriter> writer) { m_Writers.push_back(std::move(writer)); }
    bool isEmpty() const { return m_Writers.empty(); }
    // Lets the first writer run on a thread of its own while the others run
    // in turn on the calling one (writers only read the diff, and each
    // writes files of its own). Off by default.
    void setSecondThread(bool secondThread) { m_SecondThread = secondThread; }

    // Calls every writer in turn; catches nothing, so a writer that throws
    // stops the chain and the writers after it do not run (with a second
    // thread, the first writer's failure is thrown once the others have
    // run). The files of all writers appear together once the last one has
    // finished: when one throws, none is left, and the files they would have
    // replaced stay.
    void write(const CFinishedDiff& diff) override;

private:
    void writeOnTwoThreads(const CFinishedDiff& diff);

    std::vector<std::shared_ptr<CWriter>> m_Writers;
    bool m_SecondThread = false;
};
