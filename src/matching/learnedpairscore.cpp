// The learned pair score; see learnedpairscore.h.
#include "learnedpairscore.h"

#include "modelcolumns.h"
#include "pairscoremodel.h"
#include "parallel.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <xgboost/c_api.h>

namespace {

// The library's message for a failed call.
void check(int status, const char* what) {
    // The message is read right after the failed call: the library keeps only its latest error, so
    // another call in between could replace it.
    if (status != 0) {
        throw std::runtime_error(std::string("learned pair score: ") + what + ": " +
                                 XGBGetLastError());
    }
}

// Each line that is neither empty nor a `#` comment gives a bound and a value, separated by
// whitespace; whatever follows on the line is not read. Text without such lines gives an empty
// table, with which `calibrated` returns probabilities unchanged.
std::vector<std::pair<double, double>> readCalibration(std::string_view text) {
    std::vector<std::pair<double, double>> table;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        double bound = 0.0;
        double value = 0.0;
        if (!(fields >> bound >> value)) {
            throw std::runtime_error("learned pair score: bad calibration line: " + line);
        }
        table.emplace_back(bound, value);
    }
    // `calibrated` searches the table by bisection, which needs ascending bounds. Pairs compare by
    // bound and then by value, so of two lines with equal bounds the smaller value has to come
    // first.
    if (!std::is_sorted(table.begin(), table.end())) {
        throw std::runtime_error("learned pair score: calibration not ascending");
    }
    return table;
}

} // namespace

CLearnedPairScore::CLearnedPairScore(std::string_view model, std::string_view calibration,
                                     std::string_view version, std::size_t columns)
    : m_Model(model), m_Calibration(readCalibration(calibration)), m_Version(version),
      m_Columns(columns) {
    // Loaded once here, so that a damaged model fails at once.
    release(acquire());
}

CLearnedPairScore::~CLearnedPairScore() {
    for (void* booster : m_Free) {
        XGBoosterFree(booster);
    }
}

void* CLearnedPairScore::acquire() const {
    {
        // The lock covers the pool only. Loading below runs without it, so threads that find the
        // pool empty load their copies side by side.
        const std::lock_guard lock(m_Mutex);
        if (!m_Free.empty()) {
            void* booster = m_Free.back();
            m_Free.pop_back();
            return booster;
        }
    }
    BoosterHandle booster = nullptr;
    check(XGBoosterCreate(nullptr, 0, &booster), "create");
    try {
        check(XGBoosterLoadModelFromBuffer(booster, m_Model.data(), m_Model.size()), "load");
        // The caller's threads predict side by side; none of the library's.
        check(XGBoosterSetParam(booster, "nthread", "1"), "threads");
    } catch (...) {
        // The booster is not in the pool yet, so the destructor would never free it; a failed load
        // has to do so here.
        XGBoosterFree(booster);
        throw;
    }
    return booster;
}

void CLearnedPairScore::release(void* booster) const {
    const std::lock_guard lock(m_Mutex);
    m_Free.push_back(booster);
}

const CLearnedPairScore& CLearnedPairScore::builtIn() {
    // Never destroyed: the library's own objects may be gone at exit.
    static const CLearnedPairScore* const score = new CLearnedPairScore(
        pairScoreModel(), pairScoreCalibration(), pairScoreModelVersion(), PAIR_EVIDENCE_COLUMNS);
    return *score;
}

const CLearnedPairScore& CLearnedPairScore::builtInVerification() {
    static const CLearnedPairScore* const score = new CLearnedPairScore(
        verificationModel(), "", verificationModelVersion(), MATCH_EVIDENCE_COLUMNS);
    return *score;
}

std::vector<float> CLearnedPairScore::predict(std::span<const CPairEvidence> rows,
                                              unsigned threads) const {
    if (m_Columns != PAIR_EVIDENCE_COLUMNS) {
        throw std::logic_error("learned pair score: evidence of another model");
    }
    // The arrays of a span lie back to back, so they can be read as one run of floats, `m_Columns`
    // to a row. The null pointer for no rows is never read, since there are then no chunks.
    return predict(rows.empty() ? nullptr : rows.front().data(), rows.size(), threads);
}

std::vector<float> CLearnedPairScore::predict(std::span<const CMatchEvidence> rows,
                                              unsigned threads) const {
    if (m_Columns != MATCH_EVIDENCE_COLUMNS) {
        throw std::logic_error("learned pair score: evidence of another model");
    }
    return predict(rows.empty() ? nullptr : rows.front().data(), rows.size(), threads);
}

std::vector<float> CLearnedPairScore::predict(const float* values, std::size_t rows,
                                              unsigned threads) const {
    std::vector<float> result(rows, 0.0f);
    // Chunks of rows, each predicted by one thread with a booster of its own.
    constexpr std::size_t CHUNK = 4096;
    // Rounds up: 4097 rows make two chunks, the second with a single row, and 0 rows make none.
    const std::size_t chunks = (rows + CHUNK - 1) / CHUNK;
    std::vector<std::exception_ptr> errors(chunks);
    runInParallel(chunks, threads, [&](unsigned, std::size_t chunk) {
        const std::size_t first = chunk * CHUNK;
        const std::size_t count = std::min(CHUNK, rows - first);
        try {
            void* booster = acquire();
            std::vector<float> part;
            try {
                part = predictOne(booster, values + first * m_Columns, count);
            } catch (...) {
                // The booster goes back on failure too, or it would be lost to the pool and to the
                // destructor.
                release(booster);
                throw;
            }
            release(booster);
            // Chunks cover separate ranges of `result`, so the threads write without a lock; chunk
            // 1 starts at row 4096.
            std::copy(part.begin(), part.end(),
                      result.begin() + static_cast<std::ptrdiff_t>(first));
        } catch (...) {
            // Kept in the chunk's own slot instead of leaving the worker. The caller's thread
            // rethrows the first one in chunk order once the parallel run is over.
            errors[chunk] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    return result;
}

std::vector<float> CLearnedPairScore::predictOne(void* booster, const float* values,
                                                 std::size_t rows) const {
    DMatrixHandle matrix = nullptr;
    check(XGDMatrixCreateFromMat(values, rows, m_Columns, MODEL_MISSING, &matrix), "matrix");
    std::vector<float> result;
    try {
        bst_ulong length = 0;
        const float* predicted = nullptr;
        // The zeros ask for plain predictions from all trees, outside training.
        check(XGBoosterPredict(booster, matrix, 0, 0, 0, &length, &predicted), "predict");
        if (length != rows) {
            throw std::runtime_error("learned pair score: prediction of another size");
        }
        // The library owns the buffer behind `predicted` and may reuse it at the booster's next
        // prediction, so the values are copied before the booster is released.
        result.assign(predicted, predicted + length);
    } catch (...) {
        XGDMatrixFree(matrix);
        throw;
    }
    XGDMatrixFree(matrix);
    return result;
}

double CLearnedPairScore::calibrated(double probability) const {
    // Finds the first step whose bound is not below the probability. With the steps (0.2, 0.1) and
    // (0.6, 0.5), 0.2 gives 0.1 and 0.3 gives 0.5; 0.9 lies past the last bound and takes the last
    // value, 0.5.
    const auto found = std::lower_bound(
        m_Calibration.begin(), m_Calibration.end(), probability,
        [](const std::pair<double, double>& step, double value) { return step.first < value; });
    if (found == m_Calibration.end()) {
        return m_Calibration.empty() ? probability : m_Calibration.back().second;
    }
    return found->second;
}
