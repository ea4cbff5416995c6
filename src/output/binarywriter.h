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
    // compressing stream on it. Throws as COutputFile does.
    explicit CBinaryWriter(const std::string& path);
    // Removes the unfinished file when `write` did not complete it.
    ~CBinaryWriter() override;

    // Streams the document through the compressor, ends the gzip member and
    // moves the file into place: the file is complete when this returns.
    // Throws std::runtime_error naming the path and the reason when the file
    // cannot be written (then no file is left).
    void write(const CFinishedDiff& diff) override;

    // Whether the document is compressed on a second thread while it is
    // formatted on the calling one (the same bytes); off by default.
    void setCompressionThread(bool use) { m_CompressionThread = use; }

private:
    bool m_CompressionThread = false;
    COutputFile m_File;
};
