/*
 * Hands the command line to main_entry() and returns its exit status.
 */
#include "ldcombine/cli.h"

int main(int argc, char** argv) {
    return ldcombine::main_entry(argc, argv);
}
