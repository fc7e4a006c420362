// A serial card reader simulated on the master side of a pseudo-terminal:
// the Arduino reader, the console link or the Dex Drive, serving a card
// from a thread at the speed the tool sets on the slave, with the faults
// of real readers one flag each.
//
// What it does exactly, where the tool's tests depend on it:
// - Speed: the slave's termios, read through the master (on Linux a
//   master's tcgetattr gives its slave's), is looked at as each chunk of
//   bytes arrives. Bytes that arrive at another speed than the reader's
//   are lost, as a UART's framing errors are, so nothing is answered.
// - Opening: the simulator keeps no slave open, so it sees the port
//   opened (the master's POLLHUP clears) and closed. Each open starts the
//   firmware afresh (a partial command is dropped); with reset, what
//   arrives in the 2 s after the open is lost.
// - A partial command is dropped once the line is quiet for 30 ms.
// - stall_write: the first write command's bytes stop 50 ms after the
//   address and 64 data bytes; the firmware gives up without a status and
//   answers each byte after it (the command's own rest included) with E0,
//   until the line is quiet for 20 ms. Arduino and console link only.
// - silent_after: frame commands (reads and writes) past the K-th get no
//   reply, nor does anything else after them.
// - swap_at: the first read of that frame swaps the card (swap_at_read:
//   the n-th read command, of any frame); from then on reads and writes
//   go to second_card, and the Dex Drive's flag is 0x10.
// - frames_read counts every read command answered, a faulty reply too.
// - Pacing: a command's bytes are taken as arriving at 10 bits a byte
//   from when they are read; a frame command (read or write) then waits
//   the firmware's time; a reply leaves in chunks of 16 bytes, each
//   written when its last byte would have left by the line's clock. A
//   client that answers at once sees under 1% more than the wire time.
// - The Dex Drive's STATUS and probe commands take no firmware time.
#ifndef SORVIK_READER_SIM_H
#define SORVIK_READER_SIM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class SimProtocol { arduino, console_link, dexdrive };

struct SimConfig {
	SimProtocol protocol = SimProtocol::arduino;
	unsigned char firmware = 0x09;   // A1's version byte (arduino 0x09 = "0.9", link 0x11 = "1.1"); Dex Drive ID firmware byte (0x46 = 1.12)
	std::vector<unsigned char> card; // 131072 bytes served (may be shorter: the rest reads as zero)
	std::vector<unsigned char> second_card; // served from frame swap_at on (a card swapped)
	int swap_at = -1;                // the frame read at which the card is swapped; -1 never
	int swap_at_read = -1;           // or the n-th frame read command (from 1) swaps it, whatever its frame
	bool settled = false;            // the Dex Drive's card has been written since it went in: its flag reads 0x00
	bool pace = true;                // bytes leave at the speed set on the port (10 bits a byte) plus the firmware's per-frame time (5 ms arduino, 10 ms Dex Drive)
	bool reset = false;              // a Uno-class board: after the port is opened it boots for 2 s and loses what it is sent meanwhile
	unsigned speed = 0;              // 0: the protocol's own (arduino >= 0x06 and link >= 0x11: 115200, else 38400; Dex Drive 38400); otherwise the only speed it answers at (bytes at another speed are garbled/ignored)
	bool n64 = false;                // a Dex Drive for another console (ID names N64)
	bool no_card = false;            // every frame read gives 0xFF / NOCARD
	int bad_check = 0;               // reads of frame bad_check_frame with a wrong check byte: the first N tries; -1 every try
	int bad_check_frame = 1;
	int status_ff = 0;               // same, status 0xFF (Dex Drive: NOCARD)
	int status_ff_frame = 1;
	int write_fail = 0;              // writes that fail (status 0x4E / ERROR): the first N tries of each written frame; -1 every try
	int silent_after = -1;           // answers nothing after K frame commands; -1 never
	bool stall_write = false;        // the first write command's bytes stall 50 ms inside: the firmware gives up silently (no status) and answers E0 to what follows until the line is quiet
	bool held = false;               // the port is held by another program (flock LOCK_EX on the slave, held by the simulator)
	bool held_exclusive = false;     // the port is held by another program that made it exclusive (TIOCEXCL), without a lock
};

struct SimState;

class ReaderSim {
public:
	explicit ReaderSim(SimConfig config); // opens a pty (openpty) and serves on a thread
	~ReaderSim();                          // stops the thread, closes the pty
	ReaderSim(const ReaderSim &) = delete;
	ReaderSim &operator=(const ReaderSim &) = delete;
	const std::string &path() const;       // the slave's path (/dev/pts/N), given to sorvik as IMAGE or CARD
	std::vector<unsigned char> card() const;   // the card as it is now (after writes); 131072 bytes
	std::vector<int> frames_written() const;   // every frame a write command changed or confirmed, in order
	std::vector<int> frames_read() const;      // every frame read command served, in order
	double busy_seconds() const;           // from the first frame command received to the last reply sent

	// For the benchmark. Dex Drive STATUS polls from the first frame
	// command on.
	int busy_polls() const;
	// From the first write command received to the reply to the first
	// read after the last write command (its read-back), and the reads
	// and STATUS polls in that time.
	double write_seconds() const;
	int write_reads() const;
	int write_polls() const;

private:
	std::unique_ptr<SimState> state;
	std::string slave_path;
};

#endif
