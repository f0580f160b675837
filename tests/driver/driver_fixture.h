// Shared set-up for the driver's unit tests: fresh tables, and files made from literals.
#pragma once

#include "genotypes/grouping.h"
#include "genotypes/reader.h"
#include "src/genotype_table.h"
#include "src/tables.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_tables();
        trace = 0;
        run.genotype_file = "genotypes.txt";
    }
    void TearDown() override { trace = 0; }

    // Reads text as the genotype data file genotypes.txt with the given number of markers,
    // sorts and groups it through the driver's report (its diagnostics on the standard error
    // stream; the report and the trace echo on the standard output) and fills the tables. The
    // checks that follow the report are left out.
    bool read(const std::string& text, int markers) {
        genotypes::GenotypeFile file;
        file.path = "genotypes.txt";
        file.markers = markers;
        std::FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        TableReport report;
        bool ok = genotypes::read_records(f, file, report);
        std::fclose(f);
        if (!ok)
            return false;
        report.file_read(file);
        genotypes::sort_by_population(file);
        report.file_sorted(file);
        if (!genotypes::group_by_population(file, report))
            return false;
        report.file_grouped(file);
        return true;
    }
};
