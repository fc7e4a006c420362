/*
 * Passes the command line to sorvik_main and returns its status.
 */
#include "entry/run.h"

int main(int argc, char **argv)
{
	return sorvik_main(argc, argv);
}
