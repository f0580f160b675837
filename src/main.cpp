/*
 * Hands the arguments to run_ldpairs and returns its exit status.
 */
#include "src/run_control.h"

int main(int argc, char** argv) {
    return run_ldpairs(argc, argv);
}
