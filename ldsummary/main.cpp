/*
 * Hands the command line to main_entry and returns its exit status.
 */
#include "ldsummary/cli.h"

int main(int argc, char** argv) {
    return ldsummary::main_entry(argc, argv);
}
