// The name a backup takes: the suffix, or the next number past those in
// the folder, as GNU cp counts them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "write/backup_name.h"

constexpr size_t listing_room = 32768;

void first_number(backup_number &next)
{
	strcpy(next.digits, "1");
}

bool count_up(backup_number &number)
{
	size_t length = strlen(number.digits);
	size_t at = length;

	while (at > 0 && number.digits[at - 1] == '9')
		number.digits[--at] = '0';
	if (at > 0) {
		number.digits[at - 1]++;
		return true;
	}
	// All nines: a digit more.
	if (length + 2 > sizeof number.digits)
		return false;
	memmove(number.digits + 1, number.digits, length + 1);
	number.digits[0] = '1';
	return true;
}

// Whether the number of count digits at digits is next or more.
static bool at_least(const char *digits, size_t count, const backup_number &next)
{
	size_t length = strlen(next.digits);

	return count > length || (count == length && strncmp(digits, next.digits, count) >= 0);
}

bool note_numbered(const char *name, const char *entry, backup_number &next)
{
	size_t length = strlen(name);

	if (strncmp(entry, name, length) != 0 || strncmp(entry + length, ".~", 2) != 0)
		return false;
	const char *digits = entry + length + 2;
	size_t count = strspn(digits, "0123456789");
	if (count == 0 || digits[0] == '0' || strcmp(digits + count, "~") != 0)
		return false;
	// A name in a folder is at most NAME_MAX long: its number and a digit
	// more fit.
	if (count + 1 < sizeof next.digits && at_least(digits, count, next)) {
		memcpy(next.digits, digits, count);
		next.digits[count] = '\0';
		count_up(next);
	}
	return true;
}

// Notes each name in the folder; any tells whether one was a numbered
// backup of name. Returns 0 or the errno of the listing.
static int read_numbers(int folder, const char *name, backup_number &next, bool &any)
{
	alignas(struct dirent64) static unsigned char listing[listing_room];
	ssize_t got;

	any = false;
	int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return errno == EACCES ? 0 : errno;
	while ((got = getdents64(fd, listing, sizeof listing)) > 0 || (got < 0 && errno == EINTR))
		for (ssize_t offset = 0; offset < got;) {
			const struct dirent64 *d = reinterpret_cast<const struct dirent64 *>(listing + offset);
			offset += d->d_reclen;
			any = note_numbered(name, d->d_name, next) || any;
		}
	int error = got < 0 ? errno : 0;
	close(fd);
	return error;
}

// Whether the name snprintf made, length bytes without its zero, fits.
static int fitting(int length)
{
	return length >= 0 && static_cast<size_t>(length) < backup_name_room ? 0 : ENAMETOOLONG;
}

static int name_numbered(const char *name, backup_plan &plan)
{
	return fitting(snprintf(plan.name, sizeof plan.name, "%s.~%s~", name, plan.number.digits));
}

int plan_backup(int folder, const char *name, const backup_rule &rule, backup_plan &plan)
{
	bool any = false;

	plan.kind = rule.kind;
	plan.name[0] = '\0';
	first_number(plan.number);
	if (rule.kind == backup_kind::none)
		return 0;
	if (rule.kind != backup_kind::simple) {
		int error = read_numbers(folder, name, plan.number, any);
		if (error != 0)
			return error;
	}
	if (rule.kind == backup_kind::existing)
		plan.kind = any ? backup_kind::numbered : backup_kind::simple;
	if (plan.kind == backup_kind::simple)
		return fitting(snprintf(plan.name, sizeof plan.name, "%s%s", name, rule.suffix));
	return name_numbered(name, plan);
}

int plan_next(const char *name, backup_plan &plan)
{
	return count_up(plan.number) ? name_numbered(name, plan) : ENAMETOOLONG;
}

int backup_name(int folder, const char *name, const backup_rule &rule, char (&backup)[backup_name_room])
{
	backup_plan plan;
	int error = plan_backup(folder, name, rule, plan);

	strcpy(backup, error == 0 ? plan.name : "");
	return error;
}
