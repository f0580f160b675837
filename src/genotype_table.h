// The driver's side of the genotype file. The genotype library reads, sorts and groups it; here
// its diagnostics are printed as the driver's, the report goes to the standard output between the
// stages with the trace echo, and the fixed tables are filled from what the library returns.
#pragma once

#include "genotypes/reporter.h"
#include "src/tables.h"

#include <cstdio>

class TableReport : public genotypes::Reporter {
  public:
    // "ldpairs: FILE:LINE: ..." on the standard error stream.
    void diagnostic(const genotypes::Diagnostic& d) override;
    // Under trace: the labels and the alleles as stored.
    void record_read(const genotypes::GenotypeFile& file,
                     const genotypes::Individual& record) override;
    void file_read(const genotypes::GenotypeFile& file) override;
    // Under trace: each population label and individual label, in sorted order.
    void file_sorted(const genotypes::GenotypeFile& file) override;
    // Fills the tables and prints a line per population and their number.
    void file_grouped(const genotypes::GenotypeFile& file) override;
};

// The individual and population tables and the run's counts from a sorted and grouped file; the
// population entries past the last in use hold " " and 0.
void fill_tables(const genotypes::GenotypeFile& file);

// "%5d of population %s" for each population of the table.
void print_population_report(std::FILE* report);
