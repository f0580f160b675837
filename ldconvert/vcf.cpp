/*
 * Reads a VCF or BCF file through htslib into a Dataset; a build without htslib refuses the file
 * with a message. read_vcf parses the site options, opens the input, reads the header, adds one
 * individual per sample and then hands the records to SiteReader::take, which appends one locus
 * and one genotype per individual. The samples must be in place before the first record, because
 * genotypes are stored by sample index. A text VCF is split into lines here and parsed by htslib a
 * line at a time, while BCF records are read by htslib itself after a look at their lengths.
 */
#include "ldconvert/vcf.h"

#include "common/file.h"
#include "common/limits.h"
#include "ldconvert/text.h"

#ifdef LDCONVERT_HAVE_HTSLIB
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <unistd.h>
#include <utility>
#endif

namespace ldconvert {

#ifndef LDCONVERT_HAVE_HTSLIB

bool vcf_supported() {
    return false;
}

// Keeps the signature of the full reader, so callers need no conditional code; fail does not
// return, so there is no Dataset to give.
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

// A line of a text VCF holds the 9 fixed columns and one call per sample (at most 1500 samples
// convert): some hundred kilobytes even with rich FORMAT fields and long INFO annotations. The
// header holds a line per contig: some tens of megabytes for an assembly of a million scaffolds.
// A BCF record's lengths are checked against the same limit before htslib reads it.
constexpr std::size_t vcf_line_limit = std::size_t{16} << 20;
// 268435456 bytes; the line limit above is 16777216.
constexpr std::uint64_t vcf_header_limit = std::uint64_t{256} << 20;

// One item of --regions. With the defaults it covers a whole chromosome.
struct Region {
    std::string chrom;
    long long begin = 1; // 1-based, inclusive
    long long end = -1;  // -1: to the end of the chromosome
};

// Parses --regions into a list that SiteReader::chosen searches. An empty text gives an empty
// list, which there means no restriction; an empty item, as after a trailing comma, is refused
// because it names no chromosome.
std::vector<Region> parse_regions(const std::string& text) {
    std::vector<Region> regions;
    if (text.empty())
        return regions;
    for (const std::string& item : split_fields(text, ',')) {
        Region r;
        // The last colon parts name and range, so a contig name may hold colons itself:
        // HLA:A:100-200 is 100 to 200 on HLA:A. Without a colon, substr(0, npos) below takes the
        // whole item.
        std::size_t colon = item.rfind(':');
        r.chrom = item.substr(0, colon);
        if (colon != std::string::npos) {
            std::string range = item.substr(colon + 1);
            std::size_t dash = range.find('-');
            const std::optional<long long> from = common::integer_value(range.substr(0, dash));
            // A single position is a range of one: chr1:100 gives 100 to 100. With a dash the end
            // is read anew, and chr1:100- gives -1, the open end.
            std::optional<long long> to = from;
            if (dash != std::string::npos)
                to = dash + 1 == range.size() ? std::optional<long long>(-1)
                                              : common::integer_value(range.substr(dash + 1));
            if (!from || !to || *from < 1 || (*to != -1 && *to < *from))
                throw common::UsageError(
                    "--regions takes CHR, CHR:POS or CHR:BEG-END, comma-separated, with "
                    "positions from 1 to 9223372036854775807 and BEG no larger than END; not '" +
                    item + "'");
            r.begin = *from;
            r.end = *to;
        }
        if (r.chrom.empty())
            throw common::UsageError("--regions: '" + item + "' names no chromosome");
        regions.push_back(r);
    }
    return regions;
}

// Reads the --sites file into a set, so a site listed twice counts once. Empty lines and lines
// that start with # are passed over, and columns after the second are ignored. Positions are
// 1-based, as chosen() compares them.
std::set<std::pair<std::string, long long>> read_sites(const std::string& path) {
    std::set<std::pair<std::string, long long>> sites;
    for (const Line& line : split_lines(common::read_file(path))) {
        std::vector<std::string> f = split_fields(line.text, ' ');
        if (f.empty() || f[0][0] == '#')
            continue;
        // f[1] exists only with two fields or more; a short line gets no position here and fails
        // in the next test.
        const std::optional<long long> pos =
            f.size() < 2 ? std::nullopt : common::integer_value(f[1]);
        if (f.size() < 2 || !pos || *pos < 1)
            fail(path, line.number,
                 "a site is written CHROM POS, POS a whole number from 1 to 9223372036854775807");
        sites.insert({f[0], *pos});
    }
    return sites;
}

// Reads sample and population pairs, parted by blanks, so a name that holds a blank must be
// quoted. A sample listed twice is an error even when both lines give the same population.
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

// Where a record stands: its line in a text VCF, its number in a BCF, which has no lines.
struct Where {
    long line = 0;
    long record = 0;
};

// Takes the line where there is one, else the record number, so code shared by text and BCF can
// report errors without knowing the format.
[[noreturn]] void fail_at(const std::string& file, const Where& at, const std::string& message) {
    if (at.line > 0)
        fail(file, at.line, message);
    fail(file, 0, common::format("record %ld: %s", at.record, message.c_str()));
}

// What htslib's error bits of a record say, beyond the contig or tag that the header does not
// define (which htslib takes as it finds them).
std::string record_errors(int errcode) {
    // The bits for an undefined contig or tag are left out of this table on purpose: callers treat
    // a non-empty result as a failure, and a record with only those bits set must pass.
    const struct {
        int bit;
        const char* what;
    } bits[] = {
        {BCF_ERR_NCOLS, "the wrong number of columns"},
        {BCF_ERR_LIMITS, "a value beyond htslib's limits"},
        {BCF_ERR_CHAR, "a character that VCF does not allow"},
        {BCF_ERR_CTG_INVALID, "a contig name that is not valid"},
        {BCF_ERR_TAG_INVALID, "a tag that is not valid"},
    };
    std::string out;
    for (const auto& b : bits)
        if ((errcode & b.bit) != 0)
            out += (out.empty() ? "" : ", ") + std::string(b.what);
    return out;
}

// Owns what htslib and its allocator hand out. The members start out null and are filled step by
// step, so the destructor frees whatever had been set if an exception ends the reading early.
// Copying is ruled out because two owners would free the same memory twice.
struct Htslib {
    htsFile* fp = nullptr;
    bcf_hdr_t* hdr = nullptr;
    bcf1_t* rec = nullptr;
    // Buffer for the genotypes of one record. bcf_get_genotypes allocates and enlarges it and
    // keeps gt_capacity in step, so both are passed together and reused from record to record.
    int32_t* gt = nullptr;
    int gt_capacity = 0;
    // Working copy of one text line for vcf_parse, reused in the same way.
    kstring_t text = KS_INITIALIZE;
    Htslib() = default;
    Htslib(const Htslib&) = delete;
    Htslib& operator=(const Htslib&) = delete;
    ~Htslib() {
        std::free(gt);
        ks_free(&text);
        if (rec != nullptr)
            bcf_destroy(rec);
        if (hdr != nullptr)
            bcf_hdr_destroy(hdr);
        if (fp != nullptr)
            hts_close(fp);
    }
};

// The file through htslib, on a descriptor opened without waiting (a FIFO that no program writes
// to reads as empty), so that it is opened once and read as a stream.
htsFile* open_input(const std::string& file) {
    // Ownership moves outward step by step: release() gives up the descriptor, hdopen's stream
    // takes it, and hts_hopen's file takes the stream. Each failure below therefore closes just
    // the outermost holder so far.
    common::InputFile input(file);
    const int fd = input.release();
    hFILE* stream = hdopen(fd, "r");
    if (stream == nullptr) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        fail(file, 0, std::string("htslib cannot read it: ") + std::strerror(error));
    }
    // hpeek leaves the bytes in the stream, so htslib still finds the start of the file when it
    // detects the format.
    char start[3];
    const ssize_t got = hpeek(stream, start, 3);
    if (got <= 0) {
        hclose_abruptly(stream);
        fail(file, 0,
             got < 0        ? "cannot read it"
             : input.fifo() ? "nothing to read: a FIFO that no program wrote to"
                            : "the file is empty");
    }
    // htslib reads the mark as part of the first line and refuses the header.
    if (got == 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
        hclose_abruptly(stream);
        fail(file, 1,
             "the file starts with a UTF-8 byte order mark (bytes EF BB BF), which a VCF may not "
             "hold; remove those three bytes");
    }
    htsFile* fp = hts_hopen(stream, file.c_str(), "r");
    if (fp == nullptr) {
        hclose_abruptly(stream);
        fail(file, 0, "htslib cannot open it as VCF or BCF");
    }
    // hts_hopen also accepts other formats it knows, such as SAM, so the detected one is tested.
    const htsExactFormat format = hts_get_format(fp)->format;
    if (format != vcf && format != bcf) {
        hts_close(fp);
        fail(file, 0,
             "not a VCF or BCF file: no ##fileformat=VCF line first (or BCF's first bytes)");
    }
    return fp;
}

