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

// SA_RESETHAND has put the default action back and SA_NODEFER leaves this
// signal unblocked, so raising it ends the process here.
static void on_interrupt(int number)
{
	undo_step();
	raise(number);
}

void catch_interrupts(void (*undo)())
{
	struct sigaction action = {};

	undo_step = undo;
	action.sa_handler = on_interrupt;
	action.sa_flags = SA_RESETHAND | SA_NODEFER;
	for (size_t i = 0; i < interrupt_count; i++) {
		// The others wait, so undo runs once.
		sigemptyset(&action.sa_mask);
		for (int other : interrupts)
			if (other != interrupts[i])
				sigaddset(&action.sa_mask, other);
		caught[i] = sigaction(interrupts[i], NULL, &previous[i]) == 0 &&
		            previous[i].sa_handler != SIG_IGN &&
		            sigaction(interrupts[i], &action, NULL) == 0;
	}
}

void release_interrupts()
{
	for (size_t i = 0; i < interrupt_count; i++) {
		if (caught[i])
			sigaction(interrupts[i], &previous[i], NULL);
		caught[i] = false;
	}
}
