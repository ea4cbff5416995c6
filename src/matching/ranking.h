// The best and second best score offered for one function or block, as the
// mutual-best selections of the similarity steps weigh them.
#pragma once

// Scores offered one after the other; the first of equal best scores keeps
// the partner, and the margin to the runner-up (m_Best - m_Second) is 0 then.
template <typename Partner>
struct CRanking {
    double m_Best = -1.0;
    double m_Second = -1.0;
    Partner m_Partner{};

    void offer(double score, Partner partner) {
        if (score > m_Best) {
            m_Second = m_Best;
            m_Best = score;
            m_Partner = partner;
        } else if (score > m_Second) {
            m_Second = score;
        }
    }
};
