#include "ldconvert/writer.h"

#include "common/atomic_file.h"
#include "common/diagnostic.h"
#include "common/loci.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace ldconvert {

OutputFiles output_files(const std::string& output) {
    return {output, fs::path(output).replace_extension(".loci").string(),
            fs::path(output).replace_extension(".labels").string()};
}

namespace {

// Whether the two names are one entry: a result is renamed over its name, so a link there is an
// entry of its own (replaced, never followed), and two links to one file are two names.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    const fs::file_status first = fs::symlink_status(a, ec);
    const fs::file_status second = fs::symlink_status(b, ec);
    if (fs::exists(first) && fs::exists(second) && !fs::is_symlink(first) &&
        !fs::is_symlink(second))
        return fs::equivalent(a, b, ec);
    const auto entry = [&ec](const fs::path& p) {
        return fs::weakly_canonical(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec) /
               p.filename();
    };
    return entry(a) == entry(b);
}

} // namespace

void check_output_names(const std::string& input, const OutputFiles& files) {
    if (same_file(input, files.genotypes))
        throw common::UsageError("OUTPUT is INPUT; ldconvert never changes its input");
    if (same_file(files.genotypes, files.loci))
        throw common::UsageError("OUTPUT ends in .loci, the name of the locus file beside it; "
                                 "give it another extension");
    if (same_file(files.genotypes, files.labels))
        throw common::UsageError("OUTPUT ends in .labels, the name of the label file beside it; "
                                 "give it another extension");
    if (same_file(input, files.loci) || same_file(input, files.labels))
        throw common::UsageError("INPUT has the name of the .loci or .labels file that ldconvert "
                                 "would write beside OUTPUT; choose another OUTPUT");
}

std::string genotype_text(const Dataset& data) {
    std::string text;
    for (const Individual& ind : data.individuals) {
        text += ind.id;
        text += ' ';
        text += ind.population;
        for (const auto& g : ind.genotypes) {
            text += ' ';
            text += std::to_string(g[0]);
            text += ' ';
            text += std::to_string(g[1]);
        }
        text += '\n';
    }
    return text;
}

void write_outputs(const Dataset& data, const OutputFiles& files) {
    std::string labels;
    for (const auto& [before, after] : data.renamed)
        labels += before + '\t' + after + '\n';
    struct Output {
        const std::string& name;
        std::string text;
    };
    std::vector<Output> outputs;
    if (!data.renamed.empty())
        outputs.push_back({files.labels, labels});
    outputs.push_back({files.loci, common::loci_text(data.loci)});
    // The genotype file last: while it is not there, no run can start on a half set.
    outputs.push_back({files.genotypes, genotype_text(data)});

    // Every file is whole before the first takes its name; a failure on the way drops the
    // temporaries of those not renamed yet.
    std::vector<common::AtomicFile> pending;
    pending.reserve(outputs.size());
    for (const Output& output : outputs) {
        pending.emplace_back(output.name);
        pending.back().write(output.text);
        pending.back().close();
    }
    for (common::AtomicFile& file : pending)
        file.commit();
}

} // namespace ldconvert
