/*
 * Runs the stratified test on marker pairs and writes the outcome as tab-separated text.
 * test_all_pairs lists the pairs first, then its threads claim list positions from a shared atomic
 * counter and each puts test_pair's result in the slot of the same position. Only once the threads
 * have joined are the q values worked out, since they depend on the whole set of P values.
 * stratified_table then turns the finished results into rows without reordering them.
 */
#include "combine/combine.h"

#include "common/formats.h"
#include "common/p_values.h"
#include "common/text.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace combine {

PairResult test_pair(const Dataset& dataset, int marker1, int marker2,
                     const tandex::Settings& settings) {
    PairResult r;
    r.marker1 = marker1;
    r.marker2 = marker2;
    // The populations in an order of their genotypes, so that their labels change nothing.
    const OrderedPair ordered = order_by_genotypes(dataset.pair(marker1, marker2));
    // `data` holds spans into the vectors of `ordered`, which must therefore stay alive and
    // unchanged as long as `data` is used.
    const PairData data = ordered.data();
    StratifiedTest test(data);
    r.populations = test.testable_populations();
    r.untestable = test.untestable_populations();
    r.n = test.n();
    // run() throws when no population is testable, so `exact` stays empty here and the pair later
    // gets neither a q nor numbers in the table.
    if (r.populations > 0) {
        // A generator of the pair's own, seeded from its data, keeps the result independent of
        // which thread runs it and when.
        tandex::Xoshiro256 rng(pair_stream_seed(settings.seed, data, marker1, marker2));
        r.exact = test.run(settings.permutations, settings.stop_after, rng);
    }
    return r;
}

std::vector<PairResult> test_all_pairs(const Dataset& dataset, const tandex::Settings& settings,
                                       unsigned threads, const Progress& progress) {
    std::vector<std::pair<int, int>> pairs;
    for (int i = 1; i <= dataset.markers; ++i)
        for (int j = i + 1; j <= dataset.markers; ++j)
            pairs.emplace_back(i, j);
    // Sized before the threads start, so that each can write its own element without a lock and
    // nothing is reallocated under them.
    std::vector<PairResult> results(pairs.size());

    std::atomic<std::size_t> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex; // guards error and the progress calls
    std::exception_ptr error;
    auto last_report = std::chrono::steady_clock::now();
    auto work = [&] {
        try {
            // `next++` gives each position to one thread only; a thread that draws a position past
            // the end is finished. `failed` is looked at before each claim, so after an error the
            // others complete their current pair and stop.
            for (std::size_t k; !failed && (k = next++) < pairs.size();) {
                results[k] = test_pair(dataset, pairs[k].first, pairs[k].second, settings);
                const std::size_t finished = ++done;
                if (!progress)
                    continue;
                const std::lock_guard lock(mutex);
                const auto now = std::chrono::steady_clock::now();
                // `++done` hands out each count once, so exactly one thread sees the total, and
                // that report is made however recent the last one was.
                if (finished == pairs.size() ||
                    now - last_report > std::chrono::milliseconds(200)) {
                    last_report = now;
                    progress(finished, pairs.size());
                }
            }
        } catch (...) {
            // Unwinding has released the lock taken in the loop, so an exception from `progress`
            // can be handled here without a deadlock. The first error is kept and later ones are
            // dropped.
            const std::lock_guard lock(mutex);
            if (!error)
                error = std::current_exception();
            failed = true;
        }
    };
    // The count includes the calling thread: 8 threads for 3 pairs gives 3, that is 2 helpers, and
    // 0 threads gives 1.
    const std::size_t count =
        std::max<std::size_t>(1, std::min<std::size_t>(threads, pairs.size()));
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < count; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (error)
        std::rethrow_exception(error);

    // Pairs without a P keep an empty place, so that q[k] still belongs to results[k].
    std::vector<std::optional<double>> p;
    for (const PairResult& r : results)
        p.push_back(r.exact ? std::optional<double>(r.exact->p) : std::nullopt);
    const std::vector<std::optional<double>> q = common::benjamini_hochberg(p);
    for (std::size_t k = 0; k < results.size(); ++k)
        results[k].q = q[k];
    return results;
}

std::string stratified_table(const std::vector<PairResult>& results,
                             const std::vector<std::string>* loci) {
    namespace column = common::stratified_column;
    std::string out;
    for (std::size_t c = 0; c < column::count; ++c) {
        if (c > 0)
            out += '\t';
        out += common::stratified_columns[c];
        if (c == column::marker_2 && loci != nullptr)
            common::appendf(out, "\t%s\t%s", common::stratified_locus_columns[0],
                            common::stratified_locus_columns[1]);
    }
    out += '\n';
    for (const PairResult& r : results) {
        common::appendf(out, "%d\t%d", r.marker1, r.marker2);
        // Markers count from 1 and names from 0, so `loci` needs an entry for the highest marker
        // number in the results.
        if (loci != nullptr)
            common::appendf(out, "\t%s\t%s",
                            (*loci)[static_cast<std::size_t>(r.marker1 - 1)].c_str(),
                            (*loci)[static_cast<std::size_t>(r.marker2 - 1)].c_str());
        common::appendf(out, "\t%zu\t%zu", r.populations, r.n);
        // Either branch writes four fields, P, SE, permutations and q, so that rows stay as wide
        // as the header.
        if (r.exact)
            common::appendf(out, "\t%s\t%s\t%llu\t%s\n", common::format_number(r.exact->p).c_str(),
                            common::format_number(r.exact->se).c_str(),
                            static_cast<unsigned long long>(r.exact->permutations),
                            r.q ? common::format_number(*r.q).c_str() : "NA");
        else
            out += "\tNA\tNA\tNA\tNA\n";
    }
    return out;
}

} // namespace combine
