// The VCF reader of a build without htslib (-DLDCONVERT_VCF=OFF, or htslib not found).
#include "ldconvert/vcf.h"

#include <gtest/gtest.h>

TEST(NoVcf, AVcfFileSaysHowToGetVcfSupport) {
    // Checks that the build really lacks VCF support before the message is tested.
    ASSERT_FALSE(ldconvert::vcf_supported());
    ldconvert::Warnings warnings(stderr, "calls.vcf");
    try {
        // The test creates no calls.vcf, so the refusal has to come from the build's lack of
        // support and not from an attempt to open the file.
        ldconvert::read_vcf("calls.vcf", {}, warnings);
        FAIL() << "no error";
    } catch (const common::Error& e) {
        EXPECT_EQ(common::format_diagnostic("ldconvert", e.diagnostic()),
                  "ldconvert: calls.vcf: a VCF file, and this ldconvert was built without VCF "
                  "support: install htslib (Debian and Ubuntu: apt-get install libhts-dev "
                  "pkg-config), then configure and build ldconvert again (cmake finds htslib "
                  "through pkg-config)");
    }
}
