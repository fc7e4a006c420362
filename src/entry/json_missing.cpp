// The JSON listing in a tool built without the JSON library.

#include "base/fail.h"
#include "entry/list.h"

int list_json(char **, int)
{
	tell("--json needs the tool built with Jansson (Debian: libjansson-dev)");
	return 1;
}
