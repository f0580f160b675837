#include "ldsummary/cli.h"

int main(int argc, char** argv) {
    return ldsummary::run_command_line(argc, argv);
}