// The bytes of a text VCF as htslib decompresses them (or as they are).
common::LineReader::Source text_source(htsFile* fp, const std::string& file) {
    // The file name is copied into the function, but fp is only pointed to and must stay open as
    // long as the source is in use.
    return [fp, file](std::string& into, std::size_t most) -> std::size_t {
        // New bytes go after what the string already holds. It is enlarged by the most that may
        // come and then cut back to what came: with 100 bytes held, 4096 asked for and 500 read,
        // it ends at 600. After an error it has its old size again, and 0 is returned at the end
        // of the data.
        const std::size_t before = into.size();
        into.resize(before + most);
        const ssize_t got = fp->is_bgzf ? bgzf_read(fp->fp.bgzf, into.data() + before, most)
                                        : hread(fp->fp.hfile, into.data() + before, most);
        into.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got < 0)
            fail(file, 0, "cannot read it: a read error, or compressed data cut short or damaged");
        return static_cast<std::size_t>(got);
    };
}

// The sample columns of the #CHROM line, every one named once.
std::vector<std::string> sample_names(const std::string& file, std::string_view line, long number) {
    static const char* const fixed[] = {"#CHROM", "POS",    "ID",   "REF",   "ALT",
                                        "QUAL",   "FILTER", "INFO", "FORMAT"};
    const std::vector<std::string_view> columns = common::split_fields_at(line, '\t');
    // Stops at the shorter of the two lists, so wrong names are reported before missing columns. A
    // header line parted by blanks is one long first column and gets the message about tabs.
    for (std::size_t k = 0; k < std::size(fixed) && k < columns.size(); ++k)
        if (columns[k] != fixed[k])
            fail(file, number,
                 common::format("column %zu of the #CHROM line is '%s' where a VCF has '%s' (the "
                                "columns are separated by tabs)",
                                k + 1, std::string(columns[k]).c_str(), fixed[k]));
    // Nine columns or fewer leave no room for a sample. Past this test there is at least one,
    // which take() needs to divide by the number of samples.
    if (columns.size() <= std::size(fixed))
        fail(file, number, "no samples: the #CHROM line names no sample columns");
    std::vector<std::string> samples;
    // Maps a name to its column number from 1, for the message about a repeated name. The keys are
    // views into the line, which outlives the map.
    std::map<std::string_view, std::size_t> seen;
    for (std::size_t k = std::size(fixed); k < columns.size(); ++k) {
        const auto [at, fresh] = seen.emplace(columns[k], k + 1);
        if (!fresh)
            fail(file, number,
                 common::format("sample '%s' is named twice (columns %zu and %zu); each sample's "
                                "name must be its own",
                                std::string(columns[k]).c_str(), at->second, k + 1));
        samples.emplace_back(columns[k]);
    }
    return samples;
}

