// reader_sim [--arduino|--link|--dexdrive] [--firmware=0xNN] [--no-pace] [--out=FILE] CARD
//
// Serves CARD as a card reader on a pseudo-terminal whose path it prints,
// until standard input closes or SIGTERM; then writes the card as it is to
// FILE and what it served to standard error.
#include "reader_sim.h"

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

[[noreturn]] void usage()
{
	std::fputs("usage: reader_sim [--arduino|--link|--dexdrive] [--firmware=0xNN] [--no-pace] [--out=FILE] CARD\n",
		   stderr);
	std::exit(2);
}

bool read_card(const char *path, std::vector<unsigned char> &card)
{
	std::ifstream in(path, std::ios::binary);
	card.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	return !in.bad() && in.is_open();
}

// Whole or not at all: a temporary beside it, renamed over it. A name
// that is not a regular file (/dev/null, a pipe) is written into, never
// renamed over, which would put a file in the device's place.
bool write_card(const std::string &path, const std::vector<unsigned char> &card)
{
	struct stat status;
	bool in_place = stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
	std::string temporary = in_place ? path : path + ".part";
	{
		std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char *>(card.data()), static_cast<std::streamsize>(card.size()));
		if (!out.flush())
			return false;
	}
	return in_place || std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Until standard input reaches its end or SIGTERM comes.
void wait_for_the_end(int signals)
{
	pollfd fds[2] = {{0, POLLIN, 0}, {signals, POLLIN, 0}};
	char buffer[256];
	for (;;) {
		if (poll(fds, 2, -1) < 0)
			continue;
		if (fds[1].revents)
			return;
		if (fds[0].revents && read(0, buffer, sizeof buffer) <= 0)
			return;
	}
}

} // namespace

int main(int argc, char **argv)
{
	SimConfig config;
	std::string out;
	const char *card = nullptr;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (!std::strcmp(a, "--arduino"))
			config.protocol = SimProtocol::arduino;
		else if (!std::strcmp(a, "--link"))
			config.protocol = SimProtocol::console_link, config.firmware = 0x11;
		else if (!std::strcmp(a, "--dexdrive"))
			config.protocol = SimProtocol::dexdrive, config.firmware = 0x46;
		else if (!std::strncmp(a, "--firmware=", 11))
			config.firmware = static_cast<unsigned char>(std::strtoul(a + 11, nullptr, 0));
		else if (!std::strcmp(a, "--no-pace"))
			config.pace = false;
		else if (!std::strncmp(a, "--out=", 6))
			out = a + 6;
		else if (a[0] == '-' || card)
			usage();
		else
			card = a;
	}
	if (!card)
		usage();
	if (!read_card(card, config.card)) {
		std::fprintf(stderr, "reader_sim: cannot read %s\n", card);
		return 1;
	}
	// Blocked before the simulator's thread starts, which inherits it.
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	sigprocmask(SIG_BLOCK, &term, nullptr);
	int signals = signalfd(-1, &term, 0);

	ReaderSim sim(std::move(config));
	std::printf("%s\n", sim.path().c_str());
	std::fflush(stdout);
	wait_for_the_end(signals);

	int status = 0;
	if (!out.empty() && !write_card(out, sim.card())) {
		std::fprintf(stderr, "reader_sim: cannot write %s\n", out.c_str());
		status = 1;
	}
	std::fprintf(stderr,
		     "frames_read %zu frames_written %zu busy_seconds %.6f busy_polls %d "
		     "write_seconds %.6f write_reads %d write_polls %d\n",
		     sim.frames_read().size(), sim.frames_written().size(), sim.busy_seconds(), sim.busy_polls(),
		     sim.write_seconds(), sim.write_reads(), sim.write_polls());
	return status;
}
