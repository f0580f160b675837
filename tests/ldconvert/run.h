// ldconvert run in-process, with its standard streams caught.
#pragma once

#include "ldconvert/cli.h"
#include "ldconvert/vcf.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ldconvert_test {

using Result = testsupport::Captured;

inline Result convert(const std::vector<std::string>& args) {
    return testsupport::capture(
        [&](std::FILE* out, std::FILE* err) { return ldconvert::run_program(args, out, err); });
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
