// The folder. A save's file is written unnamed (O_TMPFILE) and linked in
// under its name once complete, by its descriptor or through /proc;
// where the file system cannot do that (as FAT on a memory stick, where
// such saves often go) it is written under a temporary name and renamed
// without replacing. Names are never followed through a symbolic link
// and never replace a file. A name is judged from what the run knows of
// the folder (folder_names.h), and on the file system where that is not
// enough. A dry run judges the names the same way and makes nothing: a
// save takes its name without a file.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/decimal.h"
#include "base/fail.h"
#include "base/interrupt.h"
#include "card/identity.h"
#include "card/layout.h"
#include "forms/save_file.h"
#include "write/content_hash.h"
#include "write/folder.h"
#include "write/folder_names.h"
#include "write/temporary.h"
#include "write/writable.h"

constexpr mode_t folder_mode = 0777; // before the umask, as mkdir(1) does
constexpr mode_t new_file_mode = 0666;
constexpr size_t compare_room = 8192;
// NAME.EXT, NAME-2.EXT ... NAME-9999.EXT, and no further.
constexpr unsigned last_attempt = 9999;
// How often a name that another run has just taken is looked at again.
constexpr unsigned link_tries = 8;

// Opened for making files in it, not for listing it, so that a drop box
// (a folder that takes files but shows none) serves too.
constexpr int no_folder = -1;
static int folder = no_folder;
static char folder_path[PATH_MAX];
// Nothing is made: a missing folder is no folder, which has no names.
static bool dry_run;

// Whether the file system makes unnamed files and /proc names them.
static bool unnamed_files = true;
// Whether the kernel links an unnamed file by its descriptor alone
// (AT_EMPTY_PATH): as root, and since Linux 6.10 for the user who made
// it; before, others find no such file, and link it through /proc.
static bool linked_by_descriptor = true;
static int pending = -1;   // the file being written, until it is closed
static int looked_at = -1; // a file read to compare, until it is closed

// The temporary name of the file being written, on the fallback path;
// an interrupt or a failure removes it. Set last, once it is whole.
static char temporary[temporary_room];
static volatile sig_atomic_t temporary_named;

// The names' pass reads the folder's listing where the folder may be
// read; where not, or where the listing fails, each name is probed.
static void list_names()
{
	int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

	read_names(fd);
	if (fd >= 0)
		close(fd);
}

static int open_in(int parent, const char *name, int flags)
{
	return openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
}

static int open_made(int parent, const char *name, int flags)
{
	folder = open_in(parent, name, flags);
	// A run beside this one may make it first.
	if (folder < 0 && errno == ENOENT) {
		if (mkdirat(parent, name, folder_mode) != 0 && errno != EEXIST)
			return errno;
		folder = open_in(parent, name, flags);
	}
	if (folder < 0)
		return errno;
	list_names();
	return 0;
}

// A missing folder that the run could make is taken as made and empty,
// and so is any folder inside one.
static int open_planned(int parent, const char *name, int flags)
{
	if (parent == no_folder) {
		no_names();
		return 0;
	}
	folder = open_in(parent, name, flags);
	if (folder >= 0) {
		list_names();
		return 0;
	}
	int error = errno == ENOENT ? could_make_folder(parent, name) : errno;
	if (error == 0)
		no_names();
	return error;
}

static int open_given(int parent, const char *name, int flags, const char *path)
{
	size_t length = strnlen(path, sizeof folder_path - 1);

	forget_names();
	memcpy(folder_path, path, length);
	folder_path[length] = '\0';
	return dry_run ? open_planned(parent, name, flags) : open_made(parent, name, flags);
}

void plan_only()
{
	dry_run = true;
}

// The folder given may be a link of the user's own, and is followed.
int open_folder(const char *path)
{
	return open_given(AT_FDCWD, path, 0, path);
}

// A link at the name is not followed: with O_PATH the open then finds the
// link itself, which O_DIRECTORY refuses.
int open_folder_in(int parent, const char *name, const char *path)
{
	return open_given(parent, name, O_NOFOLLOW, path);
}

// Returns 0, or the reason why the temporary name could not be removed.
static int remove_temporary()
{
	int error = 0;

	if (temporary_named && unlinkat(folder, temporary, 0) != 0)
		error = errno;
	temporary_named = false;
	return error;
}

