/*
 * Hands the command line to main_entry and returns its status.
 */
#include "ldconvert/cli.h"

int main(int argc, char** argv) {
    return ldconvert::main_entry(argc, argv);
}
