// ldconvert's VCF reader (htslib underneath) on arbitrary bytes: text VCF, compressed VCF and BCF
// alike, from a file in memory (the first byte chooses the options: sites by region).
#include "fuzz/ldconvert_fuzz.h"
#include "ldconvert/vcf.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The input's bytes as a file that read_vcf opens by its name, without touching a disk.
const std::string& input_path(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("fuzz.vcf", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ldconvert_fuzz::check(fd >= 0 && ftruncate(fd, 0) == 0, "the file in memory is made");
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        ldconvert_fuzz::check(wrote > 0, "the file in memory takes the input");
        done += static_cast<std::size_t>(wrote);
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    ldconvert::Options options = ldconvert_fuzz::options_from(data[0]);
    if ((data[0] & 0x02) != 0)
        options.regions = "1:1-2500,2";
    const std::string& path = input_path(data + 1, size - 1);
    return ldconvert_fuzz::run(
        [&](ldconvert::Warnings& warnings) { return ldconvert::read_vcf(path, options, warnings); },
        {path});
}
