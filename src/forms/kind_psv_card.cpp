// A card behind a 256-byte header that begins "PSV", which an emulator
// imports as a card. It is only read: no extension names it, so no card
// is written with its header.
#include "forms/card_kind.h"

constexpr char psv_card_magic[] = "PSV";
constexpr size_t psv_card_magic_length = sizeof psv_card_magic - 1;

const image_kind psv_card_kind = {"psv card", psv_card_magic, psv_card_magic_length, psv_card_header_length, false, true,
				  nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
