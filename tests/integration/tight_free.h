// Two populations at three markers for the whole-job tests. Tight: marker 2's genotype follows
// marker 1's. Free: every marker-1 genotype meets every marker-2 genotype equally often, so there
// is no association at all. Tight's odd individuals carry `odd_third` at marker 3 ("0 0" leaves
// it half missing).
#pragma once

#include <sstream>
#include <string>

inline std::string tight_free_genotypes(const char* odd_third) {
    const char* g1[] = {"11 11", "11 12", "12 12", "13 13"};
    const char* g2[] = {"21 21", "21 22", "22 22", "23 23"};
    std::ostringstream text;
    int n = 0;
    for (int rep = 0; rep < 5; ++rep)
        for (int i = 0; i < 4; ++i, ++n)
            text << 't' << n << " Tight " << g1[i] << ' ' << g2[i] << ' '
                 << (n % 2 ? odd_third : "31 32") << '\n';
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j, ++n)
            text << 'f' << n << " Free " << g1[i] << ' ' << g2[j] << " 31 3" << 1 + (i + j) % 2
                 << '\n';
    return text.str();
}
