// The signals that end a run from outside (Ctrl+C, Ctrl+\, a hang-up, a
// kill), while the run holds something that must be put right first.
#ifndef SORVIK_INTERRUPT_H
#define SORVIK_INTERRUPT_H

// From now until release_interrupts, each of those signals runs undo and
// then ends the process as the signal itself would. A signal that is
// ignored stays ignored. undo must be async-signal-safe.
void catch_interrupts(void (*undo)());
void release_interrupts();

// While what undo looks at is being changed, the signals wait; release
// lets them through as well.
void hold_interrupts();
void allow_interrupts();

#endif
