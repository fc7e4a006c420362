// The backup's link. The temporary is the run's own while it lives: an
// interrupt or a failure removes it, then does what the step armed
// before it does.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/interrupt.h"
#include "card/identity.h"
#include "write/backup.h"
#include "write/temporary.h"

static int folder = -1;
static char temporary[temporary_room];
static volatile sig_atomic_t temporary_named;
static file_identity linked; // the file the temporary leads to
static const undo_step *volatile outer; // the step armed before

static void remove_temporary()
{
	if (temporary_named)
		unlinkat(folder, temporary, 0);
	temporary_named = false;
}

static void undo_backup()
{
	remove_temporary();
	if (outer != nullptr)
		outer->undo();
}

static void suspend_outer()
{
	if (outer != nullptr && outer->suspend != nullptr)
		outer->suspend();
}

static void resume_outer()
{
	if (outer != nullptr && outer->resume != nullptr)
		outer->resume();
}

static const undo_step backup_step = {undo_backup, suspend_outer, resume_outer};

// A rename onto another name of the same file does nothing, and leaves
// the temporary where it was.
static bool temporary_still_there()
{
	struct stat now;

	return fstatat(folder, temporary, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(identity_of(now), linked);
}

// Returns 0 or the errno.
static int link_old_file(const char *name)
{
	struct stat status;

	if (link_temporary(folder, name, temporary, &temporary_named) != 0)
		return errno;
	if (fstatat(folder, temporary, &status, AT_SYMLINK_NOFOLLOW) != 0)
		return errno;
	linked = identity_of(status);
	return 0;
}

static int rename_to(const char *backup, unsigned flags)
{
	defer_interrupts();
	int renamed = renameat2(folder, temporary, folder, backup, flags);
	int error = errno;
	if (renamed == 0)
		temporary_named = temporary_still_there();
	deliver_interrupts();
	return renamed == 0 ? 0 : error;
}

static int link_to(const char *backup)
{
	return linkat(folder, temporary, folder, backup, 0) == 0 ? 0 : errno;
}

// Where the file system cannot rename without replacing, the backup is
// linked, and the temporary removed after.
static int place_numbered(const char *name, backup_plan &plan)
{
	bool by_link = false;

	for (;;) {
		int error = by_link ? link_to(plan.name) : rename_to(plan.name, RENAME_NOREPLACE);
		if (!by_link && (error == EINVAL || error == ENOSYS)) {
			by_link = true;
			continue;
		}
		if (error != EEXIST)
			return error;
		error = plan_next(name, plan);
		if (error != 0)
			return error;
	}
}

static int place(const char *name, backup_plan &plan)
{
	int error = link_old_file(name);

	if (error != 0)
		return error;
	return plan.kind == backup_kind::simple ? rename_to(plan.name, 0) : place_numbered(name, plan);
}

int make_backup(int at, const char *name, const backup_rule &rule, char (&backup)[backup_name_room])
{
	backup_plan plan;
	int error = plan_backup(at, name, rule, plan);

	backup[0] = '\0';
	if (error != 0 || plan.kind == backup_kind::none)
		return error;
	folder = at;
	outer = armed_step();
	arm(&backup_step);
	error = place(name, plan);
	remove_temporary();
	if (outer != nullptr)
		arm(outer);
	else
		disarm();
	if (error == 0)
		strcpy(backup, plan.name);
	return error;
}
