// What a run asks of every diff: the results files to write, and whether
// batch mode stops after exporting.
#pragma once

#include "nameselection.h"

struct CDiffOptions {
    bool m_WriteXml = false;      // -x: cgiso.xml and one file per matched function
    bool m_WriteLog = false;      // -l: the text results log
    bool m_WriteBinary = false;   // -b: the compressed results file
    bool m_ExportOnly = false;    // -e: batch mode exports the databases and stops
    bool m_WriteReport = false;   // -r: the HTML report
    bool m_WriteJson = false;     // --json: the JSON results file
    bool m_WriteMarkdown = false; // --markdown: what changed, as Markdown
    bool m_Verbose = false;       // -v: the change summary goes to the log
    // --port-names [reverse]: the ported names' files and the named copy;
    // reverse carries the secondary's names to the primary.
    bool m_PortNames = false;
    bool m_PortReverse = false;
    double m_PortMinConfidence = DEFAULT_PORT_MIN_CONFIDENCE; // --port-min-confidence

    // Whether the compressed results file is written: when asked for, or when
    // no other results file is.
    bool writesBinary() const { return m_WriteBinary || (!m_WriteXml && !m_WriteLog); }
};
