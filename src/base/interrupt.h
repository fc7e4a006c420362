// The signals that end a run from outside (Ctrl+C, Ctrl+\, a hang-up, a
// kill, a timer), and Ctrl+Z, while the run holds something that must be
// put right first.
//
// The handlers are installed once per run, for the signals at their
// default action: a signal ignored when the run starts stays ignored, one
// that the process already handles stays its own, and the run keeps the
// signal mask it started with, so what its parent blocked stays blocked
// (a handler lets only its own signal through, to end or stop the run). What a signal does depends on the
// undo step armed at that moment:
//   - while a reply is read, the console arms the terminal's mode: an
//     interrupt puts it back, Ctrl+Z puts it back before the stop and the
//     reply mode after it;
//   - while a save is written, the output arms the removal of its
//     unfinished file;
//   - otherwise nothing is armed, and a signal acts as it would by itself.
// A failure exit runs the armed undo step before its message (undo_now);
// whatever arms a step disarms it once what it guards is done.
#ifndef SORVIK_INTERRUPT_H
#define SORVIK_INTERRUPT_H

// Each step must be async-signal-safe; suspend and resume may be null.
struct undo_step {
	void (*undo)();    // before the run ends
	void (*suspend)(); // before the run stops
	void (*resume)();  // after it is continued
};

// Also ignores SIGXFSZ for the run, so a file-size limit fails a write.
void catch_interrupts();
// The handlers the run found, put back at its end.
void release_interrupts();

// Around a call whose outcome the undo step must know before it can act
// (an open that may create the file), an interrupt that comes is kept,
// not held: deliver_interrupts then ends the run with it, once what the
// call did is recorded. The call itself is never made to wait for it.
void defer_interrupts();
void deliver_interrupts();

void arm(const undo_step *step);
void disarm();
// The step armed now, or null: a step armed over it for a while runs it
// as part of its own undo, and arms it again when done.
const undo_step *armed_step();
// Runs the armed undo step, if any, and disarms it.
void undo_now();

#endif
