// SPDX-License-Identifier: BSD-2-Clause
#include "count/question_engine.hpp"

#include "count/key_value_text.hpp"

namespace prefix4free::counter::engine {

// Turns a task into a count or into values written out in ascending order. Three kinds of piece
// take three paths: a mask at the part's own level is read bit by bit, a mask above it is walked
// once, and a run is walked subtree by subtree from the plan's roots. The remaining functions
// judge, cut and fingerprint lists of such tasks.
std::uint64_t* put_bits(std::uint64_t word, std::uint64_t bits, std::uint64_t* out) {
    for (; bits; bits &= bits - 1) *out++ = word * 64 + std::uint64_t(std::countr_zero(bits));
    return out;
}

std::uint64_t count_task(const Task& task, Walkers& walkers, const std::atomic<bool>& stop, WalkerUse use) {
    const LevelPart& part = *task.part;
    const RangePiece& piece = task.piece;
    // At the part's own level the mask's bits are the members themselves, so there is nothing to
    // walk.
    if (piece.level == part.level) return std::uint64_t(std::popcount(piece.mask));
    LevelCounts counts{};
    SubtreeWalker& walker = walkers.at(part.level, piece.level, use);
    if (!piece.is_run()) {
        walker.walk(piece.word, piece.mask, counts);
        return counts[std::size_t(part.level)];
    }
    const Plan& plan = *part.plan;
    // The stop is looked at between subtrees, not within one. A root of 0 has no node to go down
    // from and is skipped.
    for (std::uint64_t place = piece.from; place < piece.to && !stop.load(std::memory_order_relaxed); ++place)
        if (const std::uint64_t root = plan.root_of(place)) walker.walk(plan.word_of(place), root, counts);
    return counts[std::size_t(part.level)];
}

std::uint64_t* write_task(const Task& task, Walkers& walkers, std::uint64_t* out, bool stream) {
    const LevelPart& part = *task.part;
    const RangePiece& piece = task.piece;
    if (piece.level == part.level) return put_bits(piece.word, piece.mask, out);
    SubtreeWalker& walker = walkers.at(part.level, piece.level, WalkerUse::values);
    walker.stream_values(stream);
    if (!piece.is_run()) return walker.write_values(piece.word, piece.mask, out);
    const Plan& plan = *part.plan;
    for (std::uint64_t place = piece.from; place < piece.to; ++place)
        if (const std::uint64_t root = plan.root_of(place)) out = walker.write_values(plan.word_of(place), root, out);
    return out;
}

bool small_task(const Task& task) {
    return !task.piece.is_run() && task.part->level - task.piece.level < config::range_small_levels;
}

std::uint64_t tasks_digest(const std::vector<Task>& tasks) {
    std::string cut;
    for (const Task& task : tasks) {
        const RangePiece& p = task.piece;
        // The space after each number keeps 1 23 apart from 12 3.
        for (const std::uint64_t n : {std::uint64_t(task.part->level), std::uint64_t(p.level), p.word, p.mask, p.from, p.to})
            cut += std::to_string(n) + ' ';
        cut += '\n';
    }
    return std::stoull(text_checksum(cut), nullptr, 16);
}

std::vector<Task> fixed_tasks(const LevelPart& part, std::uint64_t places, std::uint64_t enough) {
    std::vector<Task> tasks;
    // The tasks point at part, which must outlive them.
    for (const RangePiece& piece : runs_cut(part.pieces, places)) tasks.push_back({&part, piece});
    return Question::cut_largest(std::move(tasks), enough);
}

}  // namespace prefix4free::counter::engine
