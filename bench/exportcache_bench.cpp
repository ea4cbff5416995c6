// Cost of the check of an export cache entry before it is used, against the
// whole-file digests it does without, and of the read of a whole entry after
// damage was found. The export comes from
// VELMORA_CACHE_BENCH_EXPORT (the base name of an export, for example
// bench/perf/work/llvm/libLLVM-14.so for its .callGraph and .flowGraphs);
// without it the benchmarks report that they were skipped. The entry is made
// of symbolic links to the two files and a manifest, in a temporary folder.
#include "exportcacheentry.h"
#include "md5.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace fs = boost::filesystem;

namespace {

class CBenchEntry {
public:
    explicit CBenchEntry(const std::string& exportBase)
        : m_Root(fs::temp_directory_path() / fs::unique_path("velmora-cache-bench-%%%%-%%%%")) {
        const std::string name = fs::path(exportBase).filename().string();
        const std::string digest = callGraphProgramMd5(exportBase + ".callGraph");
        const std::string folder = (m_Root / (digest + "-bench")).string();
        fs::create_directories(folder);
        for (const std::string extension : {".callGraph", ".flowGraphs"}) {
            fs::create_symlink(fs::absolute(exportBase + extension),
                               folder + "/" + name + extension);
        }
        m_Entry = std::make_unique<CExportCacheEntry>(folder, name, digest);
        std::ofstream(m_Entry->manifestPath(), std::ios::binary) << m_Entry->manifestOf(exportBase);
    }
    ~CBenchEntry() { fs::remove_all(m_Root); }
    CBenchEntry(const CBenchEntry&) = delete;
    CBenchEntry& operator=(const CBenchEntry&) = delete;

    const CExportCacheEntry& entry() const { return *m_Entry; }

private:
    fs::path m_Root;
    std::unique_ptr<CExportCacheEntry> m_Entry;
};

const char* exportFromEnvironment(benchmark::State& state) {
    const char* base = std::getenv("VELMORA_CACHE_BENCH_EXPORT");
    if (base == nullptr) {
        state.SkipWithError("set VELMORA_CACHE_BENCH_EXPORT to the base name of an export");
    }
    return base;
}

// What a look-up in the cache reads before it uses an entry.
void BM_EntryCheck(benchmark::State& state) {
    const char* base = exportFromEnvironment(state);
    if (base == nullptr) {
        return;
    }
    const CBenchEntry bench(base);
    for (auto _ : state) {
        const std::string fault = bench.entry().fault();
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
        benchmark::DoNotOptimize(fault);
    }
}
BENCHMARK(BM_EntryCheck)->Unit(benchmark::kMillisecond);

// What a single diff reads when its reading failed or found damage: both
// files decompressed to their end.
void BM_EntryContentCheck(benchmark::State& state) {
    const char* base = exportFromEnvironment(state);
    if (base == nullptr) {
        return;
    }
    const CBenchEntry bench(base);
    for (auto _ : state) {
        const std::string fault = bench.entry().contentFault();
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
        benchmark::DoNotOptimize(fault);
    }
}
BENCHMARK(BM_EntryContentCheck)->Unit(benchmark::kMillisecond);

// The check it does without: the MD5 of both files whole.
void BM_WholeFileDigests(benchmark::State& state) {
    const char* base = exportFromEnvironment(state);
    if (base == nullptr) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(fileMd5(std::string(base) + ".callGraph"));
        benchmark::DoNotOptimize(fileMd5(std::string(base) + ".flowGraphs"));
    }
}
BENCHMARK(BM_WholeFileDigests)->Unit(benchmark::kMillisecond);

} // namespace
