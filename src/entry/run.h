// One run of the tool, from its command line to its status.
#ifndef SORVIK_RUN_H
#define SORVIK_RUN_H

// One whole run of the tool; returns its exit status.
int sorvik_main(int argc, char **argv);
// Puts back the signal handlers the run found, for a process that goes on
// after it (and may run the tool again).
void end_run();

#endif
