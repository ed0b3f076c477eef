/*
 * Process entry point; all work and the exit code come from quarn_lib::run.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return quarn_lib::run(argc, argv); }