// The header of a text VCF, read line by line and parsed by htslib; the sample names.
std::vector<std::string> read_text_header(const std::string& file, common::LineReader& lines,
                                          Htslib& h) {
    // When this function returns, the reader stands at the first record and its number is that of
    // the #CHROM line, which read_vcf uses for the samples.
    common::TextLine line;
    if (!lines.next(line))
        fail(file, 0, "the file is empty");
    if (!line.text.starts_with("##fileformat=VCF"))
        fail(file, 1, "the first line is not ##fileformat=VCF...: not a VCF");
    std::string header;
    while (!line.text.starts_with("#CHROM")) {
        if (!line.text.starts_with("##"))
            fail(file, line.number,
                 "neither a ## line of the header nor the #CHROM line that ends it");
        // Line ends are put back because the reader strips them and htslib parses the header as
        // one text.
        header.append(line.text).append("\n");
        if (header.size() > vcf_header_limit)
            fail(file, line.number,
                 "the header is larger than " + common::size_text(vcf_header_limit) +
                     ", the most that is read of a VCF's header (README.md, Limits)");
        if (!lines.next(line))
            fail(file, 0, "the header ends without its #CHROM line, which names the columns");
    }
    // The column names are checked here first, so that mistakes in them are reported by column and
    // not as a header htslib cannot read.
    std::vector<std::string> samples = sample_names(file, line.text, line.number);
    header.append(line.text).append("\n");
    h.hdr = bcf_hdr_init("r");
    // The sample count must agree with ours, since names and genotypes are matched by position
    // alone.
    if (h.hdr == nullptr || bcf_hdr_parse(h.hdr, header.data()) != 0 ||
        bcf_hdr_nsamples(h.hdr) != static_cast<int>(samples.size()))
        fail(file, 0,
             common::format("htslib cannot read the header (lines 1 to %ld)", line.number));
    return samples;
}

