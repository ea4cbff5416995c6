// The default results file "P vs S.Tavrel": the diff as an XML document with
// root CorvaneResults, streamed through a gzip compressor into the file.
#pragma once

#include "outputfile.h"
#include "writer.h"
#include "xmltext.h"

#include <string>
#include <string_view>

class CBinaryWriter : public CWriter {
public:
    // Creates the file (under a temporary name until it is complete) and the
    // compressing stream on it, which compresses on `threads` threads when
    // there are two or more (in blocks: the same content, and the same bytes
    // at any such number). Throws as COutputFile does.
    explicit CBinaryWriter(const std::string& path, unsigned threads = 1);
    // Removes the unfinished file when `write` did not complete it.
    ~CBinaryWriter() override;

    // Streams the document through the compressor, ends the gzip member and
    // moves the file into place: the file is complete when this returns.
    // Throws std::runtime_error naming the path and the reason when the file
    // cannot be written (then no file is left).
    void write(const CFinishedDiff& diff) override;

private:
    COutputFile m_File;
};
