/*
 * Hands the command line to main_entry() and returns its status.
 */
#include "tandex/cli.h"

int main(int argc, char** argv) {
    return tandex::main_entry(argc, argv);
}
