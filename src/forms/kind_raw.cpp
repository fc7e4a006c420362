// The raw card: its 16 blocks alone, as emulators keep it.
#include "forms/card_kind.h"

static void put_no_header(unsigned char *, const card_for_header &) {}

const image_kind raw_kind = {"raw", card_mark, card_mark_length, 0, false, true, nullptr, nullptr, put_no_header, nullptr,
			     0, nullptr, nullptr};
