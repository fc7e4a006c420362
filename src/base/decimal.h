// A number's decimal digits, without the cost of formatted output, for
// the texts that the run builds for every save.
#ifndef SORVIK_DECIMAL_H
#define SORVIK_DECIMAL_H

#include <stddef.h>

// The digits of any unsigned int and a zero byte.
constexpr size_t decimal_room = 11;

// Writes value's digits at into, ended by a zero byte; returns the end.
inline char *put_decimal(char *into, unsigned value)
{
	char digits[decimal_room];
	size_t count = 0;

	do {
		digits[count++] = static_cast<char>('0' + value % 10);
		value /= 10;
	} while (value != 0);
	while (count > 0)
		*into++ = digits[--count];
	*into = '\0';
	return into;
}

// Copies text to into and returns the end, at its zero byte.
inline char *put_string(char *into, const char *text)
{
	while (*text != '\0')
		*into++ = *text++;
	*into = '\0';
	return into;
}

#endif
