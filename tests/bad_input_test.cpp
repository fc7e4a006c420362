#include "card_test.h"
