// The batch overview page; see batchoverviewpage.h. The data is the JSON of
// batch.json inside a <script type="application/json"> element, escaped for
// it; the page script puts input texts into the document as text only.
#include "batchoverviewpage.h"

#include "htmlreportassets.h"

std::string batchOverviewPage(const CBatchOverview& overview) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        // Nothing outside the page is allowed: it cannot reach the network.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Tavrel batch overview</title>\n<style>\n";
    page += overviewStyle();
    page += "</style>\n</head>\n<body>\n<noscript>This overview needs JavaScript.</noscript>\n"
            "<main id=\"overview\"></main>\n<script type=\"application/json\" "
            "id=\"velmora-overview\">";
    page += batchOverviewJson(overview, EJsonTarget::HtmlScript, 4);
    page += "</script>\n<script>\n";
    page += overviewScript();
    page += "</script>\n</body>\n</html>\n";
    return page;
}
