#ifndef SORVIK_RUN_H
#define SORVIK_RUN_H

// One whole run of the tool; returns its exit status.
int sorvik_main(int argc, char **argv);

#endif
