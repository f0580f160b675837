/*
 * Takes a genotype file from its path to checked populations, passing one GenotypeFile through
 * every stage. The order is binding: reading sizes each record by the marker count, grouping needs
 * equal labels side by side, and the checks use the shape that reading noted. The outcome starts
 * as refused, so an early return after the open needs no assignment.
 */
#include "genotypes/genotype_file.h"

#include "genotypes/file_checks.h"
#include "genotypes/grouping.h"
#include "genotypes/marker_count.h"

#include <cerrno>
#include <cstdio>

namespace genotypes {

ReadResult read_genotype_file(const std::string& path, const char* typed_markers, Reporter& to,
                              const ReadOptions& options) {
    ReadResult result;
    GenotypeFile& file = result.file;
    file.path = path;
    std::FILE* stream = std::fopen(path.c_str(), "r");
    if (stream == nullptr) {
        // Copied at once, before a later library call can overwrite errno.
        result.open_error = errno;
        result.outcome = ReadResult::cannot_open;
        return result;
    }
    if (!set_marker_count(file, typed_markers, to)) {
        std::fclose(stream);
        return result;
    }
    const bool read = read_records(stream, file, to, options);
    std::fclose(stream);
    if (!read)
        return result;
    to.file_read(file);
    sort_by_population(file);
    to.file_sorted(file);
    if (!group_by_population(file, to))
        return result;
    to.file_grouped(file);
    if (!check_genotype_file(file, to) || !check_marker_count(file, typed_markers, to) ||
        !check_marker_fields(file, to))
        return result;
    result.outcome = ReadResult::read;
    return result;
}

} // namespace genotypes
