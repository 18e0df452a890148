#pragma once
// The work one search may do.  Both matchers count their steps against a
// budget that grows with the searched text (a realistic grammar needs a few
// steps per byte; the budget allows far more, and at most a few seconds of
// work on any text); a search that runs out stops with WorkLimitExceeded
// instead of answering a part of its matches.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace morlix::grammar {

// A search (or a single match) ran out of its budget.  Its matches are
// incomplete and are not answered.
class WorkLimitExceeded : public std::runtime_error {
public:
    WorkLimitExceeded() : std::runtime_error("grammar search exceeded its work limit") {}
};

class WorkBudget {
public:
    // Steps allowed for any text, per byte of the text, and at most.  A
    // step is one frame of the PEG matcher, four bytes read by an
    // expression, or an eighth of an Earley item: some 20 to 40 ns of work.
    // A JSON grammar takes about 7 steps per byte, so a 10 MB document needs
    // about a quarter of the most any search may take.
    static constexpr uint64_t kBaseSteps = uint64_t(4) << 20;
    static constexpr uint64_t kStepsPerByte = 1000;
    static constexpr uint64_t kMaxSteps = uint64_t(256) << 20;
    // Bytes read by a regular expression per step.
    static constexpr uint64_t kBytesPerStep = 4;

    explicit WorkBudget(uint64_t steps) : left_(steps) {}
    // The budget of a search of a text of `bytes` bytes.
    static WorkBudget for_text(std::size_t bytes) {
        const uint64_t by_size = kBaseSteps + kStepsPerByte * uint64_t(bytes);
        return WorkBudget(by_size < kMaxSteps ? by_size : kMaxSteps);
    }

    // Counts `steps`; throws WorkLimitExceeded when they are more than is left.
    void spend(uint64_t steps) {
        if (steps > left_) {
            left_ = 0;
            throw WorkLimitExceeded();
        }
        left_ -= steps;
    }
    uint64_t left() const { return left_; }

private:
    uint64_t left_;
};

}  // namespace morlix::grammar
