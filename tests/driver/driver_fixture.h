// Shared set-up for the driver's unit tests: fresh tables, and files made from literals.
#pragma once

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

    // Reads text as the genotype data file with the given number of markers.
    bool read(const std::string& text, int markers) {
        run.number_of_markers = markers;
        std::FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        bool ok = read_individuals(f);
        std::fclose(f);
        run.number_of_individuals = run.individual_cursor;
        return ok;
    }
};
