/*
 * Passes the command-line arguments to run_corvalist and exits with the status it returns.
 */
#include "main/driver.h"

int main(int argc, char** argv) { return run_corvalist(argc, argv); }