// An interrupt or a failure has nowhere to report a name it cannot
// remove; the failure exit below reports one itself first.
static void undo_temporary()
{
	remove_temporary();
}

static const undo_step folder_step = {undo_temporary, nullptr, nullptr};

// Closes what the run holds open in the folder, which takes an unnamed
// file away; returns remove_temporary's.
static int let_go()
{
	int error = remove_temporary();

	disarm();
	if (pending >= 0)
		close(pending);
	pending = -1;
	if (looked_at >= 0)
		close(looked_at);
	looked_at = -1;
	return error;
}

int folder_descriptor()
{
	return folder;
}

int take_folder()
{
	int fd = folder;

	folder = no_folder;
	return fd;
}

void close_folder()
{
	let_go();
	if (folder >= 0)
		close(folder);
	folder = no_folder;
	unnamed_files = true;
}

// Told for every save: put together without a formatting call.
void path_in_folder(const char *name, char *path, size_t room)
{
	size_t length = strnlen(folder_path, room - 1);

	memcpy(path, folder_path, length);
	if ((length == 0 || folder_path[length - 1] != '/') && length + 1 < room)
		path[length++] = '/';
	size_t rest = strnlen(name, room - 1 - length);
	memcpy(path + length, name, rest);
	path[length + rest] = '\0';
}

constexpr size_t folder_path_room = PATH_MAX + file_name_room;

// The save's file goes; a temporary name that cannot be removed with it
// is reported after the failure itself.
[[noreturn]] static void file_failure(const char *name, int error)
{
	char path[folder_path_room];
	char left[folder_path_room];
	int kept = let_go();

	path_in_folder(name, path, sizeof path);
	if (kept == 0)
		fail_run(path, error);
	tell_reason(path, error);
	path_in_folder(temporary, left, sizeof left);
	fail_run(left, kept);
}

[[noreturn]] static void no_free_name(const char *stem, const char *extension)
{
	char first[file_name_room], last[file_name_room];
	char path[folder_path_room];
	char why[sizeof "no free name up to " + file_name_room];

	let_go();
	file_name(stem, extension, 1, first);
	file_name(stem, extension, last_attempt, last);
	path_in_folder(first, path, sizeof path);
	put_string(put_string(why, "no free name up to "), last);
	fail_run_saying(path, why);
}

enum class probe { free, same, other };

static size_t length_of(const save_file &file)
{
	return file.head_length + file.size;
}

// The save's digest, taken when first asked for: where a name is taken
// by a file of the save's size, and for a file that the run makes, so
// that a later save of the name is told from it.
struct save_key {
	const save_file &file;
	bool taken;
	content_key key;
};

static content_key key_of(save_key &k)
{
	if (!k.taken) {
		content_hash h;
		hash_bytes(h, k.file.head, k.file.head_length);
		hash_bytes(h, k.file.blocks, k.file.size);
		k.key = hash_end(h);
		k.taken = true;
	}
	return k.key;
}

// Whether these bytes are the save file's own at offset at.
static bool matches(const save_file &file, size_t at, const unsigned char *bytes, size_t count)
{
	if (count > length_of(file) || at > length_of(file) - count)
		return false;
	for (size_t done = 0; done < count;) {
		size_t from = at + done;
		const unsigned char *own = from < file.head_length ? file.head + from : file.blocks + (from - file.head_length);
		size_t room = from < file.head_length ? file.head_length - from : length_of(file) - from;
		size_t part = room < count - done ? room : count - done;
		if (memcmp(own, bytes + done, part) != 0)
			return false;
		done += part;
	}
	return true;
}

// Reads the open file to its end: whether it holds exactly the save's
// bytes in same, its size and digest in k where given. Returns 0, or the
// errno of the read that failed.
static int read_compared(int fd, const save_file &file, bool &same, known_name *k)
{
	static unsigned char chunk[compare_room];
	content_hash h;
	size_t at = 0;

	same = true;
	for (;;) {
		ssize_t got = read(fd, chunk, sizeof chunk);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return errno;
		if (got == 0)
			break;
		if (k != nullptr)
			hash_bytes(h, chunk, static_cast<size_t>(got));
		same = same && matches(file, at, chunk, static_cast<size_t>(got));
		at += static_cast<size_t>(got);
	}
	same = same && at == length_of(file);
	if (k != nullptr) {
		k->state = name_state::hashed;
		k->size = static_cast<off_t>(at);
		k->key = hash_end(h);
	}
	return 0;
}