// Peeks at the next `n` bytes of a BGZF stream without taking them; false at its end.
bool peek(BGZF* stream, const std::string& file, unsigned char* out, int n) {
    // When the current block is used up, bgzf_peek loads the next one; a negative answer means the
    // end or an error.
    if (stream->block_offset >= stream->block_length && bgzf_peek(stream) < 0)
        return false;
    // The usual case: the bytes lie in the decompressed block and are copied without moving the
    // stream, so no seek is needed.
    if (stream->block_length - stream->block_offset >= n) {
        std::memcpy(out,
                    static_cast<const char*>(stream->uncompressed_block) + stream->block_offset,
                    static_cast<std::size_t>(n));
        return true;
    }
    // Across two blocks: read them, and go back.
    const int64_t at = bgzf_tell(stream);
    // With 3 bytes left in the block and 8 wanted, reading is the way to get the other 5. The
    // stream is put back even when fewer came, so that htslib then meets the short data itself.
    const bool whole = bgzf_read(stream, out, static_cast<std::size_t>(n)) == n;
    if (bgzf_seek(stream, at, SEEK_SET) < 0)
        fail(file, 0,
             "cannot go back in the BCF to check a record's length; BCF is read from a "
             "file, not from a stream");
    return whole;
}

// Puts the number together byte by byte, so the result does not depend on the byte order of the
// machine: 2C 01 00 00 gives 44 + 256 = 300.
std::uint32_t little_endian(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// A BCF's header, its length checked before htslib takes it.
void read_bcf_header(const std::string& file, Htslib& h) {
    // A BCF starts with five magic bytes, then four that hold the length of the header text, hence
    // start + 5. If fewer than nine can be had, bcf_hdr_read is left to report it.
    unsigned char start[9];
    if (peek(h.fp->fp.bgzf, file, start, 9) && little_endian(start + 5) > vcf_header_limit)
        fail(file, 0,
             "the header is larger than " + common::size_text(vcf_header_limit) +
                 ", the most that is read of a VCF's header (README.md, Limits)");
    h.hdr = bcf_hdr_read(h.fp);
    if (h.hdr == nullptr)
        fail(file, 0, "htslib cannot read the BCF header");
}

// Whether the next BCF record is within the limit; its two lengths come first.
void check_bcf_record(const std::string& file, Htslib& h, long record) {
    unsigned char lengths[8];
    if (!peek(h.fp->fp.bgzf, file, lengths, 8))
        return; // the end, or a record cut short, which bcf_read reports
    // Added in 64 bits, because two 32-bit lengths can exceed 32 bits together: 80000000 hex twice
    // would come to 0 and pass the test.
    const std::uint64_t size = std::uint64_t{little_endian(lengths)} + little_endian(lengths + 4);
    if (size > vcf_line_limit)
        fail(file, 0,
             common::format("record %ld: %llu bytes, more than the %s that is read of a record "
                            "(README.md, Limits)",
                            record, static_cast<unsigned long long>(size),
                            common::size_text(vcf_line_limit).c_str()));
}

// Chooses sites and stores their genotypes. It writes into the Dataset it is given, whose
// individuals must already be there in the order of the header's samples; each site taken
// lengthens the locus list and every individual's genotypes by one.
class SiteReader {
  public:
    SiteReader(const std::string& file, const Options& options, Warnings& warnings, Dataset& data)
        : file_(file), warnings_(warnings), data_(data), regions_(parse_regions(options.regions)),
          use_sites_(!options.sites.empty()) {
        // Read at construction, so a bad --regions or --sites is reported before the VCF is
        // opened.
        if (use_sites_)
            sites_ = read_sites(options.sites);
    }

    // Whether a site at chrom:pos is one of those chosen.
    bool chosen(const std::string& chrom, long long pos) const {
        // A position in any one region is enough, but when both options are given it must also be
        // in the sites file.
        if (!regions_.empty()) {
            bool inside = false;
            for (const Region& r : regions_)
                inside =
                    inside || (r.chrom == chrom && pos >= r.begin && (r.end < 0 || pos <= r.end));
            if (!inside)
                return false;
        }
        return !use_sites_ || sites_.count({chrom, pos}) > 0;
    }

    // A record as htslib parsed it: checked before any of its values is read.
    void take(Htslib& h, const Where& at) {
        // The checks go from the record as a whole to its single values: unpacking, sample count,
        // position, choice, then the GT field. A record that is not chosen returns before its GT
        // is looked at and may lack one.
        bcf1_t* rec = h.rec;
        const int samples = bcf_hdr_nsamples(h.hdr);
        if (bcf_unpack(rec, BCF_UN_ALL) != 0)
            fail_at(file_, at, "htslib cannot unpack this record");
        if (static_cast<int>(rec->n_sample) != samples)
            fail_at(file_, at,
                    common::format("%u samples where the header has %d", rec->n_sample, samples));
        const std::string chrom = bcf_seqname_safe(h.hdr, rec);
        // htslib counts positions from 0 and VCF from 1. POS 0, which VCF allows for a telomere,
        // arrives as -1 and becomes 0 again.
        const long long pos = static_cast<long long>(rec->pos) + 1;
        if (pos < 0)
            fail_at(file_, at, common::format("POS %lld is not a position", pos));
        if (!chosen(chrom, pos))
            return;
        // A record without an ID is named by its place, such as chr2:1500.
        const char* id = rec->d.id;
        const std::string locus = id == nullptr || id[0] == '\0' || std::string_view(id) == "."
                                      ? chrom + ":" + std::to_string(pos)
                                      : std::string(id);
        // Tested before the locus is added, so reading stops at the first site too many and not at
        // the end of a large file. Sites left out by the options do not count.
        if (data_.loci.size() == static_cast<std::size_t>(MAX_MARKERS))
            fail_at(file_, at,
                    common::format("more than %d sites, the most ldpairs takes; choose sites with "
                                   "--regions CHR:BEG-END or --sites FILE (CHROM POS a line)",
                                   MAX_MARKERS));
        data_.loci.push_back(locus);
        // bcf_get_genotypes ends the program on a GT field of a type it does not expect (FORMAT
        // ':GT' leaves GT empty): the field is checked first.
        const bcf_fmt_t* gt = bcf_get_fmt(h.hdr, rec, "GT");
        if (gt == nullptr)
            fail_at(file_, at, common::format("site %s: no GT field", locus.c_str()));
        if (gt->n <= 0 || gt->p == nullptr ||
            (gt->type != BCF_BT_INT8 && gt->type != BCF_BT_INT16 && gt->type != BCF_BT_INT32))
            fail_at(file_, at,
                    common::format("site %s: its GT field holds no genotypes (is FORMAT written "
                                   "GT:... with a tag before every colon?)",
                                   locus.c_str()));
        // Fills h.gt with the same number of values for every sample, the widest call in the
        // record, one sample after the other.
        const int ngt = bcf_get_genotypes(h.hdr, rec, &h.gt, &h.gt_capacity);
        if (ngt <= 0 || ngt % samples != 0)
            fail_at(file_, at, common::format("site %s: no GT field", locus.c_str()));
        // 6 values for 3 samples give a ploidy of 2, and the call of sample 2 starts at index 4.
        const int ploidy = ngt / samples;
        for (int s = 0; s < samples; ++s)
            data_.individuals[static_cast<std::size_t>(s)].genotypes.push_back(
                genotype(h.gt + static_cast<std::ptrdiff_t>(s) * ploidy, ploidy, rec->n_allele,
                         locus, s, at));
    }

  private:
    // Turns one sample's call into two allele numbers, with 0 for missing and REF as 1: 0/1 gives
    // 1 and 2, ./1 gives 0 and 2. Phase is not kept, but the order of the alleles is.
    std::array<int, 2> genotype(const int32_t* call, int ploidy, int alleles,
                                const std::string& locus, int s, const Where& at) {
        // A shorter call than the record's widest is padded with bcf_int32_vector_end, so the
        // alleles before it are counted. In a record of ploidy 2, a haploid call has n = 1.
        int n = 0;
        while (n < ploidy && call[n] != bcf_int32_vector_end)
            ++n;
        const std::string& sample = data_.individuals[static_cast<std::size_t>(s)].id;
        if (n > 2)
            fail_at(file_, at,
                    common::format("site %s, sample %s: %d alleles in one genotype; ldpairs takes "
                                   "two",
                                   locus.c_str(), sample.c_str(), n));
        // Both start as missing; the loop only overwrites alleles that are present, and an empty
        // call stays 0 and 0.
        std::array<int, 2> g{};
        for (int a = 0; a < n; ++a) {
            if (bcf_gt_is_missing(call[a]))
                continue;
            const int allele = bcf_gt_allele(call[a]);
            // The allele number comes from the sample's text and htslib need not have compared it
            // with ALT. With one ALT, alleles is 2 and the numbers 0 and 1 are valid.
            if (allele < 0 || allele >= alleles)
                fail_at(file_, at,
                        common::format("site %s, sample %s: allele %d in the genotype, but the "
                                       "site has %d (REF as 0 and %d ALT)",
                                       locus.c_str(), sample.c_str(), allele, alleles,
                                       alleles - 1));
            // Moved up by one because 0 already stands for missing.
            g[static_cast<std::size_t>(a)] = allele + 1;
        }
        if (n == 1) {
            warnings_.warn("haploid call", at.line,
                           common::format("site %s, sample %s: a haploid call, written as "
                                          "homozygous",
                                          locus.c_str(), sample.c_str()));
            // A haploid 1 has become 2 and is doubled to 2 and 2; without this the second allele
            // would count as missing.
            g[1] = g[0];
        }
        // The bound applies to the number after one was added: allele 32766 is coded 32767 and
        // passes, allele 32767 does not.
        if (g[0] > 32767 || g[1] > 32767)
            fail_at(file_, at,
                    common::format("site %s: more alleles than ldpairs can number", locus.c_str()));
        return g;
    }

    // A reference like the next two, so the file name, warnings and dataset must outlive the
    // reader.
    const std::string& file_;
    Warnings& warnings_;
    Dataset& data_;
    std::vector<Region> regions_;
    // Kept apart from sites_, so that a sites file with no sites in it chooses nothing; an empty
    // set alone could not be told from no --sites option.
    bool use_sites_;
    std::set<std::pair<std::string, long long>> sites_;
};

// Adds one individual per sample, in the header's order, with no genotypes yet. The line is that
// of the #CHROM line, or 0 for a BCF.
void add_samples(const std::string& file, const std::vector<std::string>& samples, long line,
                 const Options& options, Warnings& warnings, Dataset& data) {
    std::map<std::string, std::string> population_of;
    if (!options.populations_file.empty())
        population_of = read_population_map(options.populations_file);
    std::set<std::string> used;
    NumberedPopulations names(options.population_names);
    for (const std::string& sample : samples) {
        Individual ind;
        ind.id = sample;
        ind.line = line;
        if (population_of.empty()) {
            ind.population = "1";
        } else {
            auto it = population_of.find(ind.id);
            // A sample without a population is an error, whereas the loop at the end only warns of
            // a listed sample that the file lacks, so one list can serve several files.
            if (it == population_of.end())
                fail(options.populations_file, 0,
                     common::format("sample '%s' of %s is not listed; give every sample a "
                                    "population",
                                    ind.id.c_str(), file.c_str()));
            ind.population = it->second;
            used.insert(ind.id);
        }
        // The message about a bad population should name the file the population came from, which
        // is the populations file when one was read.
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
    // Follows the loop, when every sample has had its population mapped.
    names.check_all_used(file, data);
}

// The records of a text VCF, a line at a time: each checked for its columns before htslib parses
// it, and, where sites are chosen, skipped unparsed when it is not one of them.
void read_text_records(const std::string& file, common::LineReader& lines, std::size_t samples,
                       SiteReader& sites, Htslib& h) {
    const std::size_t columns = 9 + samples;
    long record = 0;
    for (common::TextLine line; lines.next(line);) {
        // Blank lines are passed over, yet line.number still counts them, so messages give the
        // true line.
        if (line.text.empty())
            continue;
        const Where at{line.number, ++record};
        if (line.text.front() == '#')
            fail(file, line.number, "a header line among the records");
        // Columns and POS are checked on every line, also on those the options leave out, so a
        // broken line outside the chosen regions still stops the run.
        const std::vector<std::string_view> fields = common::split_fields_at(line.text, '\t');
        if (fields.size() != columns)
            fail(file, line.number,
                 common::format("%zu columns where the #CHROM line has %zu (CHROM, POS, ID, REF, "
                                "ALT, QUAL, FILTER, INFO, FORMAT and %zu samples), separated by "
                                "tabs",
                                fields.size(), columns, samples));
        // htslib reads a POS of 'ten' or '-5' as some number of its own.
        const std::optional<long long> pos = common::integer_value(fields[1]);
        if (!pos || *pos < 0 || fields[1].front() == '+')
            fail(file, line.number,
                 common::format("POS '%s' is not a position (a whole number, from 1)",
                                std::string(fields[1]).c_str()));
        // Saves parsing all the sample columns of lines not wanted. take() asks again, because BCF
        // records come to it without this test.
        if (!sites.chosen(std::string(fields[0]), *pos))
            continue;
        // Sets the length to 0 but keeps the memory for the next line.
        h.text.l = 0;
        // vcf_parse writes into the text it parses, so it gets a copy and not the reader's own
        // line.
        if (kputsn(line.text.data(), line.text.size(), &h.text) < 0)
            throw std::bad_alloc();
        const int parsed = vcf_parse(&h.text, h.hdr, h.rec);
        // Looked at even when vcf_parse returns 0, since htslib can set an error bit and still
        // deliver the record.
        const std::string errors = record_errors(h.rec->errcode);
        if (parsed != 0 || !errors.empty())
            fail(file, line.number,
                 "htslib cannot read this record" + (errors.empty() ? "" : ": " + errors));
        sites.take(h, at);
    }
}

void read_bcf_records(const std::string& file, SiteReader& sites, Htslib& h) {
    long record = 0;
    for (;;) {
        // Must come before bcf_read, which makes room for a record by the lengths it finds. The
        // count goes up only once a record was there, hence record + 1.
        check_bcf_record(file, h, record + 1);
        const int status = bcf_read(h.fp, h.hdr, h.rec);
        // -1 is the regular end of the file; lower values are errors and are reported below with
        // the record's number.
        if (status == -1)
            return;
        ++record;
        const std::string errors = record_errors(h.rec->errcode);
        if (status < -1 || !errors.empty())
            fail(file, 0,
                 common::format("record %ld: htslib cannot read it%s", record,
                                errors.empty() ? " (a malformed or truncated record)"
                                               : (": " + errors).c_str()));
        sites.take(h, {0, record});
    }
}

} // namespace

Dataset read_vcf(const std::string& file, const Options& options, Warnings& warnings) {
    // Its errors are shown (beside ldconvert's own, which name the file and line); its warnings
    // about what a header leaves undefined are not.
    hts_set_log_level(HTS_LOG_ERROR);
    Dataset data;
    // Made before the input is opened, and bound to data, which it fills later.
    SiteReader sites(file, options, warnings, data);
    Htslib h;
    h.fp = open_input(file);
    // One record structure serves the whole file; each parse or read overwrites the one before, so
    // take() must copy what it keeps.
    h.rec = bcf_init();
    if (h.rec == nullptr)
        throw std::bad_alloc();
    if (hts_get_format(h.fp)->format == vcf) {
        // From here on this reader alone takes bytes from the stream of h.fp, and htslib only
        // parses the text it is handed. Mixing in htslib's own line reading would lose what the
        // reader holds in its buffer.
        common::LineReader lines(file, text_source(h.fp, file), vcf_line_limit, UINT64_MAX);
        const std::vector<std::string> samples = read_text_header(file, lines, h);
        // Between header and records: it needs the sample names from the one, and take() indexes
        // the individuals for the other.
        add_samples(file, samples, lines.number(), options, warnings, data);
        read_text_records(file, lines, samples.size(), sites, h);
    } else {
        read_bcf_header(file, h);
        const int samples = bcf_hdr_nsamples(h.hdr);
        // The counterpart of the test in sample_names; take() divides by this number.
        if (samples == 0)
            fail(file, 0, "no samples: the header names no sample columns");
        // htslib keeps the names as an array of C strings in the order of the genotype data; they
        // are copied into strings for add_samples.
        std::vector<std::string> names(h.hdr->samples, h.hdr->samples + samples);
        add_samples(file, names, 0, options, warnings, data);
        read_bcf_records(file, sites, h);
    }
    check_locus_count(data.loci.size(), file, 0, "");
    data.notes.push_back("alleles are coded 1 (REF), 2, 3, ... in the order of REF and ALT");
    if (options.populations_file.empty())
        data.notes.push_back("no --populations FILE: every sample is in population 1");
    return data;
}

#endif

} // namespace ldconvert
