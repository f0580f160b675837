#include "ldconvert/vcf.h"

#include "common/file.h"
#include "common/limits.h"
#include "ldconvert/text.h"

#include <cstdlib>

#include <map>
#include <set>
#include <utility>

#ifdef LDCONVERT_HAVE_HTSLIB
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>
#endif

namespace ldconvert {

#ifndef LDCONVERT_HAVE_HTSLIB

bool vcf_supported() {
    return false;
}

Dataset read_vcf(const std::string& file, const Options&, Warnings&) {
    fail(file, 0,
         "a VCF file, and this ldconvert was built without VCF support: install htslib "
         "(Debian and Ubuntu: apt-get install libhts-dev pkg-config), then configure and build "
         "ldconvert again (cmake finds htslib through pkg-config)");
}

#else

bool vcf_supported() {
    return true;
}

namespace {

struct Region {
    std::string chrom;
    long begin = 1; // 1-based, inclusive
    long end = -1;  // -1: to the end of the chromosome
};

std::vector<Region> parse_regions(const std::string& text) {
    std::vector<Region> regions;
    if (text.empty())
        return regions;
    for (const std::string& item : split_fields(text, ',')) {
        Region r;
        std::size_t colon = item.rfind(':');
        r.chrom = item.substr(0, colon);
        if (colon != std::string::npos) {
            std::string range = item.substr(colon + 1);
            std::size_t dash = range.find('-');
            std::string from = range.substr(0, dash);
            std::string to = dash == std::string::npos ? from : range.substr(dash + 1);
            if (!common::is_integer(from) || (!to.empty() && !common::is_integer(to)))
                throw common::UsageError("--regions takes CHR, CHR:POS or CHR:BEG-END, "
                                         "comma-separated; not '" +
                                         item + "'");
            r.begin = std::stol(from);
            r.end = to.empty() ? -1 : std::stol(to);
        }
        if (r.chrom.empty())
            throw common::UsageError("--regions: '" + item + "' names no chromosome");
        regions.push_back(r);
    }
    return regions;
}

std::set<std::pair<std::string, long>> read_sites(const std::string& path) {
    std::set<std::pair<std::string, long>> sites;
    for (const Line& line : split_lines(common::read_file(path))) {
        std::vector<std::string> f = split_fields(line.text, ' ');
        if (f.empty() || f[0][0] == '#')
            continue;
        if (f.size() < 2 || !common::is_integer(f[1]))
            fail(path, line.number, "a site is written CHROM POS (POS from 1)");
        sites.insert({f[0], std::stol(f[1])});
    }
    return sites;
}

std::map<std::string, std::string> read_population_map(const std::string& path) {
    std::map<std::string, std::string> map;
    for (const Line& line : split_lines(common::read_file(path))) {
        std::vector<std::string> f = split_fields(line.text, ' ');
        if (f.empty() || f[0][0] == '#')
            continue;
        if (f.size() != 2)
            fail(path, line.number,
                 common::format("%zu columns; a line holds a sample and its population", f.size()));
        if (!map.emplace(f[0], f[1]).second)
            fail(path, line.number, common::format("sample '%s' is listed twice", f[0].c_str()));
    }
    return map;
}

// Text VCF is read line by line, so its records have line numbers; BCF's do not.
long header_lines(const std::string& file) {
    htsFile* fp = hts_open(file.c_str(), "r");
    if (fp == nullptr)
        return 0;
    long count = 0;
    if (hts_get_format(fp)->format == vcf) {
        kstring_t line = KS_INITIALIZE;
        while (hts_getline(fp, '\n', &line) >= 0 && line.l > 0 && line.s[0] == '#')
            ++count;
        ks_free(&line);
    }
    hts_close(fp);
    return count;
}

struct Closer {
    htsFile* fp = nullptr;
    bcf_hdr_t* hdr = nullptr;
    bcf1_t* rec = nullptr;
    int32_t* gt = nullptr;
    ~Closer() {
        std::free(gt);
        if (rec != nullptr)
            bcf_destroy(rec);
        if (hdr != nullptr)
            bcf_hdr_destroy(hdr);
        if (fp != nullptr)
            hts_close(fp);
    }
};

} // namespace

Dataset read_vcf(const std::string& file, const Options& options, Warnings& warnings) {
    hts_set_log_level(HTS_LOG_OFF); // its messages do not name the file the user gave
    std::vector<Region> regions = parse_regions(options.regions);
    std::set<std::pair<std::string, long>> sites;
    if (!options.sites.empty())
        sites = read_sites(options.sites);
    std::map<std::string, std::string> population_of;
    if (!options.populations_file.empty())
        population_of = read_population_map(options.populations_file);

    (void)common::read_file(file); // the same message as every other format when it cannot be read
    long header = header_lines(file);
    Closer c;
    c.fp = hts_open(file.c_str(), "r");
    if (c.fp == nullptr)
        fail(file, 0, "htslib cannot open it as VCF or BCF");
    c.hdr = bcf_hdr_read(c.fp);
    if (c.hdr == nullptr)
        fail(file, 0, "no VCF header that htslib can read (a ##fileformat line, then #CHROM)");
    bool text = hts_get_format(c.fp)->format == vcf;

    Dataset data;
    int samples = bcf_hdr_nsamples(c.hdr);
    if (samples == 0)
        fail(file, header, "no samples: the #CHROM line names no sample columns");
    std::set<std::string> used;
    NumberedPopulations names(options.population_names);
    for (int s = 0; s < samples; ++s) {
        Individual ind;
        ind.id = c.hdr->samples[s];
        ind.line = text ? header : 0;
        if (population_of.empty()) {
            ind.population = "1";
        } else {
            auto it = population_of.find(ind.id);
            if (it == population_of.end())
                fail(options.populations_file, 0,
                     common::format("sample '%s' of %s is not listed; give every sample a "
                                    "population",
                                    ind.id.c_str(), file.c_str()));
            ind.population = it->second;
            used.insert(ind.id);
        }
        ind.population = population_of.empty()
                             ? names.name(ind.population, file, ind.line)
                             : names.name(ind.population, options.populations_file, 0);
        add_individual(data, std::move(ind), file, options.fix_labels);
    }
    for (const auto& [sample, population] : population_of)
        if (used.count(sample) == 0)
            warnings.warn("unknown sample", 0,
                          common::format("%s lists sample '%s', which the file does not hold",
                                         options.populations_file.c_str(), sample.c_str()));

    c.rec = bcf_init();
    int ngt_capacity = 0;
    long record = 0;
    int status;
    while ((status = bcf_read(c.fp, c.hdr, c.rec)) == 0) {
        ++record;
        long line = text ? header + record : 0;
        bcf_unpack(c.rec, BCF_UN_STR);
        std::string chrom = bcf_seqname_safe(c.hdr, c.rec);
        long pos = static_cast<long>(c.rec->pos) + 1;
        if (!regions.empty()) {
            bool inside = false;
            for (const Region& r : regions)
                inside =
                    inside || (r.chrom == chrom && pos >= r.begin && (r.end < 0 || pos <= r.end));
            if (!inside)
                continue;
        }
        if (!options.sites.empty() && sites.count({chrom, pos}) == 0)
            continue;
        std::string id = c.rec->d.id;
        std::string locus = id.empty() || id == "." ? chrom + ":" + std::to_string(pos) : id;
        if (data.loci.size() == static_cast<std::size_t>(MAX_MARKERS))
            fail(file, line,
                 common::format("more than %d sites, the most ldpairs takes; choose sites with "
                                "--regions CHR:BEG-END or --sites FILE (CHROM POS a line)",
                                MAX_MARKERS));
        data.loci.push_back(locus);
        int ngt = bcf_get_genotypes(c.hdr, c.rec, &c.gt, &ngt_capacity);
        if (ngt <= 0)
            fail(file, line, common::format("site %s: no GT field", locus.c_str()));
        int ploidy = ngt / samples;
        for (int s = 0; s < samples; ++s) {
            const int32_t* call = c.gt + static_cast<std::ptrdiff_t>(s) * ploidy;
            int n = 0;
            while (n < ploidy && call[n] != bcf_int32_vector_end)
                ++n;
            const std::string& sample = data.individuals[static_cast<std::size_t>(s)].id;
            if (n > 2)
                fail(file, line,
                     common::format("site %s, sample %s: %d alleles in one genotype; ldpairs takes "
                                    "two",
                                    locus.c_str(), sample.c_str(), n));
            std::array<int, 2> g{};
            for (int a = 0; a < n; ++a)
                g[static_cast<std::size_t>(a)] =
                    bcf_gt_is_missing(call[a]) ? 0 : bcf_gt_allele(call[a]) + 1;
            if (n == 1) {
                warnings.warn("haploid call", line,
                              common::format("site %s, sample %s: a haploid call, written as "
                                             "homozygous",
                                             locus.c_str(), sample.c_str()));
                g[1] = g[0];
            }
            if (g[0] > 32767 || g[1] > 32767)
                fail(
                    file, line,
                    common::format("site %s: more alleles than ldpairs can number", locus.c_str()));
            data.individuals[static_cast<std::size_t>(s)].genotypes.push_back(g);
        }
    }
    if (status < -1)
        fail(file, text ? header + record + 1 : 0,
             "htslib cannot read this record (a malformed or truncated line)");
    check_locus_count(data.loci.size(), file, 0, "");
    data.notes.push_back("alleles are coded 1 (REF), 2, 3, ... in the order of REF and ALT");
    if (population_of.empty())
        data.notes.push_back("no --populations FILE: every sample is in population 1");
    names.check_all_used(file, data);
    return data;
}

#endif

} // namespace ldconvert
