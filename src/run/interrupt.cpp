// Interrupts that undo one thing before they end the process. The default
// action is raised again, so the status is the system's own (130 for
// Ctrl+C in a shell) and no exit processing runs.
#include <signal.h>
#include <stddef.h>

#include "run/interrupt.h"

static const int interrupts[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr size_t interrupt_count = sizeof interrupts / sizeof interrupts[0];

static struct sigaction previous[interrupt_count];
static bool caught[interrupt_count];
static void (*volatile undo_step)();

static sigset_t interrupt_set()
{
	sigset_t set;

	sigemptyset(&set);
	for (int number : interrupts)
		sigaddset(&set, number);
	return set;
}

// All four wait while undo runs, a second Ctrl+C too. SA_RESETHAND has
// put the default action back, so once this signal is let through it
// ends the process here.
static void on_interrupt(int number)
{
	sigset_t self;

	undo_step();
	raise(number);
	sigemptyset(&self);
	sigaddset(&self, number);
	sigprocmask(SIG_UNBLOCK, &self, NULL);
}

void catch_interrupts(void (*undo)())
{
	struct sigaction action = {};

	undo_step = undo;
	action.sa_handler = on_interrupt;
	action.sa_flags = SA_RESETHAND;
	action.sa_mask = interrupt_set();
	for (size_t i = 0; i < interrupt_count; i++)
		caught[i] = sigaction(interrupts[i], NULL, &previous[i]) == 0 &&
		            previous[i].sa_handler != SIG_IGN &&
		            sigaction(interrupts[i], &action, NULL) == 0;
}

void release_interrupts()
{
	for (size_t i = 0; i < interrupt_count; i++) {
		if (caught[i])
			sigaction(interrupts[i], &previous[i], NULL);
		caught[i] = false;
	}
	allow_interrupts();
}

void hold_interrupts()
{
	sigset_t set = interrupt_set();

	sigprocmask(SIG_BLOCK, &set, NULL);
}

void allow_interrupts()
{
	sigset_t set = interrupt_set();

	sigprocmask(SIG_UNBLOCK, &set, NULL);
}
