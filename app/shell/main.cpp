/*
 * Hands the command line to the shell and exits with its result.
 */
#include "app/shell/run.h"

int main(int argc, char** argv) { return brisel::shell::run(argc, argv); }
