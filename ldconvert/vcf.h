// VCF, bgzipped VCF and BCF through htslib: the GT field of every sample, alleles coded 1 (REF),
// 2, 3, ... so that 0 stays missing.
#pragma once

#include "ldconvert/dataset.h"
#include "ldconvert/options.h"

namespace ldconvert {

// Whether this build reads VCF (it does when htslib was found).
bool vcf_supported();

// Throws common::Error; without VCF support the message says how to get it.
Dataset read_vcf(const std::string& file, const Options& options, Warnings& warnings);

} // namespace ldconvert
