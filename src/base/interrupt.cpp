// Signals that undo one thing before they end the process. The default
// action is raised again, so the status is the system's own (130 for
// Ctrl+C in a shell) and no exit processing runs.
#include <errno.h>
#include <signal.h>
#include <stddef.h>

#include "base/interrupt.h"

// Every signal whose default ends the process and that a user or another
// program sends; the ones that report a fault in the run are left alone.
static const int ending[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM,
			     SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr size_t ending_count = sizeof ending / sizeof ending[0];
constexpr size_t caught_count = ending_count + 1; // and SIGTSTP

static struct sigaction previous[caught_count];
static struct sigaction previous_size_limit;
static bool caught[caught_count];
static const undo_step *volatile armed;
// While set, an ending signal is taken and kept, and acts at delivery.
static volatile sig_atomic_t deferring;
static volatile sig_atomic_t deferred;

static int caught_signal(size_t i)
{
	return i < ending_count ? ending[i] : SIGTSTP;
}

static void set_default(int number)
{
	struct sigaction action = {};

	action.sa_handler = SIG_DFL;
	sigaction(number, &action, NULL);
}

// Lets the signal act by its default action, here and now.
static void raise_default(int number)
{
	sigset_t self;

	set_default(number);
	raise(number);
	sigemptyset(&self);
	sigaddset(&self, number);
	sigprocmask(SIG_UNBLOCK, &self, NULL);
}

// Every caught signal waits while a handler runs, a second Ctrl+C too.
static void on_ending(int number)
{
	const undo_step *step = armed;

	if (deferring) {
		if (deferred == 0)
			deferred = number;
		return;
	}
	if (step != NULL)
		step->undo();
	raise_default(number);
}

static void on_stop(int number);

// Returns whether the handler is in place, the action it replaced in
// replaced, if asked for.
// Every caught signal waits while a handler runs: the set is made once,
// before the first handler is put in place.
static sigset_t caught_set;

static bool install(size_t i, struct sigaction *replaced)
{
	struct sigaction action = {};

	action.sa_handler = i < ending_count ? on_ending : on_stop;
	// A stop in the middle of a write to a pipe must not fail it.
	action.sa_flags = i < ending_count ? 0 : SA_RESTART;
	action.sa_mask = caught_set;
	return sigaction(caught_signal(i), &action, replaced) == 0;
}

static void on_stop(int number)
{
	const undo_step *step = armed;
	int saved_errno = errno;

	if (step != NULL && step->suspend != NULL)
		step->suspend();
	raise_default(number);
	// Continued.
	install(ending_count, NULL);
	if (step != NULL && step->resume != NULL)
		step->resume();
	errno = saved_errno;
}

// Only a signal at its default action is caught: one that is ignored
// stays ignored, and one that a program running the tool in its own
// process handles (a fuzzer's timer) stays its own.
static bool at_default(const struct sigaction &action)
{
	return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Each handler is put in place in one call that also gives the action it
// replaces, which is put back where it was not the default; the signals
// wait meanwhile, so none meets a handler that is not to stay, and one
// that was ignored is dropped as it would have been.
void catch_interrupts()
{
	struct sigaction ignore = {};
	sigset_t all, before;

	armed = NULL;
	deferring = false;
	deferred = 0;
	// A file-size limit then fails the write that meets it, which ends
	// the run as any failed write does, instead of killing it mid-save.
	ignore.sa_handler = SIG_IGN;
	sigaction(SIGXFSZ, &ignore, &previous_size_limit);
	sigemptyset(&caught_set);
	for (size_t i = 0; i < caught_count; i++)
		sigaddset(&caught_set, caught_signal(i));
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &before);
	for (size_t i = 0; i < caught_count; i++) {
		bool installed = install(i, &previous[i]);
		caught[i] = installed && at_default(previous[i]);
		if (installed && !caught[i])
			sigaction(caught_signal(i), &previous[i], NULL);
	}
	sigprocmask(SIG_SETMASK, &before, NULL);
}

void release_interrupts()
{
	armed = NULL;
	for (size_t i = 0; i < caught_count; i++) {
		if (caught[i])
			sigaction(caught_signal(i), &previous[i], NULL);
		caught[i] = false;
	}
	sigaction(SIGXFSZ, &previous_size_limit, NULL);
}

void defer_interrupts()
{
	deferred = 0;
	deferring = true;
}

void deliver_interrupts()
{
	deferring = false;
	int number = deferred;
	if (number != 0)
		on_ending(number);
}

void arm(const undo_step *step)
{
	armed = step;
}

void disarm()
{
	armed = NULL;
}

const undo_step *armed_step()
{
	return armed;
}

// A signal during the undo runs it again, which finds nothing left to do.
void undo_now()
{
	const undo_step *step = armed;

	if (step != NULL)
		step->undo();
	armed = NULL;
}