// Reads the open file whole, once: its size and digest are kept, and
// whether it holds exactly the save's bytes is told.
static bool read_whole(known_name &k, const save_file &file)
{
	bool same;
	int error = read_compared(looked_at, file, same, &k);

	if (error != 0)
		file_failure(k.name, error);
	return same;
}

// What a stat that follows no link finds at the name: free, or taken
// (by another file, or a regular one whose size the entry now holds).
static probe stat_name(known_name &k)
{
	struct stat status;
	int found;

	while ((found = fstatat(folder, k.name, &status, AT_SYMLINK_NOFOLLOW)) != 0 && errno == EINTR)
		;
	if (found != 0 && errno == ENOENT)
		return probe::free;
	if (found != 0)
		file_failure(k.name, errno);
	k.state = S_ISREG(status.st_mode) ? name_state::sized : name_state::other;
	k.size = status.st_size;
	return probe::other;
}

// A file that may not be read, or has become a link, is another file.
static bool refuses_reading(int error)
{
	return error == EACCES || error == EPERM || error == ENXIO || error == ELOOP;
}

// A regular file of the save's size, read to compare. A FIFO or a
// terminal put at the name meanwhile neither holds the run nor becomes
// its terminal.
static probe read_name(known_name &k, const save_file &file)
{
	struct stat status;
	int found;

	while ((looked_at = openat(folder, k.name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
	       errno == EINTR)
		;
	if (looked_at < 0 && errno == ENOENT) {
		k.state = name_state::unknown;
		return probe::free;
	}
	if (looked_at < 0 && refuses_reading(errno)) {
		k.state = name_state::other;
		return probe::other;
	}
	if (looked_at < 0)
		file_failure(k.name, errno);
	while ((found = fstat(looked_at, &status)) != 0 && errno == EINTR)
		;
	if (found != 0)
		file_failure(k.name, errno);
	bool same = false;
	if (S_ISREG(status.st_mode))
		same = read_whole(k, file);
	else
		k.state = name_state::other;
	close(looked_at);
	looked_at = -1;
	return same ? probe::same : probe::other;
}

// What the name holds, from what the run knows of it where it can:
// a name the whole listing lacks is free, and a file already read is
// told from the save by its size or digest. One that matches both is
// compared byte for byte again, since a digest cannot prove the bytes
// the same, and the file may have changed since it was read.
static probe look_at(const char *name, const save_file &file, save_key &key)
{
	known_name *k = find_name(name);
	known_name unlisted = {};

	// A folder that a dry run has not made holds only what the table does.
	if (k == nullptr && (names_complete() || folder == no_folder))
		return probe::free;
	if (k == nullptr)
		k = add_name(name);
	if (k == nullptr) {
		put_string(unlisted.name, name);
		k = &unlisted;
	}
	if (k->state == name_state::unknown && stat_name(*k) == probe::free)
		return probe::free;
	if (k->state == name_state::other || k->size != static_cast<off_t>(length_of(file)))
		return probe::other;
	if ((k->state == name_state::hashed || k->state == name_state::planned) && k->key != key_of(key))
		return probe::other;
	// A dry run's own save has no file to compare: its digest is all.
	if (k->state == name_state::planned)
		return probe::same;
	return read_name(*k, file);
}

// The run's own file now has the name, or in a dry run would have.
static void remember(const char *name, const save_file &file, save_key &key, name_state state)
{
	known_name *k = add_name(name);

	if (k == nullptr)
		return;
	k->state = state;
	k->size = static_cast<off_t>(length_of(file));
	k->key = key_of(key);
}

// Another file has just taken the name: it is looked at again.
static void taken_meanwhile(const char *name)
{
	known_name *k = add_name(name);

	if (k != nullptr)
		k->state = name_state::unknown;
}

// A dry run's save takes the free name without a file, where the run
// could make one: in a folder that it would make, or may write.
static void take_planned(const char *name, const save_file &file, save_key &key)
{
	int error = folder == no_folder ? 0 : could_make_file(folder);

	if (error != 0)
		file_failure(name, error);
	remember(name, file, key, name_state::planned);
}

// The file of the save, written under a temporary name of its own.
static int open_temporary(const char *name)
{
	int fd = create_temporary(folder, temporary, new_file_mode, &temporary_named);

	if (fd < 0)
		file_failure(name, errno);
	return fd;
}

static void write_pending(const save_file &file, const char *name)
{
	arm(&folder_step);
	pending = -1;
	if (unnamed_files) {
		pending = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, new_file_mode);
		if (pending < 0 && !refuses_unnamed(errno))
			file_failure(name, errno);
		unnamed_files = pending >= 0;
	}
	if (pending < 0)
		pending = open_temporary(name);
	int error = write_save_file(pending, file);
	if (error != 0)
		file_failure(name, error);
}

enum class naming { named, taken, no_proc };

// Names the unnamed file by its descriptor, else through its /proc link,
// which needs no privilege.
static naming name_unnamed(const char *name)
{
	char link[fd_link_room];

	if (linked_by_descriptor) {
		if (linkat(pending, "", folder, name, AT_EMPTY_PATH) == 0)
			return naming::named;
		if (errno == EEXIST)
			return naming::taken;
		if (errno != ENOENT)
			file_failure(name, errno);
		linked_by_descriptor = false;
	}
	fd_link_of(pending, link);
	if (linkat(AT_FDCWD, link, folder, name, AT_SYMLINK_FOLLOW) == 0)
		return naming::named;
	if (errno == EEXIST)
		return naming::taken;
	if (errno == ENOENT)
		return naming::no_proc;
	file_failure(name, errno);
}

// Renamed without replacing; a file system without RENAME_NOREPLACE
// links and unlinks instead.
static naming name_temporary(const char *name)
{
	// Once renamed, the temporary name may be another run's: an
	// interrupt waits until it is no longer taken for the run's own.
	defer_interrupts();
	int renamed = renameat2(folder, temporary, folder, name, RENAME_NOREPLACE);
	int error = errno;
	if (renamed == 0)
		temporary_named = false;
	deliver_interrupts();
	if (renamed == 0)
		return naming::named;
	if (error == EEXIST)
		return naming::taken;
	if (error != EINVAL && error != ENOSYS)
		file_failure(name, error);
	if (linkat(folder, temporary, folder, name, 0) != 0) {
		if (errno == EEXIST)
			return naming::taken;
		file_failure(name, errno);
	}
	// The save's file is whole under its name; a second name left to it
	// ends the run.
	int left = remove_temporary();
	if (left != 0)
		file_failure(temporary, left);
	return naming::named;
}

// Closes the file written, which takes an unnamed one away.
static void drop_pending()
{
	int left = let_go();

	if (left != 0)
		file_failure(temporary, left);
}

static naming name_pending(const save_file &file, const char *name)
{
	naming result = temporary_named ? name_temporary(name) : name_unnamed(name);

	if (result != naming::no_proc)
		return result;
	// Without /proc the file is written again, under a temporary name.
	drop_pending();
	unnamed_files = false;
	write_pending(file, name);
	return name_temporary(name);
}

// The file, written once, linked in at a free name; false where another
// file took the name first, which is then looked at again.
static bool linked_in(const save_file &file, const char *name, save_key &key)
{
	if (pending < 0)
		write_pending(file, name);
	if (name_pending(file, name) == naming::named) {
		remember(name, file, key, name_state::hashed);
		return true;
	}
	taken_meanwhile(name);
	return false;
}

// Whether the regular file at the name holds exactly the save's bytes;
// false where it cannot be read.
static bool holds_save(const char *name, const save_file &file)
{
	bool same = false;

	looked_at = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (looked_at < 0)
		return false;
	if (read_compared(looked_at, file, same, nullptr) != 0)
		same = false;
	close(looked_at);
	looked_at = -1;
	return same;
}

// A file whose close fails may not be whole: it is taken away again, if
// its name still holds the save's bytes, as only the run's own file can
// (no run replaces a file); read back only then, so that a close costs
// no call but itself.
static void close_named(const char *name, const save_file &file)
{
	int fd = pending;

	pending = -1;
	if (close(fd) == 0)
		return;
	int error = errno;
	if (holds_save(name, file))
		unlinkat(folder, name, 0);
	file_failure(name, error);
}

// The file written is closed under its name; any other is let go.
static void settle(const placement &p, const save_file &file)
{
	if (p.how == placed::written && !dry_run)
		close_named(p.name, file);
	drop_pending();
}

// Whether what the run knows of the name tells it from any save without
// a call: another file, or one of known size and digest.
static bool known(const known_name &k)
{
	return k.state == name_state::other || k.state == name_state::hashed || k.state == name_state::planned;
}

// A save's names, from the stem's first: the one being looked at, and
// the first whose name is not yet known to be taken.
struct walk_of_names {
	const char *stem;
	const char *extension;
	char first[file_name_room];
	unsigned attempt;
	unsigned known_to;
};

static void hold(const walk_of_names &w, const known_name &k, unsigned attempt)
{
	if (k.state == name_state::hashed || k.state == name_state::planned)
		hold_content(w.first, k.size, k.key, attempt);
}

// What the run has learnt of the name just looked at: whether the stem's
// known names now reach past it, and its contents, once the stem has a
// second name (the first's then too): most stems have one name, which a
// save of the stem looks at itself.
static void learn(walk_of_names &w, const char *name)
{
	const known_name *k = find_name(name);

	if (k == nullptr || !known(*k))
		return;
	if (w.attempt == w.known_to)
		w.known_to++;
	if (w.attempt == 1)
		return;
	hold(w, *k, w.attempt);
	const known_name *first = w.attempt == 2 ? find_name(w.first) : nullptr;
	if (first != nullptr)
		hold(w, *first, 1);
}

// Where the save's names are looked at from: past the stem's names known
// to be taken, unless one of them holds the save's size and digest and
// is made sure of, which ends the walk there. Where that one is not the
// save's after all, every name is looked at again. A stem of one known
// name is looked at from its first.
static void start_walk(walk_of_names &w, const save_file &file, save_key &key, placement &p)
{
	const known_name *first = find_name(w.first);

	w.known_to = first != nullptr ? first->stem_next : 1;
	w.attempt = w.known_to <= 2 ? 1 : w.known_to;
	if (w.known_to <= 2)
		return;
	unsigned holder = holder_of(w.first, static_cast<off_t>(length_of(file)), key_of(key));
	if (holder == 0 || holder >= w.known_to)
		return;
	file_name(w.stem, w.extension, holder, p.name);
	if (look_at(p.name, file, key) == probe::same) {
		p.how = placed::unchanged;
		w.attempt = 0;
		return;
	}
	w.attempt = w.known_to = 1;
}

// The stem's known names, kept in its first name's entry.
static void end_walk(const walk_of_names &w)
{
	known_name *first = find_name(w.first);

	if (first != nullptr)
		first->stem_next = w.known_to;
}

placement place_save(const save_file &file, const char *stem, const char *extension)
{
	placement p = {placed::written, {}};
	save_key key = {file, false, {}};
	walk_of_names w = {stem, extension, {}, 0, 0};
	unsigned tries = 0;

	file_name(stem, extension, 1, w.first);
	start_walk(w, file, key, p);
	while (w.attempt != 0 && w.attempt <= last_attempt) {
		file_name(stem, extension, w.attempt, p.name);
		probe found = look_at(p.name, file, key);
		if (found == probe::same) {
			p.how = placed::unchanged;
			break;
		}
		if (found == probe::free && dry_run) {
			take_planned(p.name, file, key);
			break;
		}
		if (found == probe::free) {
			if (linked_in(file, p.name, key))
				break;
			// Perhaps the same save's file, from a run beside this
			// one: the name is looked at again, a few times.
			if (++tries < link_tries)
				continue;
		}
		learn(w, p.name);
		w.attempt++;
		tries = 0;
	}
	if (w.attempt > last_attempt)
		no_free_name(stem, extension);
	if (w.attempt != 0)
		learn(w, p.name);
	end_walk(w);
	settle(p, file);
	return p;
}

placement place_at(const save_file &file, const char *name)
{
	placement p = {placed::written, {}};
	save_key key = {file, false, {}};

	put_string(p.name, name);
	for (unsigned tries = 0;; tries++) {
		probe found = look_at(name, file, key);
		if (found == probe::same) {
			p.how = placed::unchanged;
			break;
		}
		if (found == probe::other || tries == link_tries) {
			p.how = placed::taken;
			break;
		}
		if (dry_run) {
			take_planned(name, file, key);
			break;
		}
		if (linked_in(file, name, key))
			break;
	}
	settle(p, file);
	return p;
}
