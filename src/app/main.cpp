/*
 * Hands control to run, which ends the process itself.
 */
#include "run.h"

int main(int argc, char** argv) { telvar::app::run(argc, argv); }
