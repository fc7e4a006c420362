/*
 * Declares the banner's printing; start_texts must run first, to settle its box characters.
 */
#ifndef SORVIK_BANNER_H
#define SORVIK_BANNER_H

void print_banner();

#endif
