#include "ldconvert/writer.h"

#include "common/diagnostic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ldconvert {

OutputFiles output_files(const std::string& output) {
    return {output, fs::path(output).replace_extension(".loci").string(),
            fs::path(output).replace_extension(".labels").string()};
}

namespace {

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// A name in the destination's folder, so that the rename stays on one file system.
std::string temporary_name(const std::string& destination) {
    static int counter = 0;
    fs::path path(destination);
    for (;;) {
        std::string name = "." + path.filename().string() + ".ldconvert-" +
                           std::to_string(static_cast<long>(getpid())) + "-" +
                           std::to_string(++counter);
        fs::path candidate = path.parent_path() / name;
        std::error_code ec;
        if (!fs::exists(candidate, ec))
            return candidate.string();
    }
}

void write_file(const std::string& path, const std::string& text, const std::string& shown) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw common::Error({shown, 0, std::string("cannot write: ") + std::strerror(errno)});
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fflush(file) == 0 && ok;
    int saved = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        throw common::Error({shown, 0, std::string("cannot write: ") + std::strerror(saved)});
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
    std::string loci;
    for (const std::string& name : data.loci)
        loci += name + '\n';
    std::string labels;
    for (const auto& [before, after] : data.renamed)
        labels += before + '\t' + after + '\n';

    struct Pending {
        std::string destination, temporary, text;
    };
    std::vector<Pending> pending;
    if (!data.renamed.empty())
        pending.push_back({files.labels, temporary_name(files.labels), labels});
    pending.push_back({files.loci, temporary_name(files.loci), loci});
    pending.push_back({files.genotypes, temporary_name(files.genotypes), genotype_text(data)});

    auto remove_temporaries = [&] {
        for (const Pending& p : pending) {
            std::error_code ec;
            fs::remove(p.temporary, ec);
        }
    };
    try {
        for (const Pending& p : pending)
            write_file(p.temporary, p.text, p.destination);
        // The genotype file last: while it is not there, no run can start on a half set.
        for (const Pending& p : pending) {
            std::error_code ec;
            fs::rename(p.temporary, p.destination, ec);
            if (ec)
                throw common::Error({p.destination, 0, "cannot write: " + ec.message()});
        }
    } catch (...) {
        remove_temporaries();
        throw;
    }
}

} // namespace ldconvert
