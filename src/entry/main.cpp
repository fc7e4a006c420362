// The tool's entry: one run, whose status is the process's.
#include "entry/run.h"

int main(int argc, char **argv)
{
	return sorvik_main(argc, argv);
}
