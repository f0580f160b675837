// Text read as a genotype file named genotypes.txt, and each diagnostic as the line a program
// prints for it, without the program's name.
#pragma once

#include "genotypes/reader.h"
#include "genotypes/records.h"
#include "genotypes/reporter.h"

#include <cstdio>
#include <string>
#include <vector>

namespace genotypes_test {

inline std::string line_of(const genotypes::Diagnostic& d) {
    std::string out;
    if (!d.file.empty()) {
        out = d.file;
        if (d.line > 0)
            out += ":" + std::to_string(d.line);
        out += ": ";
    }
    return out + (d.warning ? "warning: " : "") + d.message;
}

// Keeps each diagnostic as its line.
class Lines : public genotypes::Reporter {
  public:
    void diagnostic(const genotypes::Diagnostic& d) override { lines.push_back(line_of(d)); }
    std::vector<std::string> lines;
};

inline std::FILE* file_of(const std::string& text) {
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

struct Read {
    bool ok = false;
    genotypes::GenotypeFile file;
    std::vector<std::string> diagnostics;
};

// read_records on text with the given number of markers.
inline Read read_text(const std::string& text, int markers,
                      const genotypes::ReadOptions& options = {}) {
    Read r;
    r.file.path = "genotypes.txt";
    r.file.markers = markers;
    Lines lines;
    std::FILE* f = file_of(text);
    r.ok = genotypes::read_records(f, r.file, lines, options);
    std::fclose(f);
    r.diagnostics = lines.lines;
    return r;
}

} // namespace genotypes_test
