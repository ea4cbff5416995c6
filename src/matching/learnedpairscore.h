// The learned pair score: a gradient-boosted tree model that tells how likely
// a candidate pair of the similarity assignment is right, from the evidence
// the step gathers for it.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The evidence of one candidate pair, in the column order the model was
// trained on (bench/accuracy/train.py reads the same names). A part that does
// not apply (a set neither function has) is NaN: the model treats it as
// missing.
enum EPairEvidence : std::size_t {
    HAND_SCORE,
    CONTENT,
    MNEMONICS,
    BLOCK_RATIO,
    EDGE_RATIO,
    INSTRUCTION_RATIO,
    CALL_RATIO,
    LOOP_RATIO,
    IMPORTS,
    BLOCK_PRIMES,
    CONSTANTS,
    SMALL_CONSTANTS,
    STRINGS,
    AGREEMENT,
    CALL_VOTES,
    LOCALITY,
    ALIGNED,
    PRIMARY_BLOCKS,
    SECONDARY_BLOCKS,
    PRIMARY_INSTRUCTIONS,
    SECONDARY_INSTRUCTIONS,
    PRIMARY_MATCHED_NEIGHBOURS,
    SECONDARY_MATCHED_NEIGHBOURS,
    ROW_CANDIDATES,
    COLUMN_CANDIDATES,
    ROW_MARGIN,
    COLUMN_MARGIN,
    FOLDED_CONTENT,
    PAIR_EVIDENCE_COLUMNS
};

using CPairEvidence = std::array<float, PAIR_EVIDENCE_COLUMNS>;

// The evidence of one match of a whole diff, for the learned verification
// (learnedverification.h), in the column order of its model.
enum EMatchEvidence : std::size_t {
    MATCH_SIMILARITY,
    MATCH_CONFIDENCE,
    MATCH_CALL_REFERENCE,
    MATCH_BLOCK_SHARE,
    MATCH_CONTENT,
    MATCH_MNEMONICS,
    MATCH_BLOCK_RATIO,
    MATCH_EDGE_RATIO,
    MATCH_INSTRUCTION_RATIO,
    MATCH_CALL_RATIO,
    MATCH_LOOP_RATIO,
    MATCH_IMPORTS,
    MATCH_BLOCK_PRIMES,
    MATCH_CONSTANTS,
    MATCH_SMALL_CONSTANTS,
    MATCH_STRINGS,
    MATCH_FOLDED_CONTENT,
    MATCH_PRIMARY_BLOCKS,
    MATCH_SECONDARY_BLOCKS,
    MATCH_PRIMARY_INSTRUCTIONS,
    MATCH_SECONDARY_INSTRUCTIONS,
    MATCH_AGREEMENT,
    MATCH_PRIMARY_MATCHED_NEIGHBOURS,
    MATCH_SECONDARY_MATCHED_NEIGHBOURS,
    MATCH_EVIDENCE_COLUMNS
};

using CMatchEvidence = std::array<float, MATCH_EVIDENCE_COLUMNS>;

// The model built into the program (src/matching/pairscore/model.json) with
// its calibration (calibration.tsv beside it): both are written by
// bench/accuracy/train.sh. Loaded once per process; predictions only read
// it.
class CLearnedPairScore {
public:
    // The built-in model; throws std::runtime_error when the library
    // rejects it.
    static const CLearnedPairScore& builtIn();
    // The built-in model of the learned verification (verify.json beside
    // the pair score's; not calibrated).
    static const CLearnedPairScore& builtInVerification();

    ~CLearnedPairScore();
    CLearnedPairScore(const CLearnedPairScore&) = delete;
    CLearnedPairScore& operator=(const CLearnedPairScore&) = delete;

    // The model's probability that each pair of `rows` is right, in order,
    // predicted on up to `threads` of the caller's threads (the library's
    // own threads are not used). The trees are summed in the same order for
    // every row, so the result does not depend on `threads`.
    std::vector<float> predict(std::span<const CPairEvidence> rows, unsigned threads) const;
    std::vector<float> predict(std::span<const CMatchEvidence> rows, unsigned threads) const;
    // The calibrated probability of a prediction: the share of right pairs
    // among the training matches that had such a prediction (isotonic).
    double calibrated(double probability) const;
    // The first 12 hex digits of the MD5 of the model file.
    const std::string& getVersion() const { return m_Version; }

private:
    CLearnedPairScore(std::string_view model, std::string_view calibration,
                      std::string_view version, std::size_t columns);
    std::vector<float> predict(const float* values, std::size_t rows, unsigned threads) const;

    // A loaded copy of the model for one thread at a time, from the pool.
    void* acquire() const;
    void release(void* booster) const;
    std::vector<float> predictOne(void* booster, const float* values, std::size_t rows) const;

    std::string m_Model;
    mutable std::mutex m_Mutex;
    mutable std::vector<void*> m_Free;
    // Upper bounds of the prediction and the calibrated value below each,
    // ascending.
    std::vector<std::pair<double, double>> m_Calibration;
    std::string m_Version;
    std::size_t m_Columns;
};
