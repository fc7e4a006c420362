// The banner that every dialogue begins with.
#ifndef SORVIK_BANNER_H
#define SORVIK_BANNER_H

void print_banner();

#endif
