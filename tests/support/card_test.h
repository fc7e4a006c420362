// A scratch directory for each test, images written into it, and a check
// at the end of every test that no image was changed.
#ifndef SORVIK_CARD_TEST_H
#define SORVIK_CARD_TEST_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "card_image.h"
#include "messages.h"
#include "session.h"

class card_test : public ::testing::Test {
protected:
	std::string dir;

	void SetUp() override
	{
		char templ[] = "/tmp/sorvik-test-XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		dir = templ;
	}

	void TearDown() override
	{
		for (const auto &[path, bytes] : images)
			EXPECT_EQ(read_file(path), bytes) << "image changed: " << path;
		std::filesystem::remove_all(dir);
		std::filesystem::remove(trace_file());
	}

	std::string path(const std::string &name) const { return dir + "/" + name; }

	// Where a traced run writes its trace, outside the scratch directory.
	std::string trace_file() const { return dir + ".trace"; }

	// Writes the image (its first size bytes) and remembers its bytes.
	std::string put(const card_image::image &card, size_t size = card_image::full_size,
			const std::string &name = "card.gme")
	{
		card.write(path(name), size);
		images[path(name)] = read_file(path(name));
		return name;
	}

	std::string put_bytes(const std::string &bytes, const std::string &name = "card.gme")
	{
		FILE *f = std::fopen(path(name).c_str(), "wb");
		std::fwrite(bytes.data(), 1, bytes.size(), f);
		std::fclose(f);
		images[path(name)] = bytes;
		return name;
	}

	outcome run(std::vector<std::string> args, std::vector<std::string> replies = {})
	{
		session s;
		s.args = std::move(args);
		s.replies = std::move(replies);
		return run(s);
	}

	outcome run(session s)
	{
		s.directory = dir;
		outcome o = run_session(s);
		EXPECT_FALSE(o.timed_out) << "the tool did not end; it printed:\n"
					  << o.out << "\nand on standard error:\n"
					  << o.err;
		return o;
	}

	// Runs s under strace with these options, and gives its trace: each
	// call's descriptors shown with their paths.
	trace run_traced(session s, std::vector<std::string> options = {}, outcome *o = nullptr)
	{
		options.insert(options.begin(), "-y");
		s.wrapper = strace(options, trace_file());
		outcome ran = run(s);
		if (o != nullptr)
			*o = ran;
		return read_trace(trace_file());
	}

	// A full device of the test's own where it can make one, so that a
	// broken tool cannot remove the system's /dev/full.
	std::string full_device()
	{
		if (mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
			return "/dev/full";
		devices.insert(path("full"));
		return path("full");
	}

	// The files in the scratch directory, images and devices aside.
	std::set<std::string> written() const
	{
		std::set<std::string> names;
		for (const auto &entry : std::filesystem::directory_iterator(dir))
			if (!images.count(entry.path().string()) && !devices.count(entry.path().string()))
				names.insert(entry.path().filename().string());
		return names;
	}

	// The files the run left, besides those already there (kept), are
	// exactly these, byte for byte.
	void expect_files(const std::map<std::string, std::string> &files, std::set<std::string> kept,
			  const std::string &label) const
	{
		for (const auto &[name, bytes] : files) {
			kept.insert(name);
			EXPECT_EQ(read_file(path(name)), bytes) << label << ": " << name;
		}
		EXPECT_EQ(written(), kept) << label;
	}

private:
	std::map<std::string, std::string> images;
	std::set<std::string> devices;
};

// A run of the folder mode, as a script or a scheduler starts it: with no
// controlling terminal.
inline session folder_run(std::vector<std::string> args)
{
	session s;
	s.args = std::move(args);
	s.no_terminal = true;
	return s;
}

// Every file in a folder, by name, with its bytes.
inline std::map<std::string, std::string> folder_files(const std::string &folder)
{
	std::map<std::string, std::string> files;
	for (const auto &entry : std::filesystem::directory_iterator(folder))
		files[entry.path().filename().string()] = read_file(entry.path().string());
	return files;
}

// A file's permission bits, owner and group, which replacing it keeps.
struct file_mode {
	mode_t bits;
	uid_t owner;
	gid_t group;

	bool operator==(const file_mode &) const = default;
};

inline file_mode mode_of(const std::string &path)
{
	struct stat status {};
	stat(path.c_str(), &status);
	return {status.st_mode & 07777, status.st_uid, status.st_gid};
}

// An old file of some bytes with this mode, owned by another user where
// the tests run as root, who may give it away.
inline file_mode put_old_file(const std::string &path, const std::string &bytes, mode_t bits)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	std::fwrite(bytes.data(), 1, bytes.size(), f);
	std::fclose(f);
	chmod(path.c_str(), bits);
	if (geteuid() == 0)
		chown(path.c_str(), unprivileged_user, unprivileged_user);
	return mode_of(path);
}

// Save 1 at block 1, save 2 over blocks 2 to 4.
inline card_image::image two_saves_card()
{
	card_image::image card;
	card.states("QQRSF").description(1, "FIRST").name(1, "ONE").description(2, "SECOND").name(2, "TWO");
	return card;
}

#endif

