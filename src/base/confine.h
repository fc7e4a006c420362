// What a run may reach, given up for good once its mode is known and
// before any image is opened, through Landlock. In every mode the run
// reads anywhere, runs no program, binds and connects no TCP port, and
// signals and reaches abstract UNIX sockets only within itself; each
// mode then keeps the writing it needs. Best effort: a kernel without
// Landlock, or with an older ABI, confines the run less or not at all,
// and the run goes on as it would.
#ifndef SORVIK_CONFINE_H
#define SORVIK_CONFINE_H

// The highest Landlock ABI the kernel offers; 0 without Landlock.
int landlock_abi();

// The listing: nothing written, made, removed or truncated anywhere.
void confine_to_reading();
// Files written, made, removed and truncated only beneath the folder
// open at this descriptor (which may be O_PATH).
void confine_to_folder(int folder);
// The dialogue, whose replies name files anywhere: every write, make,
// remove and truncate, and the terminal's modes, beneath the root.
void confine_to_dialogue();

// A card reader's device, open at this descriptor, that every confinement
// made later lets the run write and set the modes of. Returns false when
// the run names more devices than it keeps.
bool allow_device(int device);

#endif
