// The JSON listing in a tool built without the JSON library.
#include <stdio.h>

#include "entry/list.h"

int list_json(char **, int)
{
	fprintf(stderr, "sorvik: --json needs the tool built with Jansson (Debian: libjansson-dev)\n");
	return 1;
}
