// ldconvert run in-process, with its standard streams caught.
#pragma once

#include "ldconvert/cli.h"
#include "ldconvert/vcf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ldconvert_test {

struct Result {
    int status;
    std::string out;
    std::string err;
};

inline std::string contents(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

inline Result convert(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Result r{ldconvert::run_program(args, out, err), contents(out), contents(err)};
    std::fclose(out);
    std::fclose(err);
    return r;
}

inline std::string fixture(const std::string& name) {
    return std::string(LDCONVERT_FIXTURES) + "/" + name;
}

// A build configured with -DLDCONVERT_VCF=OFF skips the VCF tests; one that wanted VCF and did
// not find htslib fails them, so that the reader does not go untested unseen.
inline bool vcf_untested() {
    if (ldconvert::vcf_supported())
        return false;
    if (LDCONVERT_VCF_REQUIRED)
        ADD_FAILURE() << "htslib was not found: the VCF reader is not tested; install libhts-dev "
                         "and pkg-config and configure again";
    return true;
}

} // namespace ldconvert_test
